// The General, Glucose, Alerts and About & support panes, each bound both ways to a real
// settings model that saves into the configuration.

#include "SettingsWindowTestSupport.h"

#include "providers/GlucoseProviderDescription.h"
#include "settings_window/AppSettingsPane.h"
#include "settings_window/GlucoseSettingsPane.h"
#include "settings_window/QuietHoursTimeInputField.h"
#include "polling/GlucoseAlertNotificationDelivering.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace quillby::test {
namespace {

// Fixture for the pane tests. Each test gets a fresh harness, opens one pane with no account
// signed in, then finds that pane's widgets by object name and drives both the widgets and the
// model.
class AppSettingsPanesTest : public ::testing::Test {
protected:
    // The harness owns the window, the settings model, the configuration manager and the fakes
    // (login items, updates, alerts, announcer). The tests both set these and read them back. As a
    // fixture member it is built anew for every test.
    SettingsWindowHarness h;

    // Builds the window on the given tab with no account configured, and records a failure if the
    // pane does not come up.
    void open(SettingsTab tab)
    {
        ASSERT_TRUE(h.openSignedOut(tab));
    }
    // Waits until the stored configuration satisfies `check`.
    bool saved(const std::function<bool(const AppSettings &)> &check)
    {
        // Polls until three things hold: a stored configuration exists, `check` passes on its app
        // settings, and the model has no save in progress. The last condition keeps a test from
        // moving on while a write is still running.
        return waitUntil([&] {
            // The configuration is fetched again on every poll because a save can replace it. It
            // can also be empty before anything is stored, which the first condition covers.
            const auto &configuration = h.configurationManager->configuration();
            return configuration && check(configuration->app) && !h.model->isSaving();
        });
    }
    // Widgets are looked up by object name; the names used here are plain ASCII, so Latin-1
    // conversion is enough.
    QCheckBox *toggle(const char *name) { return h.find<QCheckBox>(QString::fromLatin1(name)); }
    QComboBox *combo(const char *name) { return h.find<QComboBox>(QString::fromLatin1(name)); }
};

// Launch at login goes through the fake login-item service and is then saved. A refusal rolls the
// toggle back and shows a message. The update switch and the last-check label follow the fake
// updater.
TEST_F(AppSettingsPanesTest, GeneralLaunchAtLoginAndUpdates)
{
    open(SettingsTab::general);
    QCheckBox *launch = toggle("launchAtLoginToggle");
    EXPECT_FALSE(launch->isChecked());
    EXPECT_EQ(launch->accessibleDescription(),
              QStringLiteral("Automatically start Quillby when you log in to your computer"));

    // The status reads the model starts when it is made and when it applies the stored
    // configuration are answered first: a read that crosses the change would put the old state
    // back into the toggle (a race of the settings model, reported separately).
    ASSERT_TRUE(waitUntil([&] { return h.loginItems->statusReads >= 4; }));
    // Ten extra turns of the event loop let replies to those status reads be delivered before the
    // click, so none of them lands after it.
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::processEvents();
    }
    // This click turns launch at login on. If the save never shows it, the streamed values show
    // how far it got: model state, status message, registration and both revision counters.
    launch->click();
    ASSERT_TRUE(saved([](const AppSettings &s) { return s.startAtLogin; }))
        << "model " << h.model->startAtLogin() << " status '" << h.model->statusMessage() << "' registered "
        << h.loginItems->registered << " revision " << h.model->appSettingsRevision() << "/"
        << h.model->savedAppSettingsRevision() << " stored " << h.configurationManager->configuration()->app.startAtLogin;
    // The fake service was actually registered, so the change reached the system side and was not
    // only stored.
    EXPECT_TRUE(h.loginItems->status() == LoginItemStatus::enabled);
    // The check box follows the model asynchronously, so its state is polled rather than read
    // once.
    EXPECT_TRUE(waitUntil([&] { return launch->isChecked(); }));

    // A refusal puts the toggle back and shows the message under this pane.
    launch->click();
    // Turning it off and waiting for that save first means the next click is an attempt to switch
    // it on.
    ASSERT_TRUE(saved([](const AppSettings &s) { return !s.startAtLogin; }));
    // From now on the fake refuses registration with this text. The pane shows it after the
    // "Failed to update launch at login: " prefix.
    h.loginItems->failure = "Permission denied";
    launch->click();
    ASSERT_TRUE(waitUntil([&] { return !h.model->statusMessage().empty(); }));
    // After the refusal the toggle goes back to unchecked, again asynchronously.
    ASSERT_TRUE(waitUntil([&] { return !launch->isChecked(); }));
    auto *status = h.find<QLabel>(QStringLiteral("settingsStatusMessage"));
    EXPECT_TRUE(status->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("Failed to update launch at login: Permission denied"));

