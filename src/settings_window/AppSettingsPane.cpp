/*
 * Builds two settings panes, General (startup and updates) and Alerts, that show a
 * SettingsViewModel and write a person's changes back to it. Each pane creates its controls once
 * in its constructor, connects each control's user signal to a model setter, and redraws from the
 * model in refresh(), which runs at the end of construction and on the model's change signals.
 * Controls are set with their signals blocked, so a redraw never writes back to the model.
 * AlertsSettingsPane keeps one refresher per toggle made by addToggle and runs them all in
 * refresh(). Permission checks and test alerts run as detached coroutines whose results return
 * through model signals.
 */
#include "settings_window/AppSettingsPane.h"
#include "core/async/RunDetached.h"

#include "core/LowAlertRepeatSetting.h"
#include "platform/Announcer.h"
#include "polling/GlucoseAlertNotificationDelivering.h"
#include "settings/SettingsViewModel.h"
#include "settings_window/QuietHoursTimeInputField.h"
#include "widgets/SettingsSymbols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quillby {

namespace {

// The stretch added after the button pushes it to the leading edge of the row. With no parent
// given, the row has no owner until a layout or section takes it.
QWidget *trailingButtonRow(QPushButton *button, QWidget *parent = nullptr)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(button);
    layout->addStretch(1);
    return row;
}

// A warning line saying why a quiet-hours time was not saved; it follows the field's problem and
// is hidden while there is none.
QWidget *quietHoursProblemRow(QuietHoursTimeInputField *field, const char *objectName)
{
    // The row is made without a parent; the section's addRow is what takes it in.
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makeSymbolLabel(settingsSymbol(QStringLiteral("exclamationmark.triangle")), 16, row), 0,
                      Qt::AlignTop);
    QLabel *text = makePlainLabel(QString(), row);
    text->setObjectName(QString::fromLatin1(objectName));
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    // The label is the connection's context, so the connection ends when the label is destroyed.
    // The label's text follows the field's problem, while showing or hiding the whole row is left
    // to showQuietHoursProblems.
    QObject::connect(field, &QuietHoursTimeInputField::problemChanged, text, &QLabel::setText);
    return row;
}

// Shows the model's value; only a person's change (mouse, keyboard or an assistive technology's
// toggle action, all reported as `toggled`) is written back.
void setChecked(QCheckBox *box, bool checked)
{
    // Blocking `toggled` keeps a redraw from calling the model's setter with the value it just
    // read; the blocker restores the box's previous blocking state when it goes out of scope.
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

} // namespace

// --- General ---

QString GeneralSettingsPane::automaticUpdatesText(UpdateInstallSupport support, UpdateInstallAuthorization authorization)
{
    // The fragment begins with a space and is appended to clauses that end in a comma, giving for
    // example "…not set up on this computer, so Quillby does not download…".
    const QString reportOnly = QStringLiteral(
        " so Quillby does not download or install updates itself: it tells you when a new version is out, with its "
        "download page.");
    // The support state is checked first; only `installs` goes on to look at the authorization.
    switch (support) {
    case UpdateInstallSupport::installs:
        switch (authorization) {
        case UpdateInstallAuthorization::withoutPassword:
            return QStringLiteral("Updates come from the Quillby repository, which the system checks, and are "
                                  "installed without a password when you quit Quillby, when the screen sleeps, when "
                                  "the computer sleeps (where the system lets it wait for the install), or when you "
                                  "choose \u201cUpdate available\u201d in the Quillby menu.");
        case UpdateInstallAuthorization::withPassword:
            return QStringLiteral("Updates come from the Quillby repository, which the system checks, and are "
                                  "installed when you choose \u201cUpdate available\u201d in the Quillby menu, which "
                                  "asks for the administrator password.");
        case UpdateInstallAuthorization::notAllowed:
            return QStringLiteral("This account may not install software, so Quillby does not download updates: it "
                                  "tells you when a new version is out, with its download page, where an "
                                  "administrator can get it.");
        // `unknown` leaves the inner switch and falls through to the general text below, which
        // says a password may be asked for.
        case UpdateInstallAuthorization::unknown:
            break;
        }
        return QStringLiteral("Updates come from the Quillby repository, which the system checks, and are installed "
                              "when you choose \u201cUpdate available\u201d in the Quillby menu, which may ask for "
                              "the administrator password.");
    case UpdateInstallSupport::checking:
        return QStringLiteral("Quillby is finding out whether it can install updates on this computer.");
    case UpdateInstallSupport::noRepository:
        return QStringLiteral("The Quillby repository is not set up on this computer,") + reportOnly;
    case UpdateInstallSupport::notFromPackage:
        return QStringLiteral("This copy of Quillby was not installed from its package,") + reportOnly;
    case UpdateInstallSupport::noPackageKit:
        return QStringLiteral("This computer has no PackageKit to install packages with,") + reportOnly;
    }
    // Reached only for a support value that no case names; the notice is then empty.
    return {};
}

