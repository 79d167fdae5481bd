// The Insights pane over a real history coordinator and store in a temporary folder: turning
// saving on through the consent sheet and off at once, the retention confirmation, deleting
// everything, and the error section.

#include "SettingsWindowTestSupport.h"
#include "insights/InsightsCollectionProgress.h"

#include "history/GlucoseHistoryStore.h"
#include "history/LocalGlucoseHistoryFileAccess.h"
#include "insights_window/HistoryEnableDisclosureView.h"
#include "settings_window/InsightsSettingsPane.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <atomic>
#include <cerrno>
#include <filesystem>

namespace quillby::test {
namespace {

class InsightsSettingsPaneTest : public ::testing::Test {
protected:
    // Declared before root, because members are initialized in declaration order and root's
    // initializer reads h.directory.
    SettingsWindowHarness h;
    // The store's folder sits inside the harness's temporary directory, so each test starts with
    // no saved history.
    std::filesystem::path root = std::filesystem::path(h.directory.path().toStdString()) / "History";
    // One fake keyring is shared by the first key store and by every store the factory below
    // makes, so keys written through either are found in the same place.
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();

    // Accepts the terms, stores a signed-in Dexcom configuration when asked, builds the services
    // over a history store rooted at root, then opens the window on the Insights tab. A null files
    // argument is passed on to the store as it is; the disk-full test passes its own file access
    // here.
    void open(bool signedIn, std::shared_ptr<GlucoseHistoryFileAccess> files = nullptr)
    {
        h.acceptTerms();
        if (signedIn) {
            AppConfiguration configuration;
            configuration.account = SettingsWindowHarness::dexcomAccount();
            configuration.app = AppSettings::defaults();
            h.storeConfiguration(configuration);
        }
        // A copy of the shared pointer for the lambda to capture by value, so the factory holds
        // its own reference to the keyring.
        auto keys = keyring;
        h.buildServices(std::make_shared<GlucoseHistoryStore>(
            root,
            std::make_shared<FakeKeychainItemStore>(QStringLiteral("Quillby.history"),
                                                    QStringLiteral("encryption-key-v1"), keyring),
            [keys](const std::string &digest) -> std::unique_ptr<KeychainItemStoring> {
                return std::make_unique<FakeKeychainItemStore>(
                    QStringLiteral("Quillby.history"), QString::fromStdString("encryption-key-v2-" + digest), keys);
            },
            &insightsMinimumDatasetReached, std::move(files)));
        h.build(SettingsTab::insights);
        ASSERT_TRUE(h.waitForLoad());
        // Only a signed-in pane gets a snapshot to wait for; the signed-out test reads the pane as
        // soon as the window has loaded.
        if (signedIn) {
            ASSERT_TRUE(waitUntil([&] { return h.history->snapshot().has_value() && !h.history->isBusy(); }));
        }
    }

    // These lookups go by object name, so renaming a widget in the pane breaks every test that
    // uses them.
    QCheckBox *saving() { return h.find<QCheckBox>(QStringLiteral("saveGlucoseHistoryToggle")); }
    QComboBox *retention() { return h.find<QComboBox>(QStringLiteral("historyRetentionPicker")); }
    QPushButton *deleteAll() { return h.find<QPushButton>(QStringLiteral("deleteSavedHistoryButton")); }
    QLabel *count() { return h.find<QLabel>(QStringLiteral("savedReadingsValue")); }
    // Both parts are needed: a snapshot can exist while an operation is still running, so tests
    // wait on this before reading the coordinator's state.
    bool idle() { return !h.history->isBusy() && h.history->snapshot().has_value(); }