    // Where updates are only reported the switch is disabled, with the reason.
    QCheckBox *automatic = toggle("autoInstallUpdatesToggle");
    // The harness's default install support is notFromPackage, as the notice text below shows, so
    // the switch cannot be used.
    EXPECT_FALSE(automatic->isEnabled());
    auto *why = h.find<QLabel>(QStringLiteral("autoInstallUpdatesUnavailableNotice"));
    EXPECT_TRUE(why->isVisible());
    // The expected text comes from the pane's own static function, so the wording is kept in one
    // place. The next check pins one phrase of it.
    EXPECT_EQ(why->text(), GeneralSettingsPane::automaticUpdatesText(UpdateInstallSupport::notFromPackage));
    EXPECT_TRUE(why->text().contains(QStringLiteral("not installed from its package")));

    auto *lastChecked = h.find<QLabel>(QStringLiteral("lastUpdateCheckValue"));
    EXPECT_EQ(lastChecked->text(), QStringLiteral("Never"));
    // A nonzero last-check time on the fake updater, so the label can leave "Never" after a press.
    h.updates->lastCheck = 1'800'000'000.0;
    auto *check = h.find<QPushButton>(QStringLiteral("checkForUpdatesButton"));
    check->click();
    check->click();
    // updateChecks counts the requests forwarded to the updater: two presses give 2, and the
    // button stays usable between them.
    EXPECT_EQ(h.updateChecks, 2) << "each press asks again";
    EXPECT_TRUE(check->isEnabled());
    EXPECT_NE(lastChecked->text(), QStringLiteral("Never"));
}

// Where updates are only reported, or where polkit lets this account install nothing, a switch
// stored on reads off while it is disabled, and the stored choice stays.
TEST_F(AppSettingsPanesTest, GeneralDisabledUpdatesSwitchReadsOffAndKeepsTheStoredChoice)
{
    // The stored choice is on before the pane is built, so the test shows that a disabled switch
    // reads off without changing it.
    h.updates->automaticDownloads = true;   // chosen where updates were installed
    open(SettingsTab::general);
    // The model keeps reporting the stored value while the switch shows unchecked.
    ASSERT_TRUE(h.model->automaticallyInstallUpdates());
    QCheckBox *automatic = toggle("autoInstallUpdatesToggle");
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_FALSE(automatic->isChecked());

    // The second open builds the General pane under installs-but-not-allowed. The toggle is looked
    // up again after reopening.
    h.installSupport = UpdateInstallSupport::installs;
    h.installAuthorization = UpdateInstallAuthorization::notAllowed;
    open(SettingsTab::general);
    automatic = toggle("autoInstallUpdatesToggle");
    EXPECT_FALSE(automatic->isEnabled()) << "polkit says no";
    EXPECT_FALSE(automatic->isChecked());
    EXPECT_EQ(h.find<QLabel>(QStringLiteral("autoInstallUpdatesUnavailableNotice"))->text(),
              GeneralSettingsPane::automaticUpdatesText(UpdateInstallSupport::installs,
                                                       UpdateInstallAuthorization::notAllowed));
    // Neither the updater nor the model had the choice written over by the disabled switch.
    EXPECT_TRUE(h.updates->automaticDownloads) << "the stored choice is kept";
    EXPECT_TRUE(h.model->automaticallyInstallUpdates());
}