// Any of the three callbacks may be empty: refresh then treats missing support as noRepository and
// missing authorization as unknown, and the check button skips the update check.
GeneralSettingsPane::GeneralSettingsPane(SettingsViewModel &model, std::function<void()> checkForUpdates,
                                         std::function<UpdateInstallSupport()> installSupport,
                                         std::function<UpdateInstallAuthorization()> installAuthorization,
                                         QWidget *parent)
    : SettingsForm(parent), model_(model), checkForUpdates_(std::move(checkForUpdates)),
      installSupport_(std::move(installSupport)), installAuthorization_(std::move(installAuthorization))
{
    setObjectName(QStringLiteral("generalSettingsPane"));

    SettingsSection *startup = addSection(QStringLiteral("Startup"));
    launchAtLogin_ = new QCheckBox(QStringLiteral("Launch at login"));
    launchAtLogin_->setObjectName(QStringLiteral("launchAtLoginToggle"));
    launchAtLogin_->setAccessibleName(QStringLiteral("Launch at login"));
    launchAtLogin_->setAccessibleDescription(QStringLiteral("Automatically start Quillby when you log in to your computer"));
    startup->addRow(launchAtLogin_);
    // Only a person's change reaches this lambda, since refresh sets the box with its signals
    // blocked.
    connect(launchAtLogin_, &QCheckBox::toggled, this, [this](bool checked) { model_.setStartAtLogin(checked); });

    SettingsSection *updates = addSection(QStringLiteral("Updates"));
    automaticUpdates_ = new QCheckBox(QStringLiteral("Automatically download and install updates"));
    automaticUpdates_->setObjectName(QStringLiteral("autoInstallUpdatesToggle"));
    updates->addRow(automaticUpdates_);
    // Empty until refresh fills it from automaticUpdatesText.
    automaticUpdatesNotice_ = makeSecondaryLabel(QString(), true);
    automaticUpdatesNotice_->setObjectName(QStringLiteral("autoInstallUpdatesUnavailableNotice"));
    updates->addRow(automaticUpdatesNotice_);
    connect(automaticUpdates_, &QCheckBox::toggled, this,
            [this](bool checked) { model_.setAutomaticallyInstallUpdates(checked); });
    // addValueRow returns the value label, whose text refresh copies from the model's last-checked
    // string as given.
    lastChecked_ = updates->addValueRow(QStringLiteral("Last checked"), QString());
    lastChecked_->setObjectName(QStringLiteral("lastUpdateCheckValue"));
    auto *check = new QPushButton(QStringLiteral("Check for updates"));
    check->setObjectName(QStringLiteral("checkForUpdatesButton"));
    updates->addRow(trailingButtonRow(check));
    connect(check, &QPushButton::clicked, this, [this] {
        if (checkForUpdates_) {
            checkForUpdates_();
        }
        // Runs after the check is started, so the model re-reads the update status whether or not
        // a callback was set.
        model_.refreshUpdateStatus();
    });

    // Install support and authorization have no signal here; refresh asks the callbacks for them
    // each time it runs, and appeared() runs it.
    connect(&model_, &SettingsViewModel::startAtLoginChanged, this, &GeneralSettingsPane::refresh);
    connect(&model_, &SettingsViewModel::lastCheckedForUpdatesChanged, this, &GeneralSettingsPane::refresh);
    connect(&model_, &SettingsViewModel::automaticallyInstallUpdatesChanged, this, &GeneralSettingsPane::refresh);
    refresh();
}

