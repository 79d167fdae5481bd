/*
 * Builds the first two onboarding steps: the welcome step with the glucose-service picker, and the
 * set-up step with the chosen service's instructions, guide link and completion check box. Both
 * steps read and write the shared OnboardingViewModel and its settings model. Choosing a service
 * clears the set-up confirmation, and the check box and the model's confirmation flag mirror each
 * other through signals. Each step stacks its content below a top stretch from stepLayout and ends
 * with a navigation bar built from the same model and announcer. A key filter makes Return on the
 * check box act for the window instead of toggling the box.
 */
#include "onboarding_window/OnboardingSteps.h"

#include "widgets/AccessibilityMarks.h"
#include "widgets/OnboardingStyle.h"
#include "platform/Announcer.h"
#include "platform/Appearance.h"
#include "providers/GlucoseProviderDescription.h"
#include "onboarding_window/OnboardingNavigationBar.h"
#include "onboarding_window/OnboardingViewModel.h"
#include "settings/SettingsViewModel.h"
#include "widgets/AccountPickers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>

namespace quillby {

namespace {

// Zero margins and spacing let each step set its own gaps. This leading stretch pairs with the
// stretch each step adds before its navigation bar, which centres the content vertically.
QVBoxLayout *stepLayout(QWidget *step)
{
    auto *layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    return layout;
}

// Return and Enter on a check box do what they do elsewhere in the window (its default button)
// and never toggle it: some desktops' themes (GNOME's) let them press a button like Space, which
// turns a confirmation off again as the person goes on. Space toggles it. Return on the box
// unchecked, which leaves the default button disabled, calls `refused` (says why nothing happens).
class ReturnGoesToWindow final : public QObject {
public:
    // Parented to the box, so the filter is destroyed together with the box it watches.
    ReturnGoesToWindow(QCheckBox *box, std::function<void()> refused)
        : QObject(box), box_(box), refused_(std::move(refused))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only key presses and releases on the watched box are considered; every other event
        // passes through untouched.
        if (watched != box_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)) {
            return false;
        }
        auto *key = static_cast<QKeyEvent *>(event);
        // Other keys, Space included, pass through, so Space still toggles the box.
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) {
            return false;
        }
        // Handed to the box's parent, from which a key goes on up to the window as any key
        // the box left alone would.
        if (event->type() == QEvent::KeyPress && !box_->isChecked() && !key->isAutoRepeat() && refused_) {
            refused_();
        } else if (event->type() == QEvent::KeyPress && box_->parentWidget()) {
            // A copy is sent because the original is consumed by returning true below.
            QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           static_cast<quint16>(key->count()));
            QCoreApplication::sendEvent(box_->parentWidget(), &copy);
        }
        // Every Return or Enter press and release on the box is consumed, in both the refused and
        // the forwarded case, so the box itself never sees them.
        return true;
    }

private:
    QCheckBox *box_;
    std::function<void()> refused_;
};

// Why the set-up step does not go on while its confirmation is unchecked: the box's description,
// and what Return on it says.
const QString kConfirmToContinue = QStringLiteral("Check this box to continue.");

} // namespace

// An empty guide path means the provider has no guide, and the result is an empty QUrl. Otherwise
// the path is resolved as a page of the web site.
QUrl setupGuideURL(const ProductWebSite &webSite, const GlucoseProviderDescription &description)
{
    if (description.setupGuidePath.empty()) {
        return {};
    }
    return webSite.page(QString::fromStdString(description.setupGuidePath));
}

// --- StepRow ---

StepRow::StepRow(int number, const QString &text, QWidget *parent)
    : QWidget(parent)
{
    // The number label keeps its width and stays at the top while the text takes the rest of the
    // row and wraps. For example, a three-line step keeps "2." level with its first line.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QLabel *numberLabel = makeSecondaryTextLabel(QStringLiteral("%1.").arg(number), this);
    numberLabel->setWordWrap(false);
    row->addWidget(numberLabel, 0, Qt::AlignTop);
    row->addWidget(makeSecondaryTextLabel(text, this), 1);
    // Gives an accessible name such as "Step 2. <text>", which SetupInfoStepView also appends to
    // its instructions.
    setAccessibleName(QStringLiteral("Step %1. %2").arg(number).arg(text));
    combineAccessibleChildren(this);
}

// --- WelcomeStepView ---

WelcomeStepView::WelcomeStepView(OnboardingViewModel &viewModel, const OnboardingViewServices &services,
                                 QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboardingWelcomeStep"));
    QVBoxLayout *layout = stepLayout(this);
    layout->addWidget(makeLargeTitle(QStringLiteral("Quillby"), this));
    layout->addSpacing(12);
    layout->addWidget(makeSecondaryTextLabel(
        QStringLiteral("Before Quillby can display your sensor data, you'll need to complete a few short steps."), this));
    layout->addSpacing(8);
    layout->addWidget(makeSecondaryTextLabel(QStringLiteral("Have the phone you use with your sensor ready."), this));
    layout->addSpacing(20);

    SettingsViewModel &settings = viewModel.settingsViewModel();
    auto *pickerRow = new QHBoxLayout();
    QLabel *title = makeTextLabel(AccountProviderPicker::title(), this);
    title->setWordWrap(false);
    auto *picker = new AccountProviderPicker(settings, this);
    // The buddy ties the title label to the picker it names.
    title->setBuddy(picker);
    pickerRow->addWidget(title);
    pickerRow->addStretch(1);
    pickerRow->addWidget(picker);
    layout->addLayout(pickerRow);
    // The set-up step must be confirmed again for a newly chosen service.
    connect(&settings, &SettingsViewModel::providerChanged, this,
            [&viewModel] { viewModel.setHasConfirmedSetup(false); });

    layout->addStretch(1);
    layout->addWidget(new OnboardingNavigationBar(viewModel, services.announcer, this));
}