// Where updates are installed the switch is live: it reaches the updater at once. The note under
// it says what happens on this computer, by what PackageKit answers for an install.
TEST_F(AppSettingsPanesTest, GeneralAutomaticUpdatesSwitchWhereUpdatesInstall)
{
    // The expected note for each authorization answer when updates install. Each one is checked
    // through the static text function. The withPassword entry is then reused for the live pane.
    const std::pair<UpdateInstallAuthorization, QString> notes[] = {
        {UpdateInstallAuthorization::withoutPassword,
         QStringLiteral("Updates come from the Quillby repository, which the system checks, and are installed without "
                        "a password when you quit Quillby, when the screen sleeps, when the computer sleeps (where the "
                        "system lets it wait for the install), or when you choose \u201cUpdate available\u201d in the "
                        "Quillby menu.")},
        {UpdateInstallAuthorization::withPassword,
         QStringLiteral("Updates come from the Quillby repository, which the system checks, and are installed when "
                        "you choose \u201cUpdate available\u201d in the Quillby menu, which asks for the administrator "
                        "password.")},
        {UpdateInstallAuthorization::notAllowed,
         QStringLiteral("This account may not install software, so Quillby does not download updates: it tells "
                        "you when a new version is out, with its download page, where an administrator can get it.")},
        {UpdateInstallAuthorization::unknown,
         QStringLiteral("Updates come from the Quillby repository, which the system checks, and are installed when "
                        "you choose \u201cUpdate available\u201d in the Quillby menu, which may ask for the "
                        "administrator password.")},
    };
    // SCOPED_TRACE labels any failure in this loop with the note being compared.
    for (const auto &[authorization, note] : notes) {
        SCOPED_TRACE(note.toStdString());
        EXPECT_EQ(GeneralSettingsPane::automaticUpdatesText(UpdateInstallSupport::installs, authorization), note);
    }
    h.installSupport = UpdateInstallSupport::installs;
    h.installAuthorization = UpdateInstallAuthorization::withPassword;
    open(SettingsTab::general);
    QCheckBox *automatic = toggle("autoInstallUpdatesToggle");
    EXPECT_TRUE(automatic->isEnabled());
    // The same note is also the switch's accessible description, so a screen reader gives the
    // reason with the control.
    EXPECT_EQ(h.find<QLabel>(QStringLiteral("autoInstallUpdatesUnavailableNotice"))->text(), notes[1].second);
    EXPECT_EQ(automatic->accessibleDescription(), notes[1].second);
    // Clicking writes the updater's automaticDownloads at once, with no wait for a configuration
    // save.
    automatic->click();
    EXPECT_TRUE(h.updates->automaticDownloads);
    EXPECT_TRUE(automatic->isChecked());
    automatic->click();
    EXPECT_FALSE(h.updates->automaticDownloads);
}

// Opened while Quillby still finds out whether updates install here, the pane says so, and says
// what was found as soon as the answer comes.
TEST_F(AppSettingsPanesTest, GeneralUpdatesNoteFollowsTheAnswerWhenItComes)
{
    // The pane opens while the answer is still pending, so it shows the checking note and a
    // disabled switch.
    h.installSupport = UpdateInstallSupport::checking;
    open(SettingsTab::general);
    QCheckBox *automatic = toggle("autoInstallUpdatesToggle");
    auto *note = h.find<QLabel>(QStringLiteral("autoInstallUpdatesUnavailableNotice"));
    EXPECT_EQ(note->text(), GeneralSettingsPane::automaticUpdatesText(UpdateInstallSupport::checking));
    EXPECT_FALSE(automatic->isEnabled());

    h.installSupport = UpdateInstallSupport::installs;
    h.installAuthorization = UpdateInstallAuthorization::withoutPassword;
    // Tells the pane the answer has arrived. The pane re-reads it in place, without being
    // reopened.
    h.installSupportChanged();
    EXPECT_EQ(note->text(), GeneralSettingsPane::automaticUpdatesText(UpdateInstallSupport::installs,
                                                                      UpdateInstallAuthorization::withoutPassword));
    EXPECT_TRUE(automatic->isEnabled());
}

// In a German locale the threshold rows read "3,9 mmol/L", as every other number does there.
TEST_F(AppSettingsPanesTest, ThresholdRowsWriteTheirNumbersInTheComputersLocale)
{
    // The default locale is process-wide, so it is kept here and restored at the end for the tests
    // that follow.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    open(SettingsTab::glucose);
    ASSERT_TRUE(SettingsWindowHarness::choose(combo("measurementUnitPicker"), QStringLiteral("mmol/L")));
    QComboBox *low = combo("lowThresholdPicker");
    QComboBox *high = combo("highThresholdPicker");
    // Row 3 of the low picker and the last row of the high picker, written with the German decimal
    // comma.
    EXPECT_EQ(low->itemText(3), QStringLiteral("3,9 mmol/L"));
    EXPECT_EQ(high->itemText(high->count() - 1), QStringLiteral("20,0 mmol/L"));
    for (QComboBox *picker : {low, high}) {
        for (int row = 0; row < picker->count(); ++row) {
            // No row may contain a period, so every value uses the locale's separator and none is
            // formatted by hand.
            EXPECT_FALSE(picker->itemText(row).contains(QLatin1Char('.'))) << qPrintable(picker->itemText(row));
        }
    }
    QLocale::setDefault(saved);
}