void GeneralSettingsPane::refresh()
{
    setChecked(launchAtLogin_, model_.startAtLogin());
    // Example: support `installs` with authorization `notAllowed` gives installsHere false, so the
    // box is unchecked and disabled and the notice says this account may not install software.
    const UpdateInstallSupport support = installSupport_ ? installSupport_() : UpdateInstallSupport::noRepository;
    const UpdateInstallAuthorization authorization =
        installAuthorization_ ? installAuthorization_() : UpdateInstallAuthorization::unknown;
    const bool installsHere =
        support == UpdateInstallSupport::installs && authorization != UpdateInstallAuthorization::notAllowed;
    // Where nothing is installed (nor downloaded: this account may not install software) the
    // switch reads off; the stored choice stays for a build or an install that can use it.
    setChecked(automaticUpdates_, installsHere && model_.automaticallyInstallUpdates());
    automaticUpdates_->setEnabled(installsHere);
    const QString notice = automaticUpdatesText(support, authorization);
    automaticUpdatesNotice_->setText(notice);
    // The notice doubles as the box's accessible description, so the reason a disabled switch
    // reads off is heard with it.
    automaticUpdates_->setAccessibleDescription(notice);
    lastChecked_->setText(QString::fromStdString(model_.lastCheckedForUpdates()));
}

void GeneralSettingsPane::appeared()
{
    // Update status is refreshed before redrawing, so the pane opens on current values.
    model_.refreshUpdateStatus();
    refresh();
}

// --- Alerts ---

std::vector<std::pair<QString, int>> AlertsSettingsPane::repeatRows()
{
    // One row per value of allowedMinutes, in its order: 0 reads "Never", 60 reads "Every hour",
    // and any other value, say 30, reads "Every 30 minutes". The minutes travel with each row as
    // item data.
    std::vector<std::pair<QString, int>> rows;
    for (const int minutes : LowAlertRepeatSetting::allowedMinutes) {
        const QString text = minutes == 0    ? QStringLiteral("Never")
                             : minutes == 60 ? QStringLiteral("Every hour")
                                             : QStringLiteral("Every %1 minutes").arg(minutes);
        rows.emplace_back(text, minutes);
    }
    return rows;
}

// Builds a checkbox bound to one model setting through member pointers: a person's toggle goes
// through editAppSetting with `setter`, and the model's `changed` signal re-reads `getter`.
// objectName may be null, and then none is set. The box is returned so a caller can keep it as a
// row to show or hide.
QCheckBox *AlertsSettingsPane::addToggle(SettingsSection *section, const QString &title, const char *objectName,
                                         bool (SettingsViewModel::*getter)() const,
                                         void (SettingsViewModel::*setter)(bool), void (SettingsViewModel::*changed)())
{
    auto *box = new QCheckBox(title);
    if (objectName) {
        box->setObjectName(QString::fromLatin1(objectName));
    }
    section->addRow(box);
    connect(box, &QCheckBox::toggled, this, [this, setter](bool checked) {
        model_.editAppSetting(setter, checked);
    });
    const auto refresh = [this, box, getter] { setChecked(box, (model_.*getter)()); };
    // The box is the context, so this connection goes with the box; this signal redraws only this
    // box, not the whole pane.
    connect(&model_, changed, box, refresh);
    // Stored so a full refresh() also redraws every toggle made here.
    refreshers_.push_back(refresh);
    return box;
}

