// The coordinator over the real store, on a temporary folder with an in-memory keyring.

#include "HistoryCoordinatorFixture.h"
#include "HistoryKeyringItems.h"
#include "insights/InsightsCollectionProgress.h"

#include "core/AppNotifications.h"
#include "core/ScopedLogger.h"
#include "history/GlucoseHistoryRecords.h"
#include "history/GlucoseHistoryStore.h"
#include "history/HistoryDigest.h"
#include "history/HistorySealing.h"
#include "history/LocalGlucoseHistoryFileAccess.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>

namespace quillby::test {
namespace {

// Each test gets a fresh temporary folder, and the members build on each other in declaration
// order: root needs temp, makeStore reads root and keyring, and the coordinator needs store,
// configurationManager and clock, so reordering these fields would use members before they are
// set.
class HistoryCoordinatorRealStoreTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    std::filesystem::path root = std::filesystem::path(temp.path().toStdString()) / "Quillby" / "History";
    // The keyring is shared, and restart() keeps it, so a rebuilt store finds the keys that
    // encrypted the files already in root.
    std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
    // One fake clock drives the configuration manager, the coordinator and its VirtualTimeSleeper,
    // so advancing it moves time for all of them at once.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(1'800'000'000.0);
    AppNotifications notifications;
    // The configuration manager is built once per test and is not rebuilt by restart(), so the
    // signed-in account and its settings file in temp outlive a restart.
    std::unique_ptr<ConfigurationManager> configurationManager = std::make_unique<ConfigurationManager>(
        std::make_shared<FakeKeychainItemStore>(),
        std::make_shared<QSettings>(temp.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat),
        QLocale(QLocale::English, QLocale::UnitedStates), clock, std::make_shared<EventLoopSleeper>(), notifications);
    std::shared_ptr<GlucoseHistoryStore> store = makeStore();
    std::unique_ptr<HistoryCoordinator> coordinator = std::make_unique<HistoryCoordinator>(
        store, *configurationManager, clock, std::make_shared<VirtualTimeSleeper>(*clock));

