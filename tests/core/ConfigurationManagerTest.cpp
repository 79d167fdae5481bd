/*
 * Tests ConfigurationManager against a fake keyring item, a fake clock, a virtual-time sleeper and
 * an INI settings file in a temporary directory, so no real keyring, wall clock or user settings
 * are touched. Each test builds managers through the fixture, runs their coroutine tasks to the
 * end with runTask, and watches their signals with Emissions or QSignalSpy and their log lines
 * with the sink installed in SetUp. The fixture's store pointer is replaced inside several case
 * loops, and makeManager passes whatever store is current, so each case's manager sees a fresh
 * item. The virtual-time sleeper records every pause the manager asks for, which is how the retry
 * schedule is checked.
 */
#include "core/ConfigurationManager.h"
#include "core/AppNotifications.h"
#include "core/KeychainItemStore.h"
#include "core/OperationCancelledError.h"
#include "core/UserDefaults.h"

#include "fakes/FakeClock.h"
#include "fakes/FakeKeychainItemStore.h"
#include "fakes/ConfigurationStorage.h"
#include "fakes/TaskRunner.h"
#include "fakes/VirtualTimeSleeper.h"
#include "fakes/WaitUntil.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

#include <future>
#include <mutex>
#include <vector>

namespace quillby {
namespace {

// Counts a signal's emissions and keeps the arguments of the last one.
template <typename... Args>
struct Emissions {
    // The sender is also the connection's context object, so the connection ends when the sender
    // is destroyed.
    template <typename Sender, typename Signal>
    Emissions(Sender *sender, Signal signal)
    {
        QObject::connect(sender, signal, sender, [this](const Args &...args) {
            ++count;
            last = std::make_tuple(args...);
        });
    }
    int count = 0;
    // Decayed types make the tuple hold copies of the last emission's arguments; it stays empty
    // until the first emission.
    std::optional<std::tuple<std::decay_t<Args>...>> last;
};

using test::FakeKeychainItemStore;
using test::runTask;
using test::waitUntil;
using nlohmann::json;

class ConfigurationManagerTest : public ::testing::Test {
protected:
    // The sink may be called from a thread other than the test's, so logLines is only touched
    // under logMutex, here and in logged().
    void SetUp() override
    {
        ASSERT_TRUE(directory.isValid());
        ScopedLogger::setSinkForTesting([this](int, const std::string &line) {
            std::lock_guard lock(logMutex);
            logLines.push_back(line);
        });
    }
    // Removing the sink keeps later tests from logging into this fixture after it is destroyed.
    void TearDown() override { ScopedLogger::setSinkForTesting(nullptr); }

    // The file lives in the per-test temporary directory, so each test starts with no stored keys.
    std::shared_ptr<QSettings> makeDefaults()
    {
        return std::make_shared<QSettings>(directory.filePath(QStringLiteral("Quillby.conf")), QSettings::IniFormat);
    }