    // Sends n readings through the same token-guarded path that collection uses. The wait compares
    // the total number of readings with n, so the store must hold none beforehand; otherwise the
    // wait times out.
    void saveReadings(int n)
    {
        // The token is taken for the signed-in Dexcom account's scope. With no token (for example,
        // when signed out) the assertion stops the helper before anything is enqueued.
        const auto scope = HistoryCoordinator::accountScope(SettingsWindowHarness::dexcomAccount());
        const auto token = h.history->collectionToken(scope);
        ASSERT_TRUE(token);
        GlucoseReadings readings;
        const Date now = SystemClock().now();
        for (int i = 0; i < n; ++i) {
            // Values cycle from 100 to 199. Times are spaced 60.0 apart, with the oldest first.
            // For n = 3: i = 0 gives 100 at now - 180, i = 1 gives 101 at now - 120, and i = 2
            // gives 102 at now - 60.
            readings.emplace_back(100 + i % 100, "Flat", now - 60.0 * (n - i));
        }
        h.history->enqueue(readings, now, *token);
        // Draining must have finished as well, so the count is read after the queue has been
        // written, not while a batch is still in flight.
        ASSERT_TRUE(waitUntil([&] { return !h.history->isDraining() && h.history->snapshot() &&
                                            h.history->snapshot()->readings.size() == static_cast<std::size_t>(n); }));
    }
};

// Signed out, the toggle and the retention picker are disabled, but the picker still shows its
// 90-day default. The count is hidden, and deleting stays available.
TEST_F(InsightsSettingsPaneTest, SignedOutLocksSavingButNotDeletion)
{
    open(false);
    EXPECT_FALSE(saving()->isEnabled());
    EXPECT_FALSE(saving()->isChecked());
    EXPECT_FALSE(retention()->isEnabled());
    EXPECT_EQ(retention()->currentText(), QStringLiteral("90 days"));
    EXPECT_FALSE(count()->isVisible());
    EXPECT_TRUE(deleteAll()->isEnabled());
    bool notice = false;
    // The notice is matched by its visible text among all labels in the window.
    for (QLabel *label : h.view->findChildren<QLabel *>()) {
        notice |= label->isVisible() &&
                  label->text() == QStringLiteral("Sign in to your glucose account to enable history saving.");
    }
    EXPECT_TRUE(notice);
    EXPECT_EQ(saving()->text(), QStringLiteral("Save glucose history on this computer"));
}

// The consent sheet opens with the keyboard on "Enable saving", not on the link in its text.
TEST_F(InsightsSettingsPaneTest, ConsentSheetStartsWithTheFocusOnEnable)
{
    open(true);
    saving()->click();
    auto *pane = h.find<InsightsSettingsPane>(QStringLiteral("insightsSettingsPane"));
    ASSERT_NE(pane->consentSheet(), nullptr);
    auto *enable = pane->consentSheet()->findChild<QPushButton *>(QStringLiteral("historyEnableSavingButton"));
    // Focus is polled rather than checked at once, because it reaches the button only after the
    // sheet has been shown.
    ASSERT_TRUE(waitUntil([&] { return pane->consentSheet()->focusWidget() == enable; }));
}

TEST_F(InsightsSettingsPaneTest, ConsentTurnsSavingOnAndTheToggleTurnsItOff)
{
    open(true);
    EXPECT_TRUE(saving()->isEnabled());
    EXPECT_FALSE(saving()->isChecked());
    EXPECT_TRUE(count()->isVisible());
    EXPECT_EQ(count()->text(), QStringLiteral("0"));

    // Switching on only opens the sheet; cancelling it leaves saving off.
    saving()->click();
    auto *pane = h.find<InsightsSettingsPane>(QStringLiteral("insightsSettingsPane"));
    ASSERT_NE(pane->consentSheet(), nullptr);
    // Window-modal, so the sheet blocks only the settings window it belongs to.
    EXPECT_EQ(pane->consentSheet()->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(saving()->isChecked());
    EXPECT_NE(qobject_cast<HistoryEnableDisclosureView *>(pane->consentSheet()), nullptr);
    pane->consentSheet()->findChild<QPushButton *>(QStringLiteral("historyEnableCancelButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return pane->consentSheet() == nullptr; }));
    // Checks the coordinator's snapshot, not just the checkbox, so a sheet that saved the setting
    // despite Cancel would fail here.
    EXPECT_FALSE(h.history->snapshot()->configuration.isEnabled);

    saving()->click();
    ASSERT_NE(pane->consentSheet(), nullptr);
    pane->consentSheet()->findChild<QPushButton *>(QStringLiteral("historyEnableSavingButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && h.history->snapshot()->configuration.isEnabled; }));
    EXPECT_TRUE(saving()->isChecked());

    saveReadings(1234);
    // The expected text is formatted by the same locale as the pane, so a group separator in 1234
    // matches.
    EXPECT_EQ(count()->text(), QLocale().toString(1234));

    // Off applies at once, with no question, and keeps the readings.
    saving()->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && !h.history->snapshot()->configuration.isEnabled; }));
    EXPECT_FALSE(saving()->isChecked());
    // Turning saving off keeps every one of the 1234 readings.
    EXPECT_EQ(h.history->snapshot()->readings.size(), 1234u);
    EXPECT_TRUE(count()->isVisible());
    EXPECT_EQ(pane->consentSheet(), nullptr);
}

// Driven from the keyboard or by an assistive technology's toggle action: once saving is on
// the focus is back on the toggle, not on the sidebar it fell to while the toggle waited
// disabled.
TEST_F(InsightsSettingsPaneTest, EnablingFromTheKeyboardKeepsTheFocusOnTheToggle)
{
    open(true);
    // The window must be active for setFocus and the sheet's own activation to hold real keyboard
    // focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(h.view.get()));
    auto *pane = h.find<InsightsSettingsPane>(QStringLiteral("insightsSettingsPane"));
    saving()->setFocus();
    // Goes through the accessibility toggle action instead of a mouse click, as a screen reader
    // would.
    QAccessible::queryAccessibleInterface(saving())->actionInterface()->doAction(
        QAccessibleActionInterface::toggleAction());
    ASSERT_NE(pane->consentSheet(), nullptr);
    EXPECT_FALSE(saving()->isChecked());
    QDialog *sheet = pane->consentSheet();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto *enable = sheet->findChild<QPushButton *>(QStringLiteral("historyEnableSavingButton"));
    // Return on the focused button confirms, just as a keyboard user would.
    QTest::keyClick(enable, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return idle() && h.history->snapshot()->configuration.isEnabled; }));
    EXPECT_TRUE(saving()->isChecked());
    // The focus has returned from the sheet to the toggle, not to wherever it went while the
    // toggle was disabled.
    EXPECT_EQ(h.view->focusWidget(), saving());
}

TEST_F(InsightsSettingsPaneTest, ShorterRetentionIsConfirmedLongerIsNot)
{
    open(true);
    auto *pane = h.find<InsightsSettingsPane>(QStringLiteral("insightsSettingsPane"));
    EXPECT_EQ(retention()->currentText(), QStringLiteral("90 days"));

    // choose returns false when the picker has no such entry, so a renamed option fails here
    // rather than later.
    ASSERT_TRUE(SettingsWindowHarness::choose(retention(), QStringLiteral("30 days")));
    QMessageBox *confirm = pane->retentionConfirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Keep only the latest 30 days?"));
    EXPECT_EQ(confirm->windowModality(), Qt::WindowModal);
    EXPECT_EQ(retention()->currentText(), QStringLiteral("90 days")) << "nothing changes before the answer";
    QPushButton *cancel = nullptr;
    // The Cancel button is found by its text, since no object name is looked up for it.
    for (QPushButton *button : confirm->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Cancel")) {
            cancel = button;
        }
    }
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    ASSERT_TRUE(waitUntil([&] { return pane->retentionConfirmation() == nullptr; }));
    EXPECT_EQ(retention()->currentText(), QStringLiteral("90 days"));
    // Cancelling leaves both the picker and the stored retention at 90 days.
    EXPECT_EQ(h.history->snapshot()->configuration.retentionDays, 90);