// Unit, threshold and graph pickers start at their defaults. Switching the unit rebuilds the
// threshold rows and converts the selection. The model drives the pickers back.
TEST_F(AppSettingsPanesTest, GlucoseUnitThresholdsAndGraphWindow)
{
    open(SettingsTab::glucose);
    QComboBox *unit = combo("measurementUnitPicker");
    QComboBox *low = combo("lowThresholdPicker");
    QComboBox *high = combo("highThresholdPicker");
    QComboBox *graph = combo("graphTimeWindowPicker");
    EXPECT_EQ(unit->currentText(), QStringLiteral("mg/dL"));
    // In mg/dL the pickers offer 26 low rows and 253 high rows; the defaults are 72 and 270.
    EXPECT_EQ(low->count(), 26);
    EXPECT_EQ(high->count(), 253);
    EXPECT_EQ(low->currentText(), QStringLiteral("72 mg/dL"));
    EXPECT_EQ(high->currentText(), QStringLiteral("270 mg/dL"));
    EXPECT_EQ(graph->currentText(), QStringLiteral("6 hours"));
    EXPECT_EQ(low->accessibleName(), QStringLiteral("Low glucose threshold"));
    EXPECT_EQ(graph->accessibleDescription(),
              QStringLiteral("Set how many hours of glucose history to display in the graph"));

    // A low threshold of 80 mg/dL moves to 79 (4.4 mmol/L) when the unit changes.
    ASSERT_TRUE(SettingsWindowHarness::choose(low, QStringLiteral("80 mg/dL")));
    ASSERT_TRUE(SettingsWindowHarness::choose(unit, QStringLiteral("mmol/L")));
    // After the switch to mmol/L the same pickers hold 15 and 141 rows.
    EXPECT_EQ(low->count(), 15);
    EXPECT_EQ(high->count(), 141);
    EXPECT_EQ(low->currentText(), QStringLiteral("4.4 mmol/L"));
    EXPECT_EQ(high->currentText(), QStringLiteral("15.0 mmol/L"));
    // Thresholds stay stored in mg/dL whatever the unit shown, so 4.4 mmol/L on screen is 79 in
    // the model.
    EXPECT_EQ(h.model->lowGlucoseThreshold(), 79);
    ASSERT_TRUE(saved([](const AppSettings &s) { return s.measurementUnit == "mmol/L" && s.lowGlucoseThreshold == 79; }));

    // Choosing the row already selected writes nothing.
    const int revision = h.model->appSettingsRevision();
    ASSERT_TRUE(SettingsWindowHarness::choose(low, QStringLiteral("4.4 mmol/L")));
    ASSERT_TRUE(SettingsWindowHarness::choose(graph, QStringLiteral("6 hours")));
    EXPECT_EQ(h.model->appSettingsRevision(), revision);

    ASSERT_TRUE(SettingsWindowHarness::choose(high, QStringLiteral("10.0 mmol/L")));
    ASSERT_TRUE(SettingsWindowHarness::choose(graph, QStringLiteral("24 hours")));
    // Two real changes give exactly two writes.
    EXPECT_EQ(h.model->appSettingsRevision(), revision + 2);
    // The 10.0 mmol/L row is stored as 180, since thresholds are kept in mg/dL.
    ASSERT_TRUE(saved([](const AppSettings &s) { return s.highGlucoseThreshold == 180 && s.graphTimeWindowHours == 24; }));

    // The model drives the pickers: an off-grid value selects no row.
    h.model->setHighGlucoseThreshold(400);
    // 400 matches no row of the high picker, so it selects nothing rather than the nearest row.
    EXPECT_EQ(high->currentIndex(), -1);
    h.model->setGraphTimeWindowHours(3);
    // 3 is one of the graph rows, so the picker selects it.
    EXPECT_EQ(graph->currentText(), QStringLiteral("3 hours"));

    // The provider note follows the provider.
    QWidget *notice = h.find(QStringLiteral("directToWatchGraphHistoryNotice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->accessibleName(),
              QString::fromStdString(describeProvider(GlucoseProvider::dexcom).graphHistoryNote));
    h.model->setProvider(GlucoseProvider::libreLinkUp);
    // After the switch to LibreLinkUp that named widget is gone, and the Libre note is found by
    // its accessible name instead.
    EXPECT_EQ(h.find(QStringLiteral("directToWatchGraphHistoryNotice")), nullptr);
    EXPECT_NE(h.findByAccessibleName(
                  QString::fromStdString(describeProvider(GlucoseProvider::libreLinkUp).graphHistoryNote)),
              nullptr);
}

// Each alert toggle writes its model field once and follows the model back. The repeat picker
// writes even a repeated choice. The master switch hides and restores the sections, and turning it
// on asks for notification permission.
TEST_F(AppSettingsPanesTest, AlertsTogglesPickerAndSectionsFollowTheModel)
{
    open(SettingsTab::alerts);
    QCheckBox *master = toggle("alertsEnabledToggle");
    ASSERT_TRUE(master->isChecked());

    // Each row pairs a toggle's object name with the model's getter and setter, called through
    // member-function pointers.
    const struct {
        const char *name;
        bool (SettingsViewModel::*get)() const;
        void (SettingsViewModel::*set)(bool);
    } toggles[] = {
        {"alertOnLowThresholdToggle", &SettingsViewModel::alertOnLowThreshold, &SettingsViewModel::setAlertOnLowThreshold},
        {"alertOnHighThresholdToggle", &SettingsViewModel::alertOnHighThreshold, &SettingsViewModel::setAlertOnHighThreshold},
        {"alertOnRapidFallToggle", &SettingsViewModel::alertOnRapidFall, &SettingsViewModel::setAlertOnRapidFall},
        {"alertOnRapidRiseToggle", &SettingsViewModel::alertOnRapidRise, &SettingsViewModel::setAlertOnRapidRise},
        {"quietHoursEnabledToggle", &SettingsViewModel::quietHoursEnabled, &SettingsViewModel::setQuietHoursEnabled},
    };
    for (const auto &t : toggles) {
        SCOPED_TRACE(t.name);
        QCheckBox *box = toggle(t.name);
        ASSERT_NE(box, nullptr);
        // The value before the click is read through the getter pointer on the model's raw
        // pointer.
        const bool before = (h.model.get()->*t.get)();
        const int revision = h.model->appSettingsRevision();
        box->click();
        EXPECT_EQ((h.model.get()->*t.get)(), !before);
        // A single click is exactly one write.
        EXPECT_EQ(h.model->appSettingsRevision(), revision + 1);
        (h.model.get()->*t.set)(before);
        EXPECT_EQ(box->isChecked(), before);
    }

    // The snooze toggles carry no identifier; they are the three of the snooze section.
    QCheckBox *snoozeHigh = nullptr;
    for (QCheckBox *box : h.view->findChildren<QCheckBox *>()) {
        if (box->text() == QStringLiteral("Snooze high alerts")) {
            snoozeHigh = box;
        }
    }
    ASSERT_NE(snoozeHigh, nullptr);
    snoozeHigh->click();
    // Snooze of high alerts starts on, so one click turns it off.
    EXPECT_FALSE(h.model->snoozeHighAlerts());

    QComboBox *repeat = combo("lowAlertRepeatPicker");
    ASSERT_TRUE(SettingsWindowHarness::choose(repeat, QStringLiteral("Every 15 minutes")));
    EXPECT_EQ(h.model->lowAlertRepeatMinutes(), 15);
    // Unlike the glucose pickers, this picker writes even when the chosen row is already selected.
    const int revision = h.model->appSettingsRevision();
    ASSERT_TRUE(SettingsWindowHarness::choose(repeat, QStringLiteral("Every 15 minutes")));
    EXPECT_EQ(h.model->appSettingsRevision(), revision + 1) << "a repeated write still counts";
    ASSERT_TRUE(saved([](const AppSettings &s) { return s.lowAlertRepeatMinutes == 15 && !s.snoozeHighAlerts; }));
    // 7 is not one of the repeat rows (0, 5, 15, 30, 60), so the picker selects none and the model
    // keeps 7.
    h.model->setLowAlertRepeatMinutes(7);
    EXPECT_EQ(repeat->currentIndex(), -1) << "an unknown interval shows no row and stays";
    EXPECT_EQ(h.model->lowAlertRepeatMinutes(), 7);

    // Switching alerts off removes the four sections; on brings them back as they were.
    auto *types = h.find<QCheckBox>(QStringLiteral("alertOnLowThresholdToggle"));
    auto *test = h.find(QStringLiteral("sendTestAlertButton"));
    master->click();
    EXPECT_FALSE(h.model->alertsEnabled());
    EXPECT_FALSE(types->isVisible());
    EXPECT_FALSE(test->isVisible());
    master->click();
    EXPECT_TRUE(types->isVisible());
    EXPECT_TRUE(test->isVisible());
    // The sections come back as they were: the interval of 7 still shows no row.
    EXPECT_EQ(repeat->currentIndex(), -1);
    // The fake counts permission requests, and switching alerts back on must produce exactly one.
    ASSERT_TRUE(waitUntil([&] { return h.alerts->authorizationRequests == 1; })) << "switching on asks for permission";
}

// Quiet-hour times are stored only when they parse. An invalid entry is dropped with a spoken
// message under the field. The model's values are clamped for display and kept when quiet hours
// are switched off.
TEST_F(AppSettingsPanesTest, QuietHoursStoreOnlyValidTimes)
{
    open(SettingsTab::alerts);
    auto *start = h.find<QuietHoursTimeInputField>(QStringLiteral("quietHoursStartPicker"));
    auto *end = h.find<QuietHoursTimeInputField>(QStringLiteral("quietHoursEndPicker"));
    auto *allowLow = toggle("allowLowAlertsDuringQuietHoursToggle");
    EXPECT_FALSE(start->isVisible());
    toggle("quietHoursEnabledToggle")->click();
    ASSERT_TRUE(start->isVisible() && end->isVisible() && allowLow->isVisible());
    EXPECT_EQ(start->accessibleName(), QStringLiteral("Quiet hours start"));
    EXPECT_EQ(end->accessibleName(), QStringLiteral("Quiet hours end"));
    // A fixed 24-hour style makes the field text independent of the machine's time format.
    start->setTimeStyle(TimeOfDayStyle::twentyFourHour());
    end->setTimeStyle(TimeOfDayStyle::twentyFourHour());
    // The defaults are 22:00 for the start and 07:00 for the end.
    EXPECT_EQ(start->text(), QStringLiteral("22:00"));
    EXPECT_EQ(end->text(), QStringLiteral("07:00"));

    auto *pane = qobject_cast<AlertsSettingsPane *>(h.find(QStringLiteral("alertsSettingsPane")));
    EXPECT_EQ(h.find<QLabel>(QStringLiteral("quietHoursStartProblemText"))->text(), QString());
    bool snoozeFooter = false;
    for (const QLabel *label : pane->findChildren<QLabel *>()) {
        // The snooze footer must be present, and no label in the pane may mention a status bar.
        snoozeFooter |= label->text() == QStringLiteral("Snooze actions in the Quillby menu only silence the alert "
                                                          "categories selected above.");
        EXPECT_FALSE(label->text().contains(QLatin1String("status bar"), Qt::CaseInsensitive)) << label->text().toStdString();
    }
    EXPECT_TRUE(snoozeFooter);
    start->setFocus();
    ASSERT_TRUE(waitUntil([&] { return start->hasFocus(); }));
    // The pane tracks which quiet-hours field holds the focus: here the start.
    EXPECT_EQ(pane->focusedQuietHoursField(), AlertsSettingsPane::QuietHoursField::start);

    // A valid time goes to the model at once and is saved.
    start->selectAll();
    QTest::keyClicks(start, QStringLiteral("22:30"));
    // Times are stored as minutes since midnight: 22 × 60 + 30 = 1350.
    EXPECT_EQ(h.model->quietHoursStartMinutes(), 1350);
    ASSERT_TRUE(saved([](const AppSettings &s) { return s.quietHoursEnabled && s.quietHoursStartMinutes == 1350; }));

    // An invalid time reaches no model; Return ends the editing, the field shows the stored
    // time again and a line under it says, and speaks, what was not saved.
    const int revision = h.model->appSettingsRevision();
    auto *problem = h.find<QLabel>(QStringLiteral("quietHoursStartProblemText"));
    EXPECT_FALSE(problem->isVisible());
    start->selectAll();
    // 29:75 is no time, since the hour is over 23 and the minute over 59.
    QTest::keyClicks(start, QStringLiteral("29:75"));
    QTest::keyClick(start, Qt::Key_Return);
    // Editing has ended for good: after the loop has turned the field still has no focus, and a
    // digit typed into the window reaches no field.
    processQueuedEvents();
    EXPECT_FALSE(start->hasFocus());
    EXPECT_EQ(pane->focusedQuietHoursField(), std::nullopt);
    EXPECT_EQ(start->text(), QStringLiteral("22:30"));
    // The key goes to the window, not the field, so it reaches whatever holds the focus; here it
    // must be nothing that edits the time.
    QTest::keyClick(start->window()->windowHandle(), Qt::Key_9);
    processQueuedEvents();
    EXPECT_EQ(start->text(), QStringLiteral("22:30"));
    EXPECT_FALSE(start->hasFocus());
    EXPECT_EQ(h.model->quietHoursStartMinutes(), 1350);
    // The revision is unchanged, so the invalid text was never written.
    EXPECT_EQ(h.model->appSettingsRevision(), revision);
    EXPECT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text(), QStringLiteral("\u201C29:75\u201D was not saved: type a time such as 22:00."));
    EXPECT_EQ(start->accessibleDescription(), problem->text());
    // The problem line is also the latest announcement.
    EXPECT_EQ(h.announcer.announcements.value(h.announcer.announcements.size() - 1), problem->text());
    EXPECT_FALSE(h.find<QLabel>(QStringLiteral("quietHoursEndProblemText"))->isVisible());
    // The next time taken clears it.
    start->setFocus();
    ASSERT_TRUE(waitUntil([&] { return start->hasFocus(); }));
    start->selectAll();
    // "2230" without a colon is taken as 22:30. The model already holds 1350, so nothing changes,
    // but the problem line clears.
    QTest::keyClicks(start, QStringLiteral("2230"));
    EXPECT_EQ(h.model->quietHoursStartMinutes(), 1350);
    EXPECT_FALSE(problem->isVisible());
    EXPECT_TRUE(start->accessibleDescription().isEmpty());

    // Focus moving from Start to End leaves End as the focused field.
    start->setFocus();
    ASSERT_TRUE(waitUntil([&] { return start->hasFocus(); }));
    end->setFocus();
    ASSERT_TRUE(waitUntil([&] { return end->hasFocus(); }));
    EXPECT_EQ(pane->focusedQuietHoursField(), AlertsSettingsPane::QuietHoursField::end);
    // Up on the minute of 07:00 gives 07:01, which is 7 × 60 + 1 = 421.
    QTest::keyClick(end, Qt::Key_Up);   // the cursor sits at the end: the minute
    EXPECT_EQ(h.model->quietHoursEndMinutes(), 421);

    // The model drives the fields: an out-of-range value shows clamped, and switching quiet
    // hours off keeps the stored times.
    h.model->setQuietHoursEndMinutes(5000);
    EXPECT_EQ(end->text(), QStringLiteral("23:59"));
    // Switching quiet hours off hides the fields but leaves the stored start of 1350.
    toggle("quietHoursEnabledToggle")->click();
    EXPECT_FALSE(start->isVisible());
    EXPECT_EQ(h.model->quietHoursStartMinutes(), 1350);
}