    // Defaults are created once per fixture and reused by every later manager, so a second manager
    // reads what an earlier one wrote (as the terms test relies on). The default locale is US
    // English, which the first-run test maps to mg/dL.
    std::unique_ptr<ConfigurationManager> makeManager(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
    {
        if (!defaults) {
            defaults = makeDefaults();
        }
        return std::make_unique<ConfigurationManager>(store, defaults, locale, clock, sleeper, notifications);
    }

    // Thresholds of 70 and 180 mg/dL are accepted unchanged on load (the "in range" normalization
    // case keeps 85 and 250 the same way), so equality with this value after a load holds.
    static AppConfiguration storedAccountConfiguration()
    {
        AppConfiguration configuration;
        configuration.account.username = "person@example.com";
        configuration.account.password = "secret";
        configuration.account.region = "us";
        configuration.app.measurementUnit = "mg/dL";
        configuration.app.lowGlucoseThreshold = 70;
        configuration.app.highGlucoseThreshold = 180;
        return configuration;
    }

    // Decodes the fake item's current bytes directly, bypassing the manager, so tests can compare
    // what is stored with what is published.
    std::optional<AppConfiguration> storedConfiguration() const { return configurationIn(*store); }

    std::vector<std::string> logged()
    {
        std::lock_guard lock(logMutex);
        return logLines;
    }

    QTemporaryDir directory;
    std::shared_ptr<FakeKeychainItemStore> store = std::make_shared<FakeKeychainItemStore>();
    std::shared_ptr<QSettings> defaults;
    // A fixed start time lets the terms test expect exactly 1'800'000'000 as the acceptance date.
    std::shared_ptr<test::FakeClock> clock = std::make_shared<test::FakeClock>(1'800'000'000.0);
    // The sleeper moves this clock when it advances, and its requests vector records each pause
    // length in seconds.
    std::shared_ptr<test::VirtualTimeSleeper> sleeper = std::make_shared<test::VirtualTimeSleeper>(*clock);
    AppNotifications notifications;
    std::mutex logMutex;
    std::vector<std::string> logLines;
};

// Starts from an empty configuration when nothing is loaded; since each update appends its suffix,
// the final username shows which updates ran and in what order (for example "+a+c" when "+b"
// failed).
ConfigurationManager::Transform settingUsername(std::string suffix)
{
    return [suffix](const std::optional<AppConfiguration> &current) {
        AppConfiguration next = current.value_or(AppConfiguration{});
        next.account.username += suffix;
        return next;
    };
}

TEST_F(ConfigurationManagerTest, StartsUnloadedWithFirstRunSettings)
{
    auto manager = makeManager();
    EXPECT_FALSE(manager->configuration());
    EXPECT_FALSE(manager->configurationLoadFailed());
    EXPECT_FALSE(manager->hasCompletedOnboarding());
    EXPECT_EQ(manager->appSettings().measurementUnit, "mg/dL");
    EXPECT_EQ(manager->measurementUnit(), "mg/dL");
    EXPECT_EQ(manager->graphTimeWindowHours(), 6);
    // The read count stays at zero until a load is asked for.
    EXPECT_EQ(store->readCount(), 0) << "construction does not load";
}

// Without a stored item the load publishes an empty account in region "ous" and picks the unit
// from the locale: US and Japan get mg/dL, the UK and the C locale get mmol/L.
TEST_F(ConfigurationManagerTest, FirstRunPublishesEmptyAccountWithUnitByRegion)
{
    struct Case {
        QLocale locale;
        const char *unit;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "mg/dL"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "mmol/L"},
        {QLocale(QLocale::Japanese, QLocale::Japan), "mg/dL"},
        {QLocale::c(), "mmol/L"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        auto manager = makeManager(c.locale);
        Emissions<std::optional<AppConfiguration>> published(manager.get(), &ConfigurationManager::configurationChanged);
        runTask(manager->loadConfiguration());
        ASSERT_TRUE(manager->configuration());
        EXPECT_EQ(manager->configuration()->account, GlucoseAccountConfiguration::empty());
        EXPECT_EQ(manager->configuration()->account.region, "ous");
        EXPECT_EQ(manager->configuration()->app.measurementUnit, c.unit);
        EXPECT_FALSE(manager->configurationLoadFailed());
        EXPECT_FALSE(manager->configuration()->account.isComplete());
        // One configurationChanged per load, even for the first-run configuration.
        EXPECT_EQ(published.count, 1);
    }
    // Checked after all four managers have loaded: none of them wrote the first-run configuration.
    EXPECT_FALSE(store->storedBytes()) << "a load never writes";
}

TEST_F(ConfigurationManagerTest, LoadsStoredConfigurationOnce)
{
    storeConfigurationIn(*store, storedAccountConfiguration());
    auto manager = makeManager();
    // Two loads at the same time share one keyring read.
    auto first = manager->loadConfiguration();
    auto second = manager->loadConfiguration();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(store->readCount(), 1);
    ASSERT_TRUE(manager->configuration());
    EXPECT_EQ(*manager->configuration(), storedAccountConfiguration());
    EXPECT_EQ(manager->appSettings(), storedAccountConfiguration().app);
    // Loaded: later loads return at once.
    runTask(manager->loadConfiguration());
    EXPECT_EQ(runTask(manager->requireConfiguration()), storedAccountConfiguration());
    EXPECT_EQ(store->readCount(), 1);
}

TEST_F(ConfigurationManagerTest, LoadFailuresPublishDefaultsAndLogTheReason)
{
    // A damaged item quotes the password near the damage; only the kind of fault is logged.
    const std::string stored = storedAccountConfiguration().encode();
    // Each damaged text below puts the fault next to the password, so a log line that quoted the
    // parser's context would leak it; the expected lines carry only the kind of fault.
    const std::string password = "\"secret\"";
    ASSERT_NE(stored.find(password), std::string::npos);
    std::string unknownProvider = stored;
    // Replaces the 8-character "dexcom" provider value with the quoted password, so the unknown
    // value is the password itself.
    unknownProvider.replace(unknownProvider.find("\"dexcom\""), 8, "\"secret\"");
    std::string wrongType = stored;
    // Wraps the password in an array so its type is wrong right where it sits.
    wrongType.replace(wrongType.find(password), password.size(), "[\"secret\"]");
    struct Case {
        const char *name;
        std::function<void(FakeKeychainItemStore &)> arrange;
        std::string logLine;
    };
    const std::string prefix =
        "[app/ConfigurationManager] Failed to load configuration from keyring item Quillby/configuration: ";
    const Case cases[] = {
        {"keyring status", [](FakeKeychainItemStore &s) { s.setReadFailure(keychain_status::timedOut); },
         prefix + "keychain read failed (status -25309); reading it again when the keyring is available"},
        {"missing value", [](FakeKeychainItemStore &s) { s.setStoredBytes("{\"account\":{}}"); },
         prefix + "stored configuration could not be decoded: a value is missing or out of range"},
        {"cut off after the password",
         [&](FakeKeychainItemStore &s) {
             // Cuts the text right after the closing quote of the password, so the parser fails
             // just past it.
             s.setStoredBytes(QByteArray::fromStdString(stored.substr(0, stored.find(password) + password.size())));
         },
         prefix + "stored configuration could not be decoded: not valid JSON"},
        {"password of the wrong type", [&](FakeKeychainItemStore &s) { s.setStoredBytes(QByteArray::fromStdString(wrongType)); },
         prefix + "stored configuration could not be decoded: a value has the wrong type"},
        {"unknown provider", [&](FakeKeychainItemStore &s) { s.setStoredBytes(QByteArray::fromStdString(unknownProvider)); },
         prefix + "stored configuration could not be decoded: a value is not one this version knows"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh item per case; makeManager picks it up, so earlier cases leave no reads or bytes
        // behind.
        store = std::make_shared<FakeKeychainItemStore>();
        c.arrange(*store);
        {
            std::lock_guard lock(logMutex);
            logLines.clear();
        }
        auto manager = makeManager(QLocale(QLocale::English, QLocale::UnitedStates));
        runTask(manager->loadConfiguration());
        EXPECT_TRUE(manager->configurationLoadFailed());
        ASSERT_TRUE(manager->configuration());
        EXPECT_EQ(manager->configuration()->account, GlucoseAccountConfiguration::empty());
        // After a failed load the settings are the plain defaults (mmol/L) even in a US locale,
        // unlike a first run, which picks the unit by region.
        EXPECT_EQ(manager->configuration()->app, AppSettings::defaults()) << "mmol/L whatever the region";
        const auto lines = logged();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.logLine);

        // While the item stays unreadable, updates fail and never overwrite it.
        try {
            runTask(manager->updateConfiguration(settingUsername("x")));
            ADD_FAILURE() << "update succeeded";
        } catch (const ConfigurationError &error) {
            EXPECT_EQ(error.kind, ConfigurationError::Case::invalidConfiguration);
            EXPECT_STREQ(error.what(), "Invalid configuration data");
        }
        EXPECT_EQ(store->writeCount(), 0);
        EXPECT_EQ(store->readCount(), 2) << "the update retried the load";
        EXPECT_THROW(runTask(manager->requireConfiguration()), ConfigurationError);
    }
}

TEST_F(ConfigurationManagerTest, LoadAfterFailureReadsAgainAndRecovers)
{
    // Only the first read fails; the stored item is intact for the second load.
    store->failNextRead(keychain_status::authFailed);
    storeConfigurationIn(*store, storedAccountConfiguration());
    auto manager = makeManager();
    runTask(manager->loadConfiguration());
    EXPECT_TRUE(manager->configurationLoadFailed());
    runTask(manager->loadConfiguration());
    EXPECT_FALSE(manager->configurationLoadFailed());
    EXPECT_EQ(*manager->configuration(), storedAccountConfiguration());
    EXPECT_EQ(store->readCount(), 2);
}

// A load that failed because the keyring is unavailable for now (locked, its prompt dismissed
// or timed out, its service not there yet) is read again by itself: at once when the keyring
// reports a change. Once read, the configuration is published and the shell told, as after a
// sign-in, so polling starts. A damaged item, an unsupported keyring and a missing item are not
// read again by themselves.
TEST_F(ConfigurationManagerTest, ReadsAgainByItselfWhenTheKeyringReportsAChange)
{
    // waits says whether the failure counts as the keyring being unavailable for now, which is
    // what starts the 5 s retry pauses.
    const struct {
        const char *name;
        std::function<void(FakeKeychainItemStore &)> arrange;
        bool waits;
    } cases[] = {
        {"locked", [](FakeKeychainItemStore &s) { s.setReadFailure(keychain_status::locked); }, true},
        {"prompt timed out", [](FakeKeychainItemStore &s) { s.setReadFailure(keychain_status::timedOut); }, true},
        {"prompt dismissed", [](FakeKeychainItemStore &s) { s.setReadFailure(keychain_status::userCanceled); }, true},
        {"access denied", [](FakeKeychainItemStore &s) { s.setReadFailure(keychain_status::authFailed); }, true},
        {"no Secret Service", [](FakeKeychainItemStore &s) { s.setReadFailure(keychain_status::notAvailable); }, true},
        {"daemon restarting", [](FakeKeychainItemStore &s) { s.setReadFailure(keychain_status::internalError); }, true},
        {"unsupported", [](FakeKeychainItemStore &s) { s.setReadFailure(keychain_status::unimplemented); }, false},
        {"damaged item", [](FakeKeychainItemStore &s) { s.setStoredBytes("{\"account\":"); }, false},
        {"missing item", [](FakeKeychainItemStore &s) { s.keyring().removeItem(s.service(), s.account()); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<FakeKeychainItemStore>();
        storeConfigurationIn(*store, storedAccountConfiguration());
        c.arrange(*store);
        // The sleeper is shared by all cases, so its recorded pauses are cleared first.
        sleeper->requests.clear();
        KeyringWatching keyring;
        auto manager = makeManager();
        manager->watchKeyring(&keyring);
        QSignalSpy accountChanged(&notifications, &AppNotifications::configurationDidUpdate);
        QSignalSpy settingsChanged(&notifications, &AppNotifications::appSettingsDidUpdate);
        runTask(manager->loadConfiguration());
        EXPECT_EQ(manager->isWaitingForKeyring(), c.waits);
        EXPECT_EQ(manager->configuration()->account, GlucoseAccountConfiguration::empty());
        test::VirtualTimeSleeper::drain();
        // A waiting load asks for one first pause of 5 s; the other failures ask for none.
        EXPECT_EQ(sleeper->requests, c.waits ? std::vector<double>{5} : std::vector<double>{});
        if (!c.waits) {
            continue;
        }

        // The keyring is unlocked and says so: read at once, no time passes.
        store->setReadFailure(std::nullopt);
        // The clock is captured so the check below can show the read came from the signal and not
        // from the end of a pause.
        const Date unlockedAt = clock->now();
        emit keyring.keyringMayHaveChanged();
        ASSERT_TRUE(waitUntil([&] { return accountChanged.count() > 0; }));
        EXPECT_EQ(clock->now(), unlockedAt);
        EXPECT_EQ(*manager->configuration(), storedAccountConfiguration());
        EXPECT_FALSE(manager->configurationLoadFailed());
        EXPECT_FALSE(manager->isWaitingForKeyring());
        ASSERT_EQ(accountChanged.count(), 1);
        // The notification's argument is false here, the same as for the first refresh at launch.
        EXPECT_FALSE(accountChanged.at(0).at(0).toBool());   // with the first refresh, as at launch
        EXPECT_EQ(settingsChanged.count(), 1);               // mg/dL and thresholds differ too
        // Two reads: the failed one at load and the one the keyring's signal brought.
        EXPECT_EQ(store->readCount(), 2);
        test::VirtualTimeSleeper::drain();
        EXPECT_EQ(sleeper->pendingCount(), 0u);   // nothing more to wait for
    }
}

// A read that nobody answered (no service, a failed connection, no answer in time) asks the
// watcher for the keyring's next answer, which then brings a read at once. A keyring that did
// answer (locked, access denied, its prompt dismissed) is left to its own signals and the pauses:
// asking it again at once would only show its unlock prompt again.
TEST_F(ConfigurationManagerTest, AsksForTheKeyringsNextAnswerOnlyWhenNobodyAnswered)
{
    // Counts how often the manager asks the watcher for the keyring's next answer.
    struct RecordingWatcher : KeyringWatching {
        int requests = 0;
        void watchForAnswer() override { ++requests; }
    };
    const struct {
        std::int32_t status;
        bool asks;
    } cases[] = {
        {keychain_status::timedOut, true},  {keychain_status::notAvailable, true}, {keychain_status::internalError, true},
        {keychain_status::locked, false},   {keychain_status::userCanceled, false}, {keychain_status::authFailed, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        store = std::make_shared<FakeKeychainItemStore>();
        storeConfigurationIn(*store, storedAccountConfiguration());
        store->setReadFailure(c.status);
        RecordingWatcher keyring;
        auto manager = makeManager();
        manager->watchKeyring(&keyring);
        runTask(manager->loadConfiguration());
        ASSERT_TRUE(manager->isWaitingForKeyring());
        EXPECT_EQ(keyring.requests, c.asks ? 1 : 0);
        test::VirtualTimeSleeper::drain();
    }
}

// The keyring's word that comes while a read is under way is not lost: when that read still
// fails, the next one follows at once.
TEST_F(ConfigurationManagerTest, AKeyringChangeDuringAReadLeadsToAnotherReadAtOnce)
{
    storeConfigurationIn(*store, storedAccountConfiguration());
    store->setReadFailure(keychain_status::locked);
    KeyringWatching keyring;
    auto manager = makeManager();
    manager->watchKeyring(&keyring);
    QSignalSpy accountChanged(&notifications, &AppNotifications::configurationDidUpdate);
    runTask(manager->loadConfiguration());
    ASSERT_TRUE(manager->isWaitingForKeyring());

    // The next read waits for the test's word, and then fails all the same.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Each read now blocks until the test sets the promise, so the keyring's signal below arrives
    // while a read is still under way.
    store->keyring().setBeforeRead([released] { released.wait(); });
    store->setReadFailure(std::nullopt);
    // The blocked read fails once with locked; the store's persistent failure is cleared so the
    // read the signal brings can succeed.
    store->failNextRead(keychain_status::locked);
    // Ends the first 5 s pause, which starts the read that blocks above.
    ASSERT_TRUE(sleeper->runNext());   // the first pause ends; a read starts
    const Date readStartedAt = clock->now();
    emit keyring.keyringMayHaveChanged();
    store->keyring().setBeforeRead(nullptr);
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return accountChanged.count() > 0; }));
    // No virtual time passed, so the third read followed the failed one at once rather than after
    // another pause.
    EXPECT_EQ(clock->now(), readStartedAt);
    // Three reads: the load, the read after the first pause, and the one the remembered signal
    // brought.
    EXPECT_EQ(store->readCount(), 3);
    EXPECT_EQ(*manager->configuration(), storedAccountConfiguration());
}

// Without a word from the keyring the item is read again after pauses of 5 s, doubling up to
// 5 minutes, until it can be read; the time from the unlock to the read is at most one pause.
// A load that another part of the program makes meanwhile (Settings, saved history) and that
// succeeds tells the shell in the same way.
TEST_F(ConfigurationManagerTest, ReadsAgainAfterGrowingPausesWithoutWordFromTheKeyring)
{
    storeConfigurationIn(*store, storedAccountConfiguration());
    store->setReadFailure(keychain_status::locked);
    auto manager = makeManager();
    QSignalSpy accountChanged(&notifications, &AppNotifications::configurationDidUpdate);
    const Date startedAt = clock->now();
    runTask(manager->loadConfiguration());
    ASSERT_TRUE(manager->isWaitingForKeyring());

    // No watcher is set, so only the pauses bring reads: 5 s doubling to 160, then capped at 300.
    // After nine requests the ninth pause is still running, so the clock has moved by the first
    // eight, 915 s, and nine reads have happened (the load plus one after each finished pause).
    ASSERT_TRUE(sleeper->advanceUntil([&] { return sleeper->requests.size() == 9; }));
    EXPECT_EQ(sleeper->requests, (std::vector<double>{5, 10, 20, 40, 80, 160, 300, 300, 300}));
    EXPECT_EQ(clock->now() - startedAt, 5 + 10 + 20 + 40 + 80 + 160 + 300 + 300);
    EXPECT_EQ(store->readCount(), 9);
    EXPECT_TRUE(manager->isWaitingForKeyring());
    EXPECT_EQ(accountChanged.count(), 0);

    // 100 s into the ninth 300 s pause the item becomes readable; the next read comes when that
    // pause ends, 200 s later.
    sleeper->runFor(100);
    store->setReadFailure(std::nullopt);
    const Date unlockedAt = clock->now();
    ASSERT_TRUE(sleeper->advanceUntil([&] { return accountChanged.count() > 0; }));
    EXPECT_EQ(clock->now() - unlockedAt, 200);   // the rest of the 300 s pause
    EXPECT_EQ(*manager->configuration(), storedAccountConfiguration());
    EXPECT_EQ(sleeper->pendingCount(), 0u);

    // Another reader gets there first: it tells the shell, and the pauses end.
    store = std::make_shared<FakeKeychainItemStore>();
    storeConfigurationIn(*store, storedAccountConfiguration());
    store->setReadFailure(keychain_status::notAvailable);
    auto second = makeManager();
    runTask(second->loadConfiguration());
    store->setReadFailure(std::nullopt);
    runTask(second->loadConfiguration());
    EXPECT_EQ(accountChanged.count(), 2);
    EXPECT_FALSE(second->isWaitingForKeyring());
    sleeper->runFor(5);
    EXPECT_EQ(store->readCount(), 2);
    EXPECT_EQ(sleeper->pendingCount(), 0u);
}

// A stored document whose thresholds lie outside what a save allows (an older version, a hand
// edit) is published with the thresholds the next save would store, so the tray, the graph and
// the alerts all judge readings against the same values; the stored item is left as it is.
TEST_F(ConfigurationManagerTest, LoadedThresholdsArePublishedNormalizedAndStorageIsLeftAlone)
{
    struct Case {
        const char *name;
        double storedLow, storedHigh;
        double low, high;
    };
    // Each case gives stored thresholds and the values the load publishes: a low of 150 shows as
    // 90, a high of 100 shows as 108, values typed in mmol/L (3.9 and 10) show as 70 and 180, and
    // in-range values stay as they are.
    const Case cases[] = {
        {"low above its range", 150, 180, 90, 180},
        {"high below its range", 70, 100, 70, 108},
        {"typed in mmol/L", 3.9, 10, 70, 180},
        {"in range", 85, 250, 85, 250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppConfiguration stored = storedAccountConfiguration();
        stored.app.lowGlucoseThreshold = c.storedLow;
        stored.app.highGlucoseThreshold = c.storedHigh;
        const QByteArray bytes = QByteArray::fromStdString(stored.encode());
        store->setStoredBytes(bytes);
        auto manager = makeManager();
        runTask(manager->loadConfiguration());
        ASSERT_TRUE(manager->configuration());
        EXPECT_EQ(manager->configuration()->app.lowGlucoseThreshold, c.low);
        EXPECT_EQ(manager->configuration()->app.highGlucoseThreshold, c.high);
        EXPECT_EQ(manager->appSettings().lowGlucoseThreshold, c.low);
        EXPECT_EQ(manager->configuration()->account, stored.account);
        // The item's bytes and write count are unchanged: normalization only affects what is
        // published.
        EXPECT_EQ(*store->storedBytes(), bytes);
        EXPECT_EQ(store->writeCount(), 0);
    }
}

TEST_F(ConfigurationManagerTest, UpdateNormalizesSavesThenPublishes)
{
    auto manager = makeManager();
    std::vector<AppConfiguration> seen;
    QObject::connect(manager.get(), &ConfigurationManager::configurationChanged, manager.get(),
                     [&](const std::optional<AppConfiguration> &c) {
                         ASSERT_TRUE(c);
                         seen.push_back(*c);
                     });
    // Nothing is loaded yet, so the update first loads the first-run configuration; its transform
    // can therefore dereference current.
    runTask(manager->updateConfiguration([](const std::optional<AppConfiguration> &current) {
        AppConfiguration next = *current;   // the first run's configuration, loaded by the update
        next.app.lowGlucoseThreshold = 3.9;
        next.app.highGlucoseThreshold = 10;
        next.app.graphTimeWindowHours = 2;
        return next;
    }));
    // The load publishes once and the update once. The out-of-range 3.9, 10 and 2 hours come back
    // as 70, 180 and 6.
    ASSERT_EQ(seen.size(), 2u) << "load, then update";
    EXPECT_EQ(seen[1].app.lowGlucoseThreshold, 70);
    EXPECT_EQ(seen[1].app.highGlucoseThreshold, 180);
    EXPECT_EQ(seen[1].app.graphTimeWindowHours, 6);
    EXPECT_EQ(seen[1].app.measurementUnit, "mg/dL");
    EXPECT_EQ(*manager->configuration(), seen[1]);
    // Stored exactly as encoded, keys in the documented order.
    EXPECT_EQ(store->storedBytes()->toStdString(), seen[1].encode());
}

TEST_F(ConfigurationManagerTest, UpdatesRunInCallOrderAndAFailureDoesNotStopTheNext)
{
    storeConfigurationIn(*store, storedAccountConfiguration());
    // Queues the results of the next two writes: the first succeeds, the second fails with access
    // denied.
    store->failNextWrite(keychain_status::success);
    store->failNextWrite(keychain_status::authFailed);
    auto manager = makeManager();
    Emissions<std::optional<AppConfiguration>> published(manager.get(), &ConfigurationManager::configurationChanged);

    // All three updates are created before any runs, so they queue in call order behind one shared
    // load.
    auto first = manager->updateConfiguration(settingUsername("+a"));
    auto second = manager->updateConfiguration(settingUsername("+b"));
    auto third = manager->updateConfiguration(settingUsername("+c"));
    runTask(std::move(first));
    try {
        runTask(std::move(second));
        ADD_FAILURE() << "second update succeeded";
    } catch (const ConfigurationError &error) {
        EXPECT_EQ(error.kind, ConfigurationError::Case::keychainError);
        EXPECT_EQ(error.status, keychain_status::authFailed);
        EXPECT_STREQ(error.what(), "Keyring error: access to the keyring was denied");
    }
    runTask(std::move(third));

    // "+b" is missing because its save failed; the third update starts from the published value
    // the first one left.
    EXPECT_EQ(manager->configuration()->account.username, "person@example.com+a+c");
    EXPECT_EQ(storedConfiguration()->account.username, "person@example.com+a+c");
    EXPECT_EQ(store->readCount(), 1);
    // Three writes including the failed one, and three publishes: the load, the first update and
    // the third.
    EXPECT_EQ(store->writeCount(), 3);
    ASSERT_EQ(published.count, 3) << "load, first, third";
}

TEST_F(ConfigurationManagerTest, FailedSaveLeavesPublishedConfiguration)
{
    storeConfigurationIn(*store, storedAccountConfiguration());
    auto manager = makeManager();
    runTask(manager->loadConfiguration());
    // Every write fails from here on, so the update below must throw and leave both the published
    // and the stored values as they were.
    store->setWriteFailure(keychain_status::notAvailable);
    Emissions<std::optional<AppConfiguration>> published(manager.get(), &ConfigurationManager::configurationChanged);
    EXPECT_THROW(runTask(manager->updateConfiguration(settingUsername("x"))), ConfigurationError);
    EXPECT_EQ(published.count, 0);
    EXPECT_EQ(*manager->configuration(), storedAccountConfiguration());
    EXPECT_EQ(*storedConfiguration(), storedAccountConfiguration());
}

// A save whose keyring job timed out is reported as failed, but the keyring finishes the job
// later. What is published must end up as what is stored, not the old value while the next
// start reads the new one.
TEST_F(ConfigurationManagerTest, SaveThatTimedOutButLandedIsReadBackAndPublished)
{
    storeConfigurationIn(*store, storedAccountConfiguration());
    auto manager = makeManager();
    runTask(manager->loadConfiguration());
    int accountNotices = 0;
    QObject::connect(&notifications, &AppNotifications::configurationDidUpdate, manager.get(),
                     [&](bool) { ++accountNotices; });
    Emissions<std::optional<AppConfiguration>> published(manager.get(), &ConfigurationManager::configurationChanged);

    // The write lands in the item but reports a timeout, so the caller sees a failure while the
    // store already holds the new username.
    store->landNextWriteButReport(keychain_status::timedOut);
    try {
        runTask(manager->updateConfiguration(settingUsername("+late")));
        ADD_FAILURE() << "the save was reported as done";
    } catch (const ConfigurationError &error) {
        EXPECT_EQ(error.status, keychain_status::timedOut);
        EXPECT_STREQ(error.what(), "Keyring error: the keyring did not answer in time");
    }
    EXPECT_EQ(storedConfiguration()->account.username, "person@example.com+late");

    // The manager reads the item back on its own and publishes what is stored.
    ASSERT_TRUE(waitUntil([&] { return published.count > 0; }, 30000));
    EXPECT_EQ(manager->configuration()->account.username, "person@example.com+late");
    EXPECT_FALSE(manager->isStoredConfigurationUncertain());
    // One configurationDidUpdate, so polling follows the account that is actually stored; no retry
    // pauses were asked for because the read-back succeeded at once.
    EXPECT_EQ(accountNotices, 1);   // polling follows the stored account
    EXPECT_TRUE(sleeper->requests.empty());

    // The next update starts from it.
    runTask(manager->updateConfiguration(settingUsername("+next")));
    EXPECT_EQ(manager->configuration()->account.username, "person@example.com+late+next");
    EXPECT_EQ(storedConfiguration()->account.username, "person@example.com+late+next");
}

// While the keyring stays stuck (a locked keyring waiting on its prompt) the read-back is tried
// again after growing pauses until it answers; an update meanwhile also starts from the store.
TEST_F(ConfigurationManagerTest, ReadBackIsRetriedUntilTheKeyringAnswers)
{
    storeConfigurationIn(*store, storedAccountConfiguration());
    auto manager = makeManager();
    runTask(manager->loadConfiguration());
    Emissions<std::optional<AppConfiguration>> published(manager.get(), &ConfigurationManager::configurationChanged);

    store->landNextWriteButReport(keychain_status::timedOut);
    // The read-back fails twice (timed out, then locked), bringing pauses of 15 s and then 30 s
    // before the third read succeeds.
    store->failNextRead(keychain_status::timedOut);
    store->failNextRead(keychain_status::locked);
    EXPECT_THROW(runTask(manager->updateConfiguration(settingUsername("+late"))), ConfigurationError);
    ASSERT_TRUE(sleeper->advanceUntil([&] { return published.count > 0; }, 30000));
    EXPECT_EQ(manager->configuration()->account.username, "person@example.com+late");
    EXPECT_EQ(sleeper->requests, (std::vector<double>{15, 30}));
    EXPECT_FALSE(manager->isStoredConfigurationUncertain());

    // An update right after a timed-out save reads the item back before its transform runs.
    store->landNextWriteButReport(keychain_status::timedOut);
    auto failing = manager->updateConfiguration(settingUsername("+a"));
    auto next = manager->updateConfiguration(settingUsername("+b"));
    EXPECT_THROW(runTask(std::move(failing)), ConfigurationError);
    runTask(std::move(next));
    EXPECT_EQ(manager->configuration()->account.username, "person@example.com+late+a+b");
    EXPECT_EQ(storedConfiguration()->account.username, "person@example.com+late+a+b");
}

TEST_F(ConfigurationManagerTest, TransformErrorReachesCallerAndChainGoesOn)
{
    auto manager = makeManager();
    // The transform's own exception reaches the caller unchanged, and the queue is not left
    // blocked.
    EXPECT_THROW(runTask(manager->updateConfiguration(
                     [](const std::optional<AppConfiguration> &) -> AppConfiguration { throw std::runtime_error("no"); })),
                 std::runtime_error);
    runTask(manager->updateConfiguration(settingUsername("ok")));
    // The failed update saved nothing, so the next one starts from the first-run empty username
    // and ends with "ok".
    EXPECT_EQ(manager->configuration()->account.username, "ok");
}

TEST_F(ConfigurationManagerTest, CancelledBeforeTheWriteStopsWithoutSaving)
{
    auto manager = makeManager();
    std::stop_source stop;
    // Stop is requested before the update starts, so it throws OperationCancelledError without
    // writing.
    stop.request_stop();
    EXPECT_THROW(runTask(manager->updateConfiguration(settingUsername("x"), stop.get_token())),
                 OperationCancelledError);
    EXPECT_EQ(store->writeCount(), 0);
    runTask(manager->updateConfiguration(settingUsername("y")));
    EXPECT_EQ(manager->configuration()->account.username, "y");
}

// An update stopped while it waits for its turn leaves the line without saving; the updates
// behind it still get their turns, in call order.
TEST_F(ConfigurationManagerTest, UpdateStoppedWhileWaitingLeavesTheLine)
{
    storeConfigurationIn(*store, storedAccountConfiguration());
    auto manager = makeManager();
    runTask(manager->loadConfiguration());
    // The first write is held until the second caller has stopped, so the second is still
    // waiting in line then (a write that finished at once would let it through first).
    std::promise<void> releaseWrites;
    std::shared_future<void> writesReleased = releaseWrites.get_future().share();
    // Every write blocks until the promise is set, so the first update holds the line while the
    // others are queued behind it.
    store->keyring().setBeforeWrite([writesReleased](const QByteArray &) { writesReleased.wait(); });
    std::stop_source stop;
    auto first = manager->updateConfiguration(settingUsername("+a"));
    auto second = manager->updateConfiguration(settingUsername("+b"), stop.get_token());
    auto third = manager->updateConfiguration(settingUsername("+c"));
    auto fourth = manager->updateConfiguration(settingUsername("+d"));
    // Requested while the second update is still waiting for its turn, so it leaves the queue
    // without saving.
    stop.request_stop();
    releaseWrites.set_value();
    EXPECT_THROW(runTask(std::move(second)), OperationCancelledError);
    runTask(std::move(first));
    runTask(std::move(third));
    runTask(std::move(fourth));
    EXPECT_EQ(manager->configuration()->account.username, "person@example.com+a+c+d");
    EXPECT_EQ(storedConfiguration()->account.username, "person@example.com+a+c+d");
    // Three writes, for "+a", "+c" and "+d"; the stopped "+b" never wrote.
    EXPECT_EQ(store->writeCount(), 3);
}

TEST_F(ConfigurationManagerTest, CancelledDuringTheWriteStillPublishes)
{
    auto manager = makeManager();
    runTask(manager->loadConfiguration());
    std::stop_source stop;
    // Stop is requested from inside the write, after the save has begun, so the update still
    // finishes and publishes what was saved.
    store->keyring().setBeforeWrite([&stop](const QByteArray &) { stop.request_stop(); });
    runTask(manager->updateConfiguration(settingUsername("x"), stop.get_token()));
    EXPECT_EQ(manager->configuration()->account.username, "x");
    EXPECT_EQ(storedConfiguration()->account.username, "x");
}

TEST_F(ConfigurationManagerTest, OlderDexcomDocumentIsRewrittenInTheNewForm)
{
    // The older form keeps the account under "dexcom" and has no graph window.
    const json older{{"dexcom", {{"username", "u"}, {"password", "p"}, {"region", "us"}}},
                     {"app", {{"measurementUnit", "mg/dL"}, {"lowGlucoseThreshold", 70}, {"highGlucoseThreshold", 180}}}};
    store->setStoredBytes(QByteArray::fromStdString(older.dump()));
    auto manager = makeManager();
    runTask(manager->loadConfiguration());
    // An absent window stays absent in the configuration, while the getter reports 6 hours.
    EXPECT_EQ(manager->graphTimeWindowHours(), 6) << "absent window shows as 6 hours";
    EXPECT_FALSE(manager->configuration()->app.graphTimeWindowHours);
    // An update that changes nothing still saves, and the save writes the new form: an "account"
    // with provider "dexcom" and an explicit 6-hour window.
    runTask(manager->updateConfiguration([](const std::optional<AppConfiguration> &c) { return *c; }));
    const json saved = json::parse(store->storedBytes()->toStdString());
    EXPECT_FALSE(saved.contains("dexcom"));
    EXPECT_EQ(saved["account"]["username"], "u");
    EXPECT_EQ(saved["account"]["provider"], "dexcom");
    EXPECT_EQ(saved["app"]["graphTimeWindowHours"], 6);
}

TEST_F(ConfigurationManagerTest, TermsAcceptanceIsStoredOnce)
{
    defaults = makeDefaults();
    // A stored terms version that differs from the current one counts as not accepted.
    defaults->setValue(ConfigurationManager::kAcceptedTermsVersionKey, QStringLiteral("2025-01-01"));
    auto manager = makeManager();
    EXPECT_EQ(manager->acceptedTermsVersion(), "2025-01-01");
    EXPECT_FALSE(manager->hasAcceptedCurrentTerms());

    Emissions<std::optional<std::string>> published(manager.get(), &ConfigurationManager::acceptedTermsVersionChanged);
    manager->acceptCurrentTerms();
    EXPECT_TRUE(manager->hasAcceptedCurrentTerms());
    EXPECT_EQ(manager->acceptedTermsVersion(), "2026-10-07");
    EXPECT_EQ(defaults->value(ConfigurationManager::kAcceptedTermsVersionKey).toString(), "2026-10-07");
    // The acceptance time is the fake clock's start value, read back from the defaults.
    EXPECT_EQ(defaults::readDate(*defaults, ConfigurationManager::kTermsAcceptedAtKey), 1'800'000'000.0);

    clock->advance(3600);
    // Accepting again an hour later changes neither the stored time nor the version, and emits no
    // second change.
    manager->acceptCurrentTerms();
    EXPECT_EQ(defaults::readDate(*defaults, ConfigurationManager::kTermsAcceptedAtKey), 1'800'000'000.0)
        << "the date is written only once";
    EXPECT_EQ(published.count, 1);

    // A new manager over the same defaults reads the acceptance back.
    EXPECT_TRUE(makeManager()->hasAcceptedCurrentTerms());
}

// Empty defaults give no version and no acceptance.
TEST_F(ConfigurationManagerTest, NoStoredTermsMeansNotAccepted)
{
    auto manager = makeManager();
    EXPECT_FALSE(manager->acceptedTermsVersion());
    EXPECT_FALSE(manager->hasAcceptedCurrentTerms());
}

TEST_F(ConfigurationManagerTest, OnboardingFlagIsPublished)
{
    auto manager = makeManager();
    Emissions<bool> published(manager.get(), &ConfigurationManager::hasCompletedOnboardingChanged);
    manager->setHasCompletedOnboarding(true);
    EXPECT_TRUE(manager->hasCompletedOnboarding());
    ASSERT_EQ(published.count, 1);
    EXPECT_TRUE(std::get<0>(*published.last));
    // defaults() returns the same QSettings the fixture passed in.
    EXPECT_EQ(&manager->defaults(), defaults.get());
}

TEST(ConfigurationBuilders, BuildFromCurrentOrDefaults)
{
    GlucoseAccountConfiguration account;
    account.provider = GlucoseProvider::libreLinkUp;
    account.username = "u";
    AppConfiguration current;
    current.account.username = "old";
    current.app.lowGlucoseThreshold = 80;

    // configurationWithAccount replaces the account and the unit but keeps the current thresholds
    // (80 stays).
    auto withAccount = ConfigurationManager::configurationWithAccount(current, account, "mg/dL");
    EXPECT_EQ(withAccount.account, account);
    EXPECT_EQ(withAccount.app.lowGlucoseThreshold, 80);
    EXPECT_EQ(withAccount.app.measurementUnit, "mg/dL");
    // Without a current configuration the settings start from AppSettings::defaults, with only the
    // unit replaced.
    withAccount = ConfigurationManager::configurationWithAccount(std::nullopt, account, "mg/dL");
    AppSettings expected = AppSettings::defaults();
    expected.measurementUnit = "mg/dL";
    EXPECT_EQ(withAccount.app, expected);

    AppSettings settings;
    settings.alertsEnabled = false;
    // configurationReplacingSettings keeps the current account, or uses the empty account when
    // there is none.
    EXPECT_EQ(ConfigurationManager::configurationReplacingSettings(current, settings),
              (AppConfiguration{current.account, settings}));
    EXPECT_EQ(ConfigurationManager::configurationReplacingSettings(std::nullopt, settings),
              (AppConfiguration{GlucoseAccountConfiguration::empty(), settings}));

    // Clearing the account keeps the app settings; clearing credentials with no current
    // configuration gives the empty account with default settings.
    EXPECT_EQ(ConfigurationManager::configurationClearingAccountOf(current),
              (AppConfiguration{GlucoseAccountConfiguration::empty(), current.app}));
    EXPECT_EQ(ConfigurationManager::configurationClearingCredentials(std::nullopt),
              (AppConfiguration{GlucoseAccountConfiguration::empty(), AppSettings::defaults()}));
}

} // namespace
} // namespace quillby