    // files is handed to the store unchanged; the fault tests pass a LocalGlucoseHistoryFileAccess
    // over altered system calls here.
    std::shared_ptr<GlucoseHistoryStore> makeStore(std::shared_ptr<GlucoseHistoryFileAccess> files = nullptr)
    {
        return std::make_shared<GlucoseHistoryStore>(root, legacyHistoryKeychain(keyring), historyKeychainFactory(keyring),
                                                     &insightsMinimumDatasetReached, std::move(files));
    }
    // The program started again over the same folder.
    void restart(std::shared_ptr<GlucoseHistoryFileAccess> files = nullptr)
    {
        // The coordinator is dropped before the fixture's store pointer, so neither still holds
        // the old store when the new one opens the same root.
        coordinator.reset();
        store.reset();
        // The new start happens five minutes later on the fake clock.
        clock->advance(300);
        store = makeStore(std::move(files));
        coordinator = std::make_unique<HistoryCoordinator>(store, *configurationManager, clock,
                                                           std::make_shared<VirtualTimeSleeper>(*clock));
    }
    // Stores the account in the configuration, waits for that update to finish, and returns the
    // scope the coordinator uses for this account.
    std::string signIn(const std::string &username)
    {
        const auto account = dexcomAccount(username);
        runTask(configurationManager->updateConfiguration([account](const std::optional<AppConfiguration> &current) {
            return ConfigurationManager::configurationWithAccount(current, account, "mg/dL");
        }));
        return HistoryCoordinator::accountScope(account);
    }
    // A failed ASSERT here returns only from drain(); the calling test keeps running, and gtest
    // still records the failure.
    void drain()
    {
        ASSERT_TRUE(waitUntil([&] { return !coordinator->isDraining(); }));
    }
};

TEST_F(HistoryCoordinatorRealStoreTest, SavesBatchesAndRefillsTheGraphUntilDeleted)
{
    const std::string scope = signIn("Ann");
    runTask(coordinator->selectAccountScope());
    ASSERT_TRUE(coordinator->snapshot());
    // Right after selection, history exists but is off, and there is no collection token until it
    // is enabled.
    EXPECT_FALSE(coordinator->snapshot()->configuration.isEnabled);
    EXPECT_EQ(coordinator->collectionToken(scope), std::nullopt);

    runTask(coordinator->enableHistory());
    ASSERT_EQ(coordinator->errorMessage(), std::nullopt);
    const auto token = coordinator->collectionToken(scope);
    ASSERT_TRUE(token);

    const Date t = clock->now();
    // Two readings, one hour and one minute before now, go in one batch under the fresh token.
    coordinator->enqueue({reading(t - 3600, 110), reading(t - 60, 130)}, t, *token);
    drain();
    ASSERT_EQ(coordinator->errorMessage(), std::nullopt);
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ(coordinator->snapshot()->readings.size(), 2u);
    EXPECT_EQ(coordinator->savedGraphHistory(scope, t).readings.size(), 2u);
    EXPECT_TRUE(std::filesystem::exists(root / "accounts"));

    // After a disable, a batch with the old token is dropped without a message; readings stay.
    runTask(coordinator->disableSaving());
    // The token from before the disable is stale, so this batch is dropped quietly and the two
    // saved readings stay.
    coordinator->enqueue({reading(t - 30, 140)}, t, *token);
    drain();
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
    EXPECT_EQ(coordinator->snapshot()->readings.size(), 2u);
    EXPECT_EQ(coordinator->savedGraphHistory(scope, t).readings.size(), 2u);

    // 45 days is expected to be rejected with the invalidRetention message.
    runTask(coordinator->setRetentionDays(45));
    EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::invalidRetention));

    // Deleting clears the snapshot, the graph history and every keyring item, so itemCount() falls
    // to zero.
    runTask(coordinator->deleteAllHistory());
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_TRUE(coordinator->snapshot()->readings.empty());
    EXPECT_TRUE(coordinator->savedGraphHistory(scope, t).readings.empty());
    EXPECT_EQ(keyring->itemCount(), 0u);
}

TEST_F(HistoryCoordinatorRealStoreTest, ARestartRestoresTheSavedReadings)
{
    const std::string scope = signIn("Ann");
    runTask(coordinator->requestSnapshotRefresh());   // selects
    runTask(coordinator->enableHistory());
    const Date t = clock->now();
    coordinator->enqueue({reading(t - 120)}, t, *coordinator->collectionToken(scope));
    drain();

    // The fresh store reads the same root with the same keyring, and the fake clock is now 300
    // seconds later.
    restart();
    runTask(coordinator->requestSnapshotRefresh());

    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_TRUE(coordinator->snapshot()->configuration.isEnabled);
    EXPECT_EQ(coordinator->savedGraphHistory(scope, clock->now()).readings.size(), 1u);
    EXPECT_TRUE(coordinator->collectionToken(scope));
}