AlertsSettingsPane::AlertsSettingsPane(SettingsViewModel &model, Announcer *announcer, QWidget *parent)
    : SettingsForm(parent), model_(model), announcer_(announcer)
{
    setObjectName(QStringLiteral("alertsSettingsPane"));
    using VM = SettingsViewModel;

    // 1. The master switch.
    SettingsSection *master = addSection();
    alertsEnabled_ = new QCheckBox(QStringLiteral("Enable glucose alerts"));
    alertsEnabled_->setObjectName(QStringLiteral("alertsEnabledToggle"));
    master->addRow(alertsEnabled_);
    // The master switch is not made by addToggle: after storing the value it also tells the model
    // that the switch changed, in that order.
    connect(alertsEnabled_, &QCheckBox::toggled, this, [this](bool checked) {
        model_.setAlertsEnabled(checked);
        model_.alertsEnabledDidChange();
    });

    // 2. Alert types.
    SettingsSection *types = addSection(QStringLiteral("Alert types"));
    addToggle(types, QStringLiteral("Low threshold alerts"), "alertOnLowThresholdToggle", &VM::alertOnLowThreshold,
              &VM::setAlertOnLowThreshold, &VM::alertOnLowThresholdChanged);
    repeatPicker_ = new QComboBox();
    repeatPicker_->setObjectName(QStringLiteral("lowAlertRepeatPicker"));
    repeatPicker_->setAccessibleName(QStringLiteral("Repeat low alerts"));
    for (const auto &[text, minutes] : repeatRows()) {
        repeatPicker_->addItem(text, minutes);
    }
    types->addLabeledRow(QStringLiteral("Repeat low alerts"), repeatPicker_);
    // `activated` is only emitted for a person's choice, so the index refresh sets does not write
    // back.
    connect(repeatPicker_, &QComboBox::activated, this, [this](int index) {
        // The minutes are read from the chosen row's data; for example the "Every hour" row gives
        // 60.
        const int minutes = repeatPicker_->itemData(index).toInt();
        model_.editAppSetting(&SettingsViewModel::setLowAlertRepeatMinutes, minutes);
    });
    addToggle(types, QStringLiteral("High threshold alerts"), "alertOnHighThresholdToggle", &VM::alertOnHighThreshold,
              &VM::setAlertOnHighThreshold, &VM::alertOnHighThresholdChanged);
    addToggle(types, QStringLiteral("Rapid drop alerts"), "alertOnRapidFallToggle", &VM::alertOnRapidFall,
              &VM::setAlertOnRapidFall, &VM::alertOnRapidFallChanged);
    addToggle(types, QStringLiteral("Rapid rise alerts"), "alertOnRapidRiseToggle", &VM::alertOnRapidRise,
              &VM::setAlertOnRapidRise, &VM::alertOnRapidRiseChanged);

    // 3. Quiet hours.
    SettingsSection *quiet = addSection(QStringLiteral("Quiet hours"));
    addToggle(quiet, QStringLiteral("Quiet hours"), "quietHoursEnabledToggle", &VM::quietHoursEnabled,
              &VM::setQuietHoursEnabled, &VM::quietHoursEnabledChanged);
    startField_ = new QuietHoursTimeInputField(QStringLiteral("Quiet hours start"));
    startField_->setObjectName(QStringLiteral("quietHoursStartPicker"));
    // The rows are kept so refresh can hide them while quiet hours are off.
    startRow_ = quiet->addLabeledRow(QStringLiteral("Start"), startField_);
    startProblemRow_ = quiet->addRow(quietHoursProblemRow(startField_, "quietHoursStartProblemText"));
    endField_ = new QuietHoursTimeInputField(QStringLiteral("Quiet hours end"));
    endField_->setObjectName(QStringLiteral("quietHoursEndPicker"));
    endRow_ = quiet->addLabeledRow(QStringLiteral("End"), endField_);
    endProblemRow_ = quiet->addRow(quietHoursProblemRow(endField_, "quietHoursEndProblemText"));
    // The returned checkbox is itself the row that refresh hides with quiet hours.
    allowLowRow_ = addToggle(quiet, QStringLiteral("Allow low alerts during quiet hours"),
                             "allowLowAlertsDuringQuietHoursToggle", &VM::allowLowAlertsDuringQuietHours,
                             &VM::setAllowLowAlertsDuringQuietHours, &VM::allowLowAlertsDuringQuietHoursChanged);
    // A typed time is stored as the minutes the user typed; the model counts the edit and saves.
    connect(startField_, &QuietHoursTimeInputField::timeEdited, this, [this](int minutes) {
        model_.editAppSetting(&SettingsViewModel::setQuietHoursStartMinutes, minutes);
    });
    connect(endField_, &QuietHoursTimeInputField::timeEdited, this, [this](int minutes) {
        model_.editAppSetting(&SettingsViewModel::setQuietHoursEndMinutes, minutes);
    });
    // A time that was not taken is said at once: the focus has usually moved on by then.
    for (QuietHoursTimeInputField *field : {startField_, endField_}) {
        // Either field's change re-evaluates both problem rows; only a non-empty problem is
        // announced, so clearing one stays silent.
        connect(field, &QuietHoursTimeInputField::problemChanged, this, [this](const QString &problem) {
            showQuietHoursProblems();
            if (announcer_ && !problem.isEmpty()) {
                announcer_->announce(problem);
            }
        });
    }
    // Reports which field holds the focus to quietHoursFocusChanged.
    connect(startField_, &QuietHoursTimeInputField::focusChanged, this,
            [this](bool focus) { quietHoursFocusChanged(QuietHoursField::start, focus); });
    connect(endField_, &QuietHoursTimeInputField::focusChanged, this,
            [this](bool focus) { quietHoursFocusChanged(QuietHoursField::end, focus); });

    // 4. Snooze behaviour.
    SettingsSection *snooze = addSection(QStringLiteral("Snooze behavior"),
                                         QStringLiteral("Snooze actions in the Quillby menu only silence the alert "
                                                        "categories selected above."));
    // The snooze toggles pass no object name.
    addToggle(snooze, QStringLiteral("Snooze low alerts"), nullptr, &VM::snoozeLowAlerts, &VM::setSnoozeLowAlerts,
              &VM::snoozeLowAlertsChanged);
    addToggle(snooze, QStringLiteral("Snooze high alerts"), nullptr, &VM::snoozeHighAlerts, &VM::setSnoozeHighAlerts,
              &VM::snoozeHighAlertsChanged);
    addToggle(snooze, QStringLiteral("Snooze rapid-change alerts"), nullptr, &VM::snoozeRapidChangeAlerts,
              &VM::setSnoozeRapidChangeAlerts, &VM::snoozeRapidChangeAlertsChanged);

    // 5. Notifications.
    SettingsSection *notifications = addSection(QStringLiteral("Notifications"));
    // The banner and the test-alert group share the section; refresh shows exactly one of them,
    // depending on whether permission is denied.
    deniedBanner_ = new QWidget();
    auto *banner = new QVBoxLayout(deniedBanner_);
    banner->setContentsMargins(0, 0, 0, 0);
    banner->setSpacing(6);
    QLabel *deniedTitle = makePlainLabel(QStringLiteral("Notifications are disabled for Quillby."), deniedBanner_);
    QFont semibold = deniedTitle->font();
    semibold.setWeight(QFont::DemiBold);
    deniedTitle->setFont(semibold);
    banner->addWidget(deniedTitle);
    banner->addWidget(makeSecondaryLabel(QString::fromUtf8(kEnableNotificationsHint), false, deniedBanner_));
    // A notification service started now is found when asked again.
    checkAgainButton_ = new QPushButton(QStringLiteral("Check again"));
    checkAgainButton_->setObjectName(QStringLiteral("checkNotificationsAgainButton"));
    banner->addWidget(trailingButtonRow(checkAgainButton_, deniedBanner_));
    // The pane goes in as a QPointer so the coroutine can tell, after it waits, whether the pane
    // still exists.
    connect(checkAgainButton_, &QPushButton::clicked, this,
            [this] { runDetached(checkNotificationsAgain(QPointer<AlertsSettingsPane>(this))); });
    notifications->addRow(deniedBanner_);

    testAlertGroup_ = new QWidget();
    auto *test = new QVBoxLayout(testAlertGroup_);
    test->setContentsMargins(0, 0, 0, 0);
    test->setSpacing(6);
    testAlertButton_ = new ProgressButton();
    testAlertButton_->setObjectName(QStringLiteral("sendTestAlertButton"));
    test->addWidget(trailingButtonRow(testAlertButton_, testAlertGroup_));
    testAlertStatus_ = makeSecondaryLabel(QString(), true, testAlertGroup_);
    testAlertStatus_->setObjectName(QStringLiteral("testAlertStatusText"));
    test->addWidget(testAlertStatus_);
    notifications->addRow(testAlertGroup_);
    // The send runs detached; its progress and result come back through isSendingTestAlertChanged
    // and testAlertStatusMessageChanged.
    connect(testAlertButton_, &QPushButton::clicked, this, [this] { runDetached(model_.sendTestAlert()); });

    // These sections hide together when the master switch is off; the master section stays
    // visible.
    alertSections_ = {types, quiet, snooze, notifications};

    // These signals redraw the whole pane; toggles made by addToggle also redraw themselves on
    // their own signals.
    for (auto signal : {&VM::alertsEnabledChanged, &VM::lowAlertRepeatMinutesChanged, &VM::quietHoursEnabledChanged,
                        &VM::quietHoursStartMinutesChanged, &VM::quietHoursEndMinutesChanged,
                        &VM::notificationPermissionDeniedChanged, &VM::isSendingTestAlertChanged}) {
        connect(&model_, signal, this, &AlertsSettingsPane::refresh);
    }
    // A new status is redrawn, then announced only when it is not empty.
    connect(&model_, &VM::testAlertStatusMessageChanged, this, [this] {
        refresh();
        if (announcer_ && !model_.testAlertStatusMessage().empty()) {
            announcer_->announce(QString::fromStdString(model_.testAlertStatusMessage()));
        }
    });
    refresh();
}