// The fake reports notifications denied before the pane opens, so the Check again banner shows
// from the start and the test button is hidden.
TEST_F(AppSettingsPanesTest, NotificationsBannerAndTestAlert)
{
    h.alerts->state = GlucoseAlertAuthorizationState::denied;
    open(SettingsTab::alerts);
    ASSERT_TRUE(waitUntil([&] { return h.model->notificationPermissionDenied(); }));
    auto *checkAgain = h.find<QPushButton>(QStringLiteral("checkNotificationsAgainButton"));
    auto *test = h.find<QPushButton>(QStringLiteral("sendTestAlertButton"));
    ASSERT_NE(checkAgain, nullptr);
    EXPECT_TRUE(checkAgain->isVisible());
    EXPECT_EQ(checkAgain->text(), QStringLiteral("Check again"));
    EXPECT_FALSE(test->isVisible());
    bool linuxWording = false;
    for (QLabel *label : h.view->findChildren<QLabel *>()) {
        // The banner must show the hint text constant from the notification header.
        linuxWording |= label->isVisible() && label->text() == QString::fromUtf8(kEnableNotificationsHint);
    }
    EXPECT_TRUE(linuxWording);

    // Still no notification service: the banner stays and says so.
    h.announcer.announcements.clear();
    checkAgain->setFocus();
    checkAgain->click();
    // Check again is answered asynchronously, so the test waits for its announcement.
    ASSERT_TRUE(waitUntil([&] { return !h.announcer.announcements.empty(); }));
    EXPECT_EQ(h.announcer.announcements.back(), QStringLiteral("Notifications are disabled for Quillby."));
    EXPECT_TRUE(checkAgain->isVisible());

    // A notification service started meanwhile: asking again brings the test button, with the focus.
    h.alerts->state = GlucoseAlertAuthorizationState::authorized;
    checkAgain->click();
    ASSERT_TRUE(waitUntil([&] { return test->isVisible(); }));
    // The focus moves to the test button as the banner it was on disappears.
    EXPECT_TRUE(test->hasFocus());
    EXPECT_FALSE(checkAgain->isVisible());
    EXPECT_EQ(test->text(), QStringLiteral("Send test alert"));

    test->click();
    // While a test alert is sending, the button is disabled, has no text, and is renamed for
    // screen readers.
    EXPECT_FALSE(test->isEnabled());
    EXPECT_EQ(test->accessibleName(), QStringLiteral("Sending test alert"));
    EXPECT_EQ(test->text(), QString());
    ASSERT_TRUE(waitUntil([&] { return test->isEnabled(); }));
    auto *status = h.find<QLabel>(QStringLiteral("testAlertStatusText"));
    EXPECT_EQ(status->text(), QStringLiteral("Test alert sent."));
    // The fake recorded one delivered notification, with this title.
    ASSERT_EQ(h.alerts->sent.size(), 1u);
    EXPECT_EQ(h.alerts->sent[0].title, "Quillby test alert");

    // The same outcome twice is spoken twice.
    test->click();
    ASSERT_TRUE(waitUntil([&] { return test->isEnabled(); }));
    // A second identical outcome is announced again rather than skipped as a repeat.
    EXPECT_EQ(h.announcer.announcements.count(QStringLiteral("Test alert sent.")), 2);

    // From here on the fake fails to send, and the status line reports the failure.
    h.alerts->failSending = true;
    test->click();
    ASSERT_TRUE(waitUntil([&] { return test->isEnabled(); }));
    EXPECT_EQ(status->text(), QStringLiteral("Test alert could not be sent."));
}