// A disk that takes no writes (full, read-only, over quota) still shows the saved history after a
// start: opening it writes only records that can wait. The next batch reports the failure, and
// nothing saved is lost.
TEST_F(HistoryCoordinatorRealStoreTest, SavedHistoryOpensOnADiskThatTakesNoWrites)
{
    const std::string scope = signIn("Ann");
    runTask(coordinator->requestSnapshotRefresh());   // selects
    runTask(coordinator->enableHistory());
    const Date t = clock->now();
    coordinator->enqueue({reading(t - 600, 110), reading(t - 300, 120)}, t, *coordinator->collectionToken(scope));
    drain();
    ASSERT_EQ(coordinator->snapshot()->readings.size(), 2u);

    struct Row {
        const char *name;
        std::function<void(PosixFileCalls &)> fault;
    };
    // Two faults: every write fails with ENOSPC, or every open that could create or write a file
    // fails with EROFS.
    const std::vector<Row> rows = {
        {"full disk",
         [](PosixFileCalls &calls) {
             calls.write = [](int, const void *, size_t) -> ssize_t {
                 errno = ENOSPC;
                 return -1;
             };
         }},
        {"read-only folder",
         [](PosixFileCalls &calls) {
             const auto open = calls.open;
             calls.open = [open](const char *path, int flags, mode_t mode) {
                 // O_RDONLY is zero, so opens that only read pass through to the real open and the
                 // saved files can still be read.
                 if ((flags & (O_CREAT | O_WRONLY | O_RDWR)) != 0) {
                     errno = EROFS;
                     return -1;
                 }
                 return open(path, flags, mode);
             };
         }},
    };
    // Each row restarts over the same folder with that row's fault, opens the two saved readings,
    // and then tries to add one more.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        PosixFileCalls calls = PosixFileCalls::system();
        row.fault(calls);
        restart(std::make_shared<LocalGlucoseHistoryFileAccess>(calls));
        runTask(coordinator->requestSnapshotRefresh());

        ASSERT_TRUE(coordinator->snapshot());   // Insights shows the history, not "History unavailable"
        EXPECT_EQ(coordinator->snapshot()->readings.size(), 2u);
        EXPECT_TRUE(coordinator->snapshot()->configuration.isEnabled);
        EXPECT_EQ(coordinator->errorMessage(), std::nullopt);

        const auto token = coordinator->collectionToken(scope);
        ASSERT_TRUE(token);
        coordinator->enqueue({reading(clock->now() - 60, 130)}, clock->now(), *token);
        drain();
        // The new reading cannot be written, so the batch reports storageFailure.
        EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure));
    }

    // A restart without faults shows that the two earlier readings survived both faulted runs and
    // that the error message does not persist.
    restart();
    runTask(coordinator->requestSnapshotRefresh());
    ASSERT_TRUE(coordinator->snapshot());
    EXPECT_EQ(coordinator->snapshot()->readings.size(), 2u);
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
}

// The file layer's system calls with a fault that the test switches on and off while the store
// runs: every write fails (a full disk), every file that would be created is refused (a
// read-only folder), or only the rename onto one chosen file fails.
struct SwitchedFault {
    enum class Kind { fullDisk, readOnly, renameOnto };
    Kind kind = Kind::fullDisk;
    std::string target;   // renameOnto: the file name
    // Atomic because the test flips it between batches while the file calls read it, possibly from
    // another thread, without a data race.
    std::atomic<bool> on = false;

    PosixFileCalls calls()
    {
        PosixFileCalls calls = PosixFileCalls::system();
        // Each wrapper captures this and reads kind, target and on at call time, so changing the
        // fault after the store was built still takes effect. The wrapped system call is kept so
        // it can run when the fault does not apply.
        calls.write = [this, write = calls.write](int fd, const void *data, size_t size) -> ssize_t {
            if (on && kind == Kind::fullDisk) {
                errno = ENOSPC;
                return -1;
            }
            return write(fd, data, size);
        };
        calls.open = [this, open = calls.open](const char *path, int flags, mode_t mode) {
            if (on && kind == Kind::readOnly && (flags & (O_CREAT | O_WRONLY | O_RDWR)) != 0) {
                errno = EROFS;
                return -1;
            }
            return open(path, flags, mode);
        };
        calls.rename = [this, rename = calls.rename](const char *from, const char *to) {
            // Only the destination's file name is compared, so the fault hits that one day file
            // wherever it lives.
            if (on && kind == Kind::renameOnto && std::filesystem::path(to).filename() == target) {
                errno = ENOSPC;
                return -1;
            }
            return rename(from, to);
        };
        return calls;
    }
};

// While an instance lives, every ScopedLogger line goes into lines_, with its level dropped; the
// destructor removes the sink.
class LogLines {
public:
    LogLines()
    {
        ScopedLogger::setSinkForTesting([this](int, const std::string &line) { lines_.push_back(line); });
    }
    ~LogLines() { ScopedLogger::setSinkForTesting(nullptr); }
    const std::vector<std::string> &lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

class HistoryWriteFailureRealStoreTest : public HistoryCoordinatorRealStoreTest {
protected:
    SwitchedFault fault;
    std::string scope;

