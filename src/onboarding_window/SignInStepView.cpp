/*
 * Builds the sign-in step, which shows either a credentials form or, once the settings model
 * reports a valid configuration, a signed-in summary in the same place. The fields and pickers
 * write into the shared SettingsViewModel. Each relevant change of that model calls refresh, which
 * recomputes the texts, the form-or-summary choice and the enabled state from the model alone.
 * Becoming signed in and non-empty status messages are also spoken through the optional announcer.
 * Focus goes to the user-name field the first time the step is shown.
 */
#include "onboarding_window/SignInStepView.h"

#include "widgets/AccessibilityMarks.h"
#include "widgets/OnboardingStyle.h"
#include "widgets/PasswordField.h"
#include "onboarding_window/OnboardingNavigationBar.h"
#include "onboarding_window/OnboardingViewModel.h"
#include "platform/Announcer.h"
#include "providers/GlucoseProviderDescription.h"
#include "settings/SettingsViewModel.h"
#include "widgets/AccountPickers.h"
#include "widgets/SettingsForm.h"
#include "widgets/SettingsSymbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quillby {

// Taken from the provider's description, as is appName below.
QString SignInStepView::providerName(GlucoseProvider provider)
{
    return QString::fromStdString(describeProvider(provider).shortServiceName);
}

QString SignInStepView::appName(GlucoseProvider provider)
{
    return QString::fromStdString(describeProvider(provider).appName);
}

// Returns four paragraphs to match the four summary labels that refresh fills by index; a change
// in this count must also change the label loop in the constructor.
QStringList SignInStepView::summaryParagraphs(GlucoseProvider provider)
{
    const QString name = providerName(provider);
    const QString app = appName(provider);
    return {QStringLiteral("You\u2019re signed in to %1, and Quillby is ready to connect to your data.").arg(name),
            QStringLiteral("Your readings will appear in the panel once you continue."),
            QStringLiteral("Quillby is not a replacement for your %1.").arg(app),
            QStringLiteral("Always confirm readings with your %1 or blood glucose meter before making treatment "
                           "decisions.")
                .arg(app)};
}