// --- SetupInfoStepView ---

SetupInfoStepView::SetupInfoStepView(OnboardingViewModel &viewModel, const OnboardingViewServices &services,
                                     QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboardingSetupInfoStep"));
    // The texts come from the provider chosen when this step is built; nothing in this constructor
    // follows a later provider change.
    const GlucoseProviderDescription &description = describeProvider(viewModel.settingsViewModel().provider());
    QVBoxLayout *layout = stepLayout(this);
    layout->addWidget(makeLargeTitle(QString::fromStdString(description.setupHeading), this));
    layout->addSpacing(12);
    // instructions_ starts with the introduction, and each row's accessible name is appended after
    // a space, for example "Intro Step 1. A Step 2. B".
    instructions_ = QString::fromStdString(description.setupIntroduction);
    layout->addWidget(makeSecondaryTextLabel(instructions_, this));
    layout->addSpacing(14);
    for (std::size_t i = 0; i < description.setupSteps.size(); ++i) {
        // Rows are numbered from 1, so index 0 becomes "1.".
        auto *row = new StepRow(static_cast<int>(i) + 1, QString::fromStdString(description.setupSteps[i]), this);
        instructions_ += QLatin1Char(' ') + row->accessibleName();
        layout->addWidget(row);
        layout->addSpacing(8);
    }
    const QUrl guide = setupGuideURL(services.webSite, description);
    // The link row is added only when setupGuideURL returns a non-empty address.
    if (!guide.isEmpty()) {
        // Our own link text and address.
        const QString linkText = QString::fromStdString(description.setupGuideLinkText);
        auto *link = new QLabel(this);
        link->setTextFormat(Qt::RichText);
        link->setText(linkHtml(guide.toString(QUrl::FullyEncoded), linkText, lightAppearancePalette(Qt::white)));
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    tabStopsOnLinks(link);
        // The accessible name is the link text alone, without the markup.
        link->setAccessibleName(linkText);
        link->setFont(scaledFont(link->font(), 0.92));
        std::function<void(const QUrl &)> open = services.openURL;
        // An empty services.openURL falls back to the desktop browser.
        if (!open) {
            open = [](const QUrl &url) { QDesktopServices::openUrl(url); };
        }
        connect(link, &QLabel::linkActivated, this, [open](const QString &address) { open(QUrl(address)); });
        layout->addWidget(link);
        layout->addSpacing(8);
    }
    layout->addSpacing(8);
    confirmation_ = new QCheckBox(QStringLiteral("I've completed the steps above"), this);
    confirmation_->setObjectName(QStringLiteral("onboardingSetupConfirmedToggle"));
    // The announcer pointer is captured by value. With no announcer, Return on the unchecked box
    // is still consumed but nothing is spoken.
    Announcer *announcer = services.announcer;
    confirmation_->installEventFilter(new ReturnGoesToWindow(confirmation_, [announcer] {
        if (announcer) {
            announcer->announce(kConfirmToContinue);
        }
    }));
    // A check box paints its label in the window text colour: the secondary one here.
    QPalette palette = lightAppearancePalette(Qt::white);
    // Only the active and inactive groups are changed; the disabled colours keep the light
    // palette's values.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, palette.color(group, kSecondaryTextRole));
    }
    confirmation_->setPalette(palette);
    // Starts from the model's flag, so coming back to this step shows an earlier confirmation.
    confirmation_->setChecked(viewModel.hasConfirmedSetup());
    const auto describe = [box = confirmation_] {
        // While unchecked, the box's description says why the step cannot go on; checking the box
        // clears the description.
        updateAccessibleDescription(box, box->isChecked() ? QString() : kConfirmToContinue);
    };
    describe();
    connect(confirmation_, &QCheckBox::toggled, this, describe);
    // The model's change sets the box again. setChecked with the state the box already has emits
    // no toggled signal, so the round trip ends after one pass.
    connect(confirmation_, &QCheckBox::toggled, &viewModel, &OnboardingViewModel::setHasConfirmedSetup);
    connect(&viewModel, &OnboardingViewModel::hasConfirmedSetupChanged, this,
            [this, &viewModel] { confirmation_->setChecked(viewModel.hasConfirmedSetup()); });
    layout->addWidget(confirmation_);

    layout->addStretch(1);
    layout->addWidget(new OnboardingNavigationBar(viewModel, services.announcer, this));
}

} // namespace quillby