    // Saving on, over the switched file calls.
    void startSaving()
    {
        // The store is rebuilt over the switched calls; fault.on is false at this point, so
        // enabling history writes normally.
        restart(std::make_shared<LocalGlucoseHistoryFileAccess>(fault.calls()));
        scope = signIn("Ann");
        runTask(coordinator->requestSnapshotRefresh());   // selects
        runTask(coordinator->enableHistory());
        ASSERT_EQ(coordinator->errorMessage(), std::nullopt);
    }
    // Uses the clock's current time as the moment the batch arrived; tokenless or undrained
    // batches fail the calling assertion.
    void save(const GlucoseReadings &readings)
    {
        const auto token = coordinator->collectionToken(scope);
        ASSERT_TRUE(token);
        coordinator->enqueue(readings, clock->now(), *token);
        drain();
    }
    // Returns no dates when there is no snapshot, in the snapshot's order.
    std::vector<Date> savedDates()
    {
        std::vector<Date> dates;
        if (const auto snapshot = coordinator->snapshot()) {
            for (const auto &saved : snapshot->readings) {
                dates.push_back(saved.date);
            }
        }
        return dates;
    }
    // The dates in one day file, read with the folder's key as an independent reader would.
    std::vector<Date> datesInDayFile(Date day)
    {
        // The file path and the key name both come from the SHA-256 digest of the scope, and the
        // day file name from the day number of day. A missing key or file reads as no dates; a
        // file that exists but cannot be opened fails the test.
        const std::string digest = sha256Digest(scope);
        const auto path = root / "accounts" / digest / historyDayFileName(*historyDayNumber(day));
        const auto key =
            keyring->item(QStringLiteral("Quillby.history"), QString::fromStdString("encryption-key-v2-" + digest));
        if (!key || !std::filesystem::exists(path)) {
            return {};
        }
        const auto plaintext = openHistory(readHistoryFile(path), *key, historyAssociatedData(path));
        if (!plaintext) {
            ADD_FAILURE() << "unreadable day file " << path;
            return {};
        }
        std::vector<Date> dates;
        const auto dayFile = history_json::decode(*plaintext);
        for (const auto &stored : dayFile.at("readings")) {
            // Stored dates are seconds from a reference date and are turned back into Date here.
            dates.push_back(dateFromReferenceSeconds(stored.at("reading").at("date").get<double>()));
        }
        return dates;
    }
};

// With the disk full or the folder read-only, a failed batch is told and stays told through the
// refreshes that opening Settings or Insights makes; the log has one line with the system's
// reason for the episode, and one when writing works again, which brings back what was missed.
TEST_F(HistoryWriteFailureRealStoreTest, FailedWritesStayToldAndLoggedOncePerEpisode)
{
    struct Row {
        SwitchedFault::Kind kind;
        const char *reason;
    };
    for (const Row row : {Row{SwitchedFault::Kind::fullDisk, "No space left on device"},
                          Row{SwitchedFault::Kind::readOnly, "Read-only file system"}}) {
        SCOPED_TRACE(row.reason);
        fault.kind = row.kind;
        startSaving();
        // The log capture starts after saving is on, so only lines from this row's failure episode
        // and its recovery are counted.
        LogLines log;
        clock->advance(300);   // readings after saving was turned on
        const Date t = clock->now();
        // Saved while the fault is off, so t - 120 is the baseline that must survive.
        save({reading(t - 120, 110)});

        fault.on = true;
        clock->advance(300);
        // Each batch resends the earlier readings plus a new one, as the service does.
        save({reading(t - 120, 110), reading(t + 180, 120)});
        EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure));
        runTask(coordinator->requestSnapshotRefresh());
        EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure));
        clock->advance(300);
        save({reading(t - 120, 110), reading(t + 180, 120), reading(t + 480, 130)});
        // Three failures (two batches and a refresh) leave only the first reading, yet produce
        // just one log line.
        EXPECT_EQ(savedDates(), (std::vector<Date>{t - 120}));
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string told = std::string("Saved history could not be written: ") + row.reason;
        EXPECT_NE(log.lines()[0].find(told), std::string::npos) << log.lines()[0];

        fault.on = false;
        clock->advance(300);
        // With writing back, the full resend brings back t + 180 and t + 480, which were missed
        // during the failure.
        save({reading(t - 120, 110), reading(t + 180, 120), reading(t + 480, 130), reading(t + 780, 140)});
        EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
        EXPECT_EQ(savedDates(), (std::vector<Date>{t - 120, t + 180, t + 480, t + 780}));
        ASSERT_EQ(log.lines().size(), 2u);
        EXPECT_NE(log.lines()[1].find("Saved history is written again"), std::string::npos) << log.lines()[1];

        // Wiping history lets the next row's startSaving begin from an empty account.
        runTask(coordinator->deleteAllHistory());   // the next row starts over
    }
}