    ASSERT_TRUE(SettingsWindowHarness::choose(retention(), QStringLiteral("30 days")));
    ASSERT_NE(pane->retentionConfirmation(), nullptr);
    // Confirming with the dedicated button applies the shorter period.
    pane->retentionConfirmation()->findChild<QPushButton *>(QStringLiteral("keepThirtyDaysButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && h.history->snapshot()->configuration.retentionDays == 30; }));
    EXPECT_EQ(retention()->currentText(), QStringLiteral("30 days"));

    ASSERT_TRUE(SettingsWindowHarness::choose(retention(), QStringLiteral("90 days")));
    // Lengthening the retention applies directly, without asking.
    EXPECT_EQ(pane->retentionConfirmation(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return idle() && h.history->snapshot()->configuration.retentionDays == 90; }));
}

TEST_F(InsightsSettingsPaneTest, DeleteAllIsConfirmedAndErrorsOfferARetry)
{
    open(true);
    auto *pane = h.find<InsightsSettingsPane>(QStringLiteral("insightsSettingsPane"));
    saving()->click();
    pane->consentSheet()->findChild<QPushButton *>(QStringLiteral("historyEnableSavingButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && h.history->snapshot()->configuration.isEnabled; }));
    // Twelve readings give deletion something to remove.
    saveReadings(12);

    deleteAll()->click();
    QMessageBox *confirm = pane->deleteConfirmation();
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Delete all saved history?"));
    EXPECT_EQ(confirm->informativeText(), InsightsSettingsPane::deleteConfirmationMessage());
    confirm->findChild<QPushButton *>(QStringLiteral("confirmDeleteSavedHistoryButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && h.history->snapshot()->readings.empty(); }));
    // Deleting everything also turns saving off, not just clearing the readings.
    EXPECT_FALSE(h.history->snapshot()->configuration.isEnabled);
    EXPECT_EQ(count()->text(), QStringLiteral("0"));
    EXPECT_EQ(h.history->errorMessage(), std::nullopt);

    // A failed operation shows its text verbatim; "Try again" reloads and clears it.
    auto *errorText = h.find<QLabel>(QStringLiteral("historyErrorText"));
    EXPECT_FALSE(errorText->isVisible());
    // The message holds markup on purpose, so showing it as plain text can be checked.
    h.history->setErrorMessage(std::string("<i>Disk</i> unavailable"));
    EXPECT_TRUE(errorText->isVisible());
    EXPECT_EQ(errorText->text(), QStringLiteral("<i>Disk</i> unavailable"));
    // Plain text, so the tags appear literally and are never rendered.
    EXPECT_EQ(errorText->textFormat(), Qt::PlainText);
    h.find<QPushButton>(QStringLiteral("historyTryAgainButton"))->click();
    // Polled, because Try again clears the message only after the reload has finished.
    ASSERT_TRUE(waitUntil([&] { return !errorText->isVisible(); }));
}

// With the disk full, a batch that could not be saved is told on the page, and still when the
// page opens again (which refreshes the snapshot); the next batch that is written clears it.
TEST_F(InsightsSettingsPaneTest, AWriteFailureIsShownWheneverThePageOpensUntilAWriteSucceeds)
{
    // The flag is atomic because it is set by the test and read inside the store's write calls.
    auto full = std::make_shared<std::atomic<bool>>(false);
    PosixFileCalls calls = PosixFileCalls::system();
    // Wraps the system write. While full is set, it fails the way a full disk does, returning -1
    // with errno set to ENOSPC. Otherwise it forwards to the captured original.
    calls.write = [full, write = calls.write](int fd, const void *data, size_t size) -> ssize_t {
        if (*full) {
            errno = ENOSPC;
            return -1;
        }
        return write(fd, data, size);
    };
    // The store writes through these calls, so the flag controls every write it makes from here
    // on.
    open(true, std::make_shared<LocalGlucoseHistoryFileAccess>(calls));
    auto *pane = h.find<InsightsSettingsPane>(QStringLiteral("insightsSettingsPane"));
    saving()->click();
    pane->consentSheet()->findChild<QPushButton *>(QStringLiteral("historyEnableSavingButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && h.history->snapshot()->configuration.isEnabled; }));
    saveReadings(3);

    // The pane is expected to show the store's storage-failure text, not a message of its own.
    const QString failure = QString::fromUtf8(GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure));
    auto *errorText = h.find<QLabel>(QStringLiteral("historyErrorText"));
    *full = true;
    const auto scope = HistoryCoordinator::accountScope(SettingsWindowHarness::dexcomAccount());
    // One reading dated just before now; with the disk full, it must not be saved.
    h.history->enqueue({GlucoseReading(150, "Flat", SystemClock().now() - 1)}, SystemClock().now(),
                       *h.history->collectionToken(scope));
    ASSERT_TRUE(waitUntil([&] { return !h.history->isDraining() && errorText->isVisible(); }));
    EXPECT_EQ(errorText->text(), failure);

    for (const SettingsTab other : {SettingsTab::account, SettingsTab::alerts}) {
        // The revision is taken before switching, so the wait below sees the refresh caused by
        // returning to the page.
        const QUuid revision = h.history->graphRevision();
        h.clickTab(other);
        h.clickTab(SettingsTab::insights);
        ASSERT_TRUE(waitUntil([&] { return h.history->graphRevision() != revision && idle(); }));
        EXPECT_TRUE(errorText->isVisible());
        EXPECT_EQ(errorText->text(), failure);
        // Still 3: the failed batch added nothing, and reopening the page kept the error.
        EXPECT_EQ(count()->text(), QStringLiteral("3"));
    }

    *full = false;
    // Disk space is back, so this batch is written.
    h.history->enqueue({GlucoseReading(150, "Flat", SystemClock().now() - 1)}, SystemClock().now(),
                       *h.history->collectionToken(scope));
    ASSERT_TRUE(waitUntil([&] { return !h.history->isDraining() && !errorText->isVisible(); }));
    EXPECT_EQ(h.history->errorMessage(), std::nullopt);
    // The successful write clears the error and adds its one reading, bringing the count to 4.
    EXPECT_EQ(count()->text(), QStringLiteral("4"));
}

} // namespace
} // namespace quillby::test