// The version shown comes from the fake updater, and it is read again each time the About pane is
// shown. The buttons and links open pages on the site the window was given. Feedback is counted
// separately.
TEST_F(AppSettingsPanesTest, AboutShowsTheVersionAndOpensTheSupportPages)
{
    open(SettingsTab::about);
    EXPECT_EQ(h.find<QLabel>(QStringLiteral("currentVersionValue"))->text(), QStringLiteral("1.4.2 (142)"));
    h.find<QPushButton>(QStringLiteral("gettingStartedButton"))->click();
    h.find<QPushButton>(QStringLiteral("gettingStartedButton"))->click();
    h.find<QPushButton>(QStringLiteral("viewChangelogButton"))->click();
    h.find<QPushButton>(QStringLiteral("submitFeedbackButton"))->click();
    // Two Getting started presses and one changelog press give three URLs. Submit feedback goes to
    // feedbackRequests instead.
    ASSERT_EQ(h.openedURLs.size(), 3u);
    EXPECT_EQ(h.openedURLs[0].path(), QStringLiteral("/"));
    EXPECT_EQ(h.openedURLs[0].fragment(), QStringLiteral("getting-started"));
    EXPECT_EQ(h.openedURLs[1], h.openedURLs[0]);
    EXPECT_EQ(h.openedURLs[2].path(), QStringLiteral("/changelog"));
    EXPECT_EQ(h.feedbackRequests, 1);

    // The two links open the privacy policy and the terms.
    QStringList links;
    for (QLabel *label : h.view->findChildren<QLabel *>()) {
        if (label->textFormat() == Qt::RichText && label->isVisible()) {
            links << label->accessibleName();
            const QString text = label->text();
            // Takes the text between the first two double quotes of the rich-text label, which is
            // the anchor's href target. It then emits linkActivated with it, as a click on the
            // link would.
            const qsizetype start = text.indexOf(QLatin1Char('"')) + 1;
            emit label->linkActivated(text.mid(start, text.indexOf(QLatin1Char('"'), start) - start));
        }
    }
    // The two visible rich-text labels come in this order: privacy, then terms.
    EXPECT_EQ(links, (QStringList{QStringLiteral("Read privacy policy"), QStringLiteral("Read terms of use")}));
    ASSERT_EQ(h.openedURLs.size(), 5u);
    EXPECT_EQ(h.openedURLs[3].path(), QStringLiteral("/privacy"));
    EXPECT_EQ(h.openedURLs[4].path(), QStringLiteral("/terms"));
    // Every page is on the web site the window was given.
    for (const QUrl &url : h.openedURLs) {
        // Every opened page must be on the host the window was configured with.
        EXPECT_EQ(url.host(), QStringLiteral("quillby.test")) << url.toString().toStdString();
    }

    // Showing the pane reads the version again.
    h.updates->version = QStringLiteral("1.5.0 (150)");
    h.navigation->setSelection(SettingsTab::general);
    h.navigation->setSelection(SettingsTab::about);
    EXPECT_EQ(h.find<QLabel>(QStringLiteral("currentVersionValue"))->text(), QStringLiteral("1.5.0 (150)"));
}

// The rows of the pickers of settings whose allowed values have an owner: each row's text and
// value, in order, as people read them.
TEST(SettingsPickerRows, NameEachAllowedValue)
{
    using Rows = std::vector<std::pair<QString, int>>;
    // The rows come from static functions, so they are checked without building a window.
    EXPECT_EQ(GlucoseSettingsPane::graphWindowRows(),
              (Rows{{"1 hour", 1}, {"3 hours", 3}, {"6 hours", 6}, {"12 hours", 12}, {"24 hours", 24}}));
    EXPECT_EQ(AlertsSettingsPane::repeatRows(), (Rows{{"Never", 0},
                                                      {"Every 5 minutes", 5},
                                                      {"Every 15 minutes", 15},
                                                      {"Every 30 minutes", 30},
                                                      {"Every hour", 60}}));
}

} // namespace
} // namespace quillby::test