// A batch over midnight whose second day cannot be written: the first day's file is written and
// readable, nothing saved before is lost, the failure is told; once the disk takes writes again
// the readings the service still sends are saved.
TEST_F(HistoryWriteFailureRealStoreTest, BatchOverMidnightWhoseSecondDayFailsLosesNothing)
{
    // Only the rename that finishes the next day's file fails; the first day's file is written
    // normally.
    fault.kind = SwitchedFault::Kind::renameOnto;
    startSaving();
    // The next UTC midnight: for example, now = 1'800'000'300 gives floor(20833.34) = 20833 days,
    // and 20833 × 86400 + 86400 = 1'800'057'600.
    const Date midnight = std::floor(clock->now() / 86400) * 86400 + 86400;
    fault.target = historyDayFileName(*historyDayNumber(midnight));
    // Moves the clock to ten minutes before midnight.
    clock->advance(midnight - 600 - clock->now());
    save({reading(midnight - 1500, 100), reading(midnight - 1200, 105)});
    ASSERT_EQ(coordinator->errorMessage(), std::nullopt);

    fault.on = true;
    clock->advance(midnight + 600 - clock->now());
    // Four readings fall before midnight and two after, so this one batch writes two day files.
    const GlucoseReadings sent = {reading(midnight - 1500, 100), reading(midnight - 1200, 105),
                                  reading(midnight - 900, 110),  reading(midnight - 600, 115),
                                  reading(midnight + 60, 120),   reading(midnight + 300, 125)};
    save(sent);
    EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure));
    // midnight - 1 names the first day: its file holds all four earlier readings, while the
    // refused rename leaves no file for the second day.
    EXPECT_EQ(datesInDayFile(midnight - 1),
              (std::vector<Date>{midnight - 1500, midnight - 1200, midnight - 900, midnight - 600}));
    EXPECT_TRUE(datesInDayFile(midnight).empty());
    runTask(coordinator->requestSnapshotRefresh());
    // Even after a refresh re-reads the store, only the first day's readings show, and the failure
    // is still reported.
    EXPECT_EQ(savedDates(), (std::vector<Date>{midnight - 1500, midnight - 1200, midnight - 900, midnight - 600}));
    EXPECT_EQ(coordinator->errorMessage(), GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure));

    fault.on = false;
    clock->advance(midnight + 900 - clock->now());
    // The service resends everything plus midnight + 600, so the two readings lost after midnight
    // come back.
    GlucoseReadings later = sent;
    later.push_back(reading(midnight + 600, 130));
    save(later);
    EXPECT_EQ(coordinator->errorMessage(), std::nullopt);
    const std::vector<Date> all = {midnight - 1500, midnight - 1200, midnight - 900, midnight - 600,
                                   midnight + 60,   midnight + 300,  midnight + 600};
    EXPECT_EQ(savedDates(), all);
    EXPECT_EQ(datesInDayFile(midnight), (std::vector<Date>{midnight + 60, midnight + 300, midnight + 600}));

    // After a restart, all seven readings are still read back from disk.
    restart();
    runTask(coordinator->requestSnapshotRefresh());
    EXPECT_EQ(savedDates(), all);
}

} // namespace
} // namespace quillby::test