void AlertsSettingsPane::refresh()
{
    // Every addToggle checkbox is redrawn first, each from its own getter.
    for (const auto &refresher : refreshers_) {
        refresher();
    }
    const bool enabled = model_.alertsEnabled();
    setChecked(alertsEnabled_, enabled);
    for (QWidget *section : alertSections_) {
        section->setVisible(enabled);
    }

    {
        const QSignalBlocker blocker(repeatPicker_);
        // A stored interval that is no row shows no selection and stays as it is.
        repeatPicker_->setCurrentIndex(repeatPicker_->findData(model_.lowAlertRepeatMinutes()));
    }

    const bool quiet = model_.quietHoursEnabled();
    startRow_->setVisible(quiet);
    endRow_->setVisible(quiet);
    showQuietHoursProblems();
    allowLowRow_->setVisible(quiet);
    // The model's stored start and end are turned into minutes of the day before the fields show
    // them.
    startField_->setMinutes(model_.minutesOfDay(model_.quietHoursStartDate()));
    endField_->setMinutes(model_.minutesOfDay(model_.quietHoursEndDate()));

    const bool denied = model_.notificationPermissionDenied();
    // Focus moves on from the banner's button to the test button that replaces it.
    const bool focusOnBanner = checkAgainButton_->hasFocus();
    testAlertGroup_->setVisible(!denied);
    deniedBanner_->setVisible(denied);
    if (!denied && focusOnBanner) {
        testAlertButton_->setFocus(Qt::OtherFocusReason);
    }
    const bool sending = model_.isSendingTestAlert();
    testAlertButton_->setBusy(sending);
    // While busy the button shows no text, so its accessible name is what says a test alert is
    // being sent.
    testAlertButton_->setText(sending ? QString() : QStringLiteral("Send test alert"));
    testAlertButton_->setAccessibleName(sending ? QStringLiteral("Sending test alert") : QStringLiteral("Send test alert"));
    // Focus stays with the button while it waits, instead of moving on to the next control.
    setEnabledKeepingFocus(testAlertButton_, !sending);
    const QString status = QString::fromStdString(model_.testAlertStatusMessage());
    testAlertStatus_->setText(status);
    testAlertStatus_->setVisible(!status.isEmpty());
}