SignInStepView::SignInStepView(OnboardingViewModel &viewModel, const OnboardingViewServices &services,
                               QWidget *parent)
    : QWidget(parent), viewModel_(viewModel), settings_(viewModel.settingsViewModel()), announcer_(services.announcer)
{
    setObjectName(QStringLiteral("onboardingSignInStep"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // This leading stretch and the one before the navigation bar centre whichever of the form and
    // the summary is showing.
    layout->addStretch(1);

    // The sign-in form.
    form_ = new QWidget(this);
    auto *formLayout = new QVBoxLayout(form_);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);
    // Left empty here; refresh puts in the provider's name.
    heading_ = makeLargeTitle(QString(), form_);
    formLayout->addWidget(heading_);
    formLayout->addSpacing(18);
    auto *fields = new QVBoxLayout();
    fields->setSpacing(12);
    username_ = new QLineEdit(form_);
    username_->setObjectName(QStringLiteral("onboardingUsernameField"));
    password_ = makePasswordField(form_, announcer_);
    password_->setObjectName(QStringLiteral("onboardingPasswordField"));
    password_->setPlaceholderText(QStringLiteral("Password"));
    fields->addWidget(username_);
    fields->addWidget(password_);
    auto *regionRow = new QHBoxLayout();
    QLabel *regionTitle = makeTextLabel(AccountRegionPicker::title(), form_);
    regionTitle->setWordWrap(false);
    auto *region = new AccountRegionPicker(settings_, false, form_);
    region->setObjectName(QStringLiteral("onboardingRegionPicker"));
    regionTitle->setBuddy(region);
    regionRow->addWidget(regionTitle);
    regionRow->addStretch(1);
    regionRow->addWidget(region);
    fields->addLayout(regionRow);
    fields->addWidget(new LibreConnectionPicker(settings_, form_));
    formLayout->addLayout(fields);

    // The error row: the status line of the settings model, as plain text.
    errorRow_ = new QWidget(form_);
    auto *errorLayout = new QHBoxLayout(errorRow_);
    // The 14-pixel top margin separates the error from the fields, and only while the row is
    // visible.
    errorLayout->setContentsMargins(0, 14, 0, 0);
    errorLayout->setSpacing(8);
    errorLayout->addWidget(makeSymbolLabel(settingsSymbol(QStringLiteral("exclamationmark.triangle")), 16, errorRow_),
                           0, Qt::AlignTop);
    errorText_ = makeSecondaryTextLabel(QString(), errorRow_, 0.92);
    errorLayout->addWidget(errorText_, 1);
    formLayout->addWidget(errorRow_);
    layout->addWidget(form_);

    // The signed-in summary.
    summary_ = new QWidget(this);
    auto *summaryLayout = new QVBoxLayout(summary_);
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setSpacing(12);
    auto *header = new QHBoxLayout();
    header->setSpacing(10);
    header->addWidget(makeSymbolImage(QStringLiteral("checkmark.circle.fill"), 24, summary_), 0, Qt::AlignVCenter);
    summaryHeading_ = makeLargeTitle(QStringLiteral("Setup complete"), summary_);
    header->addWidget(summaryHeading_, 1);
    summaryLayout->addLayout(header);
    // Four labels, one per paragraph of summaryParagraphs, each filled in by refresh.
    for (int i = 0; i < 4; ++i) {
        // The text is scaled by 16/13, about 1.23.
        QLabel *text = makeSecondaryTextLabel(QString(), summary_, 16.0 / 13.0);
        text->setContentsMargins(0, 8, 0, 0);
        summaryTexts_.push_back(text);
        summaryLayout->addWidget(text);
    }
    layout->addWidget(summary_);

    layout->addStretch(1);
    layout->addWidget(new OnboardingNavigationBar(viewModel, services.announcer, this));

    // Two-way bindings of the fields. Every change of a field's text reaches the model: typed,
    // pasted, or set by an assistive tool (dictation, a password manager) through the text
    // interface, which Qt reports as a change, not an edit. The model's own texts are put in with
    // the field's signals blocked.
    connect(username_, &QLineEdit::textChanged, this,
            [this](const QString &text) { settings_.setUsername(text.toStdString()); });
    // Writing the model can call refresh back through the model's change signals. refresh only
    // rewrites a field whose text differs, so a field being typed in is not reset.
    connect(password_, &QLineEdit::textChanged, this,
            [this](const QString &text) { settings_.setPassword(text.toStdString()); });
    // All five signals lead to the same full refresh, so the order in which the model emits them
    // does not matter.
    for (auto signal : {&SettingsViewModel::usernameChanged, &SettingsViewModel::passwordChanged,
                        &SettingsViewModel::providerChanged, &SettingsViewModel::isLoadingChanged,
                        &SettingsViewModel::statusMessageChanged}) {
        connect(&settings_, signal, this, &SignInStepView::refresh);
    }
    // Validity changes always refresh, but only a change to valid is announced; losing validity is
    // silent.
    connect(&settings_, &SettingsViewModel::isConfigurationValidChanged, this, [this] {
        refresh();
        if (settings_.isConfigurationValid() && announcer_) {
            announcer_->announce(QStringLiteral("Signed in to %1. Continue to finish setup.")
                                     .arg(providerName(settings_.provider())));
        }
    });
    connect(&settings_, &SettingsViewModel::statusMessageChanged, this, [this] {
        // An empty status, such as a cleared error, is not announced.
        if (!settings_.statusMessage().empty() && announcer_) {
            announcer_->announce(QString::fromStdString(settings_.statusMessage()));
        }
    });
    // Fills every text once, before the model has emitted anything.
    refresh();
}

void SignInStepView::refresh()
{
    const GlucoseProvider provider = settings_.provider();
    const QString name = providerName(provider);
    const bool signedIn = settings_.isConfigurationValid();
    // signedIn alone decides the layout: the form shows while it is false and the summary while it
    // is true, never both.
    form_->setVisible(!signedIn);
    summary_->setVisible(signedIn);

    heading_->setText(QStringLiteral("Sign in to %1").arg(name));
    updateAccessibleName(heading_, heading_->text());
    const QString title = accountTitle(provider);
    username_->setPlaceholderText(title);
    // The accessible names join the service and the field, for example "<service> " followed by
    // the lower-cased account title.
    updateAccessibleName(username_, name + QLatin1Char(' ') + title.toLower());
    updateAccessibleName(password_, name + QStringLiteral(" password"));
    const QString username = QString::fromStdString(settings_.username());
    // The field is set only when its text differs, with its signals blocked, so putting in the
    // model's text never writes back to the model.
    if (username_->text() != username) {
        const QSignalBlocker blocker(username_);
        username_->setText(username);
    }
    // The form keeps the password only while it shows: the summary that replaces it needs none.
    const QString password = signedIn ? QString() : QString::fromStdString(settings_.password());
    if (password_->text() != password) {
        const QSignalBlocker blocker(password_);
        // Signals are blocked here too, so clearing the field while signed in leaves the model's
        // password as it is.
        password_->setText(password);
    }
    // The credentials cannot change under a running sign-in.
    username_->setEnabled(!settings_.isLoading());
    password_->setEnabled(!settings_.isLoading());

    const QString status = QString::fromStdString(settings_.statusMessage());
    errorText_->setText(status);
    updateAccessibleName(errorRow_, status);
    // The row hides when the status is empty, and its accessible name carries the same text as the
    // label.
    errorRow_->setVisible(!status.isEmpty());

    const QStringList paragraphs = summaryParagraphs(provider);
    for (std::size_t i = 0; i < summaryTexts_.size(); ++i) {
        // Indexes both lists by position; summaryTexts_ and paragraphs both hold four entries.
        summaryTexts_[i]->setText(paragraphs[static_cast<int>(i)]);
    }
}

void SignInStepView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // focused_ limits this to the first show, so hiding and showing the step again does not pull
    // the focus back.
    if (!focused_) {
        // Keyboard focus starts in the user-name field.
        focused_ = true;
        QPointer<QLineEdit> field(username_);
        // Deferred to a later turn of the event loop and guarded by QPointer, since by then the
        // field may be gone, hidden, or disabled by a running sign-in.
        QTimer::singleShot(0, this, [field] {
            if (field && field->isVisible() && field->isEnabled()) {
                field->setFocus(Qt::OtherFocusReason);
            }
        });
    }
}

} // namespace quillby
