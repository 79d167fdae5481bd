#include "onboarding_window/OnboardingView.h"

#include "widgets/AccessibilityMarks.h"
#include "widgets/AmbientBackgroundView.h"
#include "widgets/ButtonKeys.h"
#include "widgets/OnboardingStyle.h"
#include "widgets/QuietAccessibility.h"
#include "onboarding/TermsAgreementView.h"
#include "onboarding_window/OnboardingSteps.h"
#include "onboarding_window/OnboardingViewModel.h"
#include "onboarding_window/SignInStepView.h"
#include "platform/Announcer.h"
#include "settings/SettingsViewModel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace quillby {

namespace {

// The text of the first shown heading in `step`.
QString headingOf(const QWidget *step)
{
    for (QLabel *label : step->findChildren<QLabel *>()) {
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(label);
        if (label->isVisibleTo(step) && element && element->role() == QAccessible::Heading) {
            return element->text(QAccessible::Name);
        }
    }
    return {};
}

} // namespace

OnboardingView::OnboardingView(std::unique_ptr<OnboardingViewModel> viewModel, OnboardingViewServices services,
                               QWidget *parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), services_(std::move(services))
{
    setObjectName(QStringLiteral("onboardingView"));
    installAccessibilityInterfaces();
    pressFocusedButtonsOnReturn();
    panel_ = makeAmbientSplit(this, QSize(kWidth, kHeight), kPanelWidth, background_);
    auto *panelLayout = new QVBoxLayout(panel_);
    panelLayout->setContentsMargins(36, 28, 36, 24);
    showStep();

    OnboardingViewModel *model = viewModel_.get();
    connect(model, &OnboardingViewModel::currentStepChanged, this, &OnboardingView::showStep);
    connect(model, &OnboardingViewModel::isShowingTermsChanged, this, &OnboardingView::refreshTermsSheet);
    // A stored account applied after the first load may name another service: the set-up and
    // sign-in steps follow it.
    connect(&model->settingsViewModel(), &SettingsViewModel::providerChanged, this, [this] {
        if (viewModel_->currentStep() != OnboardingStep::welcome) {
            showStep();
        }
    });
}

OnboardingView::~OnboardingView()
{
    // The views go before the models they watch.
    delete termsSheet_.data();
    const auto children = findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    qDeleteAll(children);
}

void OnboardingView::showStep()
{
    QPointer<QWidget> previous = step_;
    // The new step is told as one change, not control by control as it is built and shown.
    std::optional<QuietPageChange> quiet(std::in_place, std::initializer_list<QWidget *>{previous.data()}, panel_);
    QWidget *step = nullptr;
    switch (viewModel_->currentStep()) {
    case OnboardingStep::welcome:
        step = new WelcomeStepView(*viewModel_, services_, panel_);
        break;
    case OnboardingStep::setupInfo:
        step = new SetupInfoStepView(*viewModel_, services_, panel_);
        break;
    case OnboardingStep::signIn:
        step = new SignInStepView(*viewModel_, services_, panel_);
        break;
    }
    step->hide();
    panel_->layout()->addWidget(step);
    step_ = step;

    // Each step starts with the keyboard focus in it: on Continue on the welcome step (so Return
    // goes on instead of opening the sensor list), on the confirmation on the set-up step, in the
    // user-name field on the sign-in step.
    QWidget *first = nullptr;
    switch (viewModel_->currentStep()) {
    case OnboardingStep::welcome:
        first = step->findChild<QPushButton *>(QStringLiteral("onboardingContinueButton"));
        break;
    case OnboardingStep::setupInfo:
        first = step->findChild<QCheckBox *>(QStringLiteral("onboardingSetupConfirmedToggle"));
        break;
    case OnboardingStep::signIn:
        first = step->findChild<QLineEdit *>(QStringLiteral("onboardingUsernameField"));
        break;
    }
    // The focus moves once, straight into the new step: the step that gives way hides only once
    // the focus has left it (a focused control that hides hands the focus to the next one in the
    // window first).
    step->show();
    if (first && first->isEnabled()) {
        first->setFocus(Qt::OtherFocusReason);
    }
    if (previous) {
        // Often inside a click of a button of that step: deleted once the click is over.
        previous->hide();
        previous->deleteLater();
    }
    quiet.reset();

    // A screen reader speaks the control the focus lands on, not the heading above it: a new step
    // is told by its heading, once, after its focus. The first step and the same step shown again
    // for another service are not.
    // The set-up step's instructions follow its heading: the focus starts below them.
    if (shownStep_ && *shownStep_ != viewModel_->currentStep() && services_.announcer) {
        QString told = headingOf(step);
        if (const auto *setup = qobject_cast<const SetupInfoStepView *>(step)) {
            told += QStringLiteral(". ") + setup->instructions();
        }
        services_.announcer->announce(told);
    }
    shownStep_ = viewModel_->currentStep();
}

void OnboardingView::goBackFromKeyboard()
{
    if (viewModel_->currentStep() != OnboardingStep::welcome && !viewModel_->settingsViewModel().isLoading()) {
        viewModel_->goBack();
    }
}

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshTermsSheet();
}

void OnboardingView::refreshTermsSheet()
{
    if (!viewModel_->isShowingTerms()) {
        if (termsSheet_) {
            // Often inside the sheet's own Agree or Cancel: deleted once the click is over.
            TermsAgreementSheet *sheet = termsSheet_;
            termsSheet_ = nullptr;
            sheet->done(QDialog::Rejected);
            sheet->deleteLater();
        }
        return;
    }
    if (termsSheet_ || !isVisible()) {
        return;
    }
    OnboardingViewModel *model = viewModel_.get();
    auto *sheet = new TermsAgreementSheet(
        model->termsHaveChanged(), [model] { model->acceptTerms(); }, [model] { model->cancelTerms(); },
        services_.webSite.termsOfUse(), window());
    if (services_.openURL) {
        sheet->openURL = services_.openURL;
    }
    termsSheet_ = sheet;
    sheet->open();
}

} // namespace quillby