QCoro::Task<void> AlertsSettingsPane::checkNotificationsAgain(QPointer<AlertsSettingsPane> self)
{
    // The pane may already be gone when the task starts; after the await it is checked again,
    // since it can be destroyed while waiting.
    if (!self) {
        co_return;
    }
    co_await self->model_.refreshNotificationPermission();
    // Only a permission still denied is announced; once it is granted, the model's signal leads
    // refresh to swap the banner for the test button and move the focus there.
    if (self && self->model_.notificationPermissionDenied() && self->announcer_) {
        self->announcer_->announce(QStringLiteral("Notifications are disabled for Quillby."));
    }
}

void AlertsSettingsPane::showQuietHoursProblems()
{
    const bool quiet = model_.quietHoursEnabled();
    // A problem row shows only while quiet hours are on and its field has a problem; otherwise it
    // hides even if the field still holds one.
    startProblemRow_->setVisible(quiet && !startField_->problem().isEmpty());
    endProblemRow_->setVisible(quiet && !endField_->problem().isEmpty());
}

void AlertsSettingsPane::quietHoursFocusChanged(QuietHoursField field, bool hasFocus)
{
    // A loss of focus clears the record only if it names the recorded field. Example: focus moves
    // from start to end and end's gain arrives first; the record is then end, and start's later
    // loss leaves it in place.
    if (hasFocus) {
        focusedQuietHoursField_ = field;
    } else if (focusedQuietHoursField_ == field) {
        focusedQuietHoursField_.reset();
    }
}

void AlertsSettingsPane::appeared()
{
    // Permission is asked again each time the pane appears, without waiting; a change arrives
    // through notificationPermissionDeniedChanged.
    runDetached(model_.refreshNotificationPermission());
}

} // namespace quillby
