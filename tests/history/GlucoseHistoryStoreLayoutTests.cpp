/*
 * Checks what GlucoseHistoryStoreCore leaves on disk under the fixture's temporary root: the
 * folder tree, its permission bits, the manifest and configuration JSON, and the sealed day files
 * opened again with the scope's key. Each test uses the fixture's store member and often builds
 * fresh cores with makeCore on the same root, so the checks cover what a later start reads back,
 * not only what one core holds in memory. Damage, write failures and keyring changes come through
 * the fixture's files and keyring doubles. Failures are checked both by the thrown
 * GlucoseHistoryError kind and by the files being left as they were.
 */
#include "HistoryTestSupport.h"

#include "history/HistoryDigest.h"

#include <algorithm>

namespace quillby::test {
namespace {

const std::string kScopeA = "3cae8c255dd522c93883357604e5e8e498d35478b781b3b2cb5e5ecc29b2db0a";   // Dexcom us/Ann
const std::string kScopeB = "de667099198313cd0415c5c57bea5558413d620cb6efb209b565be64d37b5cf4";   // Libre ann/p1

// Adds to HistoryRootFixture a store made when the test object is built, and a helper that leaves
// an account active with collection on.
class HistoryStoreLayout : public HistoryRootFixture {
protected:
    // Built once per test; a test that wants to see what a restart reads calls makeCore again for
    // an independent core on the same root.
    std::unique_ptr<GlucoseHistoryStoreCore> store = makeCore();

    // Activation has to come first because enableCollection takes no scope and acts on the active
    // account; the returned token pairs the scope with the epoch that this enable produced, which
    // append checks.
    GlucoseHistoryCollectionToken enabled(const std::string &scope, Date now = kNow)
    {
        store->activateAccount(scope, now);
        const auto snapshot = store->enableCollection(now);
        return {scope, snapshot.configuration.epoch};
    }
};

TEST_F(HistoryStoreLayout, WritesTheDocumentedTreeWithOwnerOnlyModes)
{
    const auto token = enabled(kScopeA);
    // Both readings, 120 s and 60 s before kNow, fall on day 20833, so this one append writes a
    // single day file, with fetchedAt kNow - 5 recorded for each reading.
    store->append({historyReading(kNow - 120, 110), historyReading(kNow - 60, 115)}, kNow - 5, token, kNow);

    // The account folder is named by the SHA-256 hex digest of the scope, not by the scope text;
    // pinning the literal makes any change to the digest input fail here.
    const std::string digest = sha256Digest(kScopeA);
    EXPECT_EQ(digest, "72261e6a307572f391e00283d5ed4322460a98f4fe17ee1468689640e4a80ccc");
    // The day index is the reading time divided by kDaySeconds and truncated; kNow is 08:00 UTC of
    // day 20833, so kNow - 60 still gives 20833.
    const std::string dayName = std::to_string(static_cast<long long>((kNow - 60) / kDaySeconds)) + ".history";
    EXPECT_EQ(dayName, "20833.history");
    // Exact name sets, so a stray temporary file or any extra file also fails the test.
    EXPECT_EQ(entries(root), (std::set<std::string>{"accounts", "manifest.json"}));
    EXPECT_EQ(entries(root / "accounts"), (std::set<std::string>{digest}));
    EXPECT_EQ(entries(folder(digest)), (std::set<std::string>{"configuration.json", dayName}));
    // Every directory is owner-only 0700 and every file 0600; the path is streamed so a failure
    // names the entry.
    for (const fs::path &path : {root, root / "accounts", folder(digest)}) {
        EXPECT_EQ(mode(path), 0700u) << path;
    }
    for (const fs::path &path : {root / "manifest.json", folder(digest) / "configuration.json", folder(digest) / dayName}) {
        EXPECT_EQ(mode(path), 0600u) << path;
    }

    const nlohmann::json manifest = readJSON(root / "manifest.json");
    // After activation the manifest lists the scope digest and also records it as the attached
    // scope.
    EXPECT_EQ(manifest, (nlohmann::json{{"schemaVersion", 1}, {"scopes", {digest}}, {"pendingDeletion", false},
                                         {"attachedScopeID", digest}}));

    const nlohmann::json configuration = readJSON(folder(digest) / "configuration.json");
    // Collecting the key names makes the test fail when a field is added or dropped, not only when
    // a value changes.
    std::set<std::string> keys;
    for (const auto &item : configuration.items()) {
        keys.insert(item.key());
    }
    EXPECT_EQ(keys, (std::set<std::string>{"schemaVersion", "isEnabled", "retentionDays", "consentVersion", "accountScope",
                                           "epoch", "collectionStartedAt", "pendingDeletion", "hasPreviouslyEnabled",
                                           "collectionIntervalStart"}));
    EXPECT_EQ(configuration["accountScope"], kScopeA);
    EXPECT_EQ(configuration["epoch"], uuidText(token.epoch));
    EXPECT_EQ(configuration["consentVersion"], 1);
    // Times are stored as doubles shifted by kReferenceDateOffset; collection started at kNow
    // because enabled was called with kNow.
    EXPECT_DOUBLE_EQ(configuration["collectionStartedAt"].get<double>(), kNow - kReferenceDateOffset);
    // The collection interval starts one day before the enable time, so with kNow it is kNow -
    // kDaySeconds, shifted the same way.
    EXPECT_DOUBLE_EQ(configuration["collectionIntervalStart"].get<double>(), kNow - kDaySeconds - kReferenceDateOffset);

    // The key is looked up by the folder digest and must be 32 bytes; the day file is then opened
    // with it to check the plaintext.
    const auto key = scopeKey(digest);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32);
    const nlohmann::json day = openDayFile(folder(digest) / dayName, *key);
    EXPECT_EQ(day["schemaVersion"], 1);
    EXPECT_EQ(day["source"], "glucose-cloud");
    EXPECT_EQ(day["accountScope"], kScopeA);
    ASSERT_EQ(day["readings"].size(), 2u);
    EXPECT_DOUBLE_EQ(day["readings"][0]["fetchedAt"].get<double>(), kNow - 5 - kReferenceDateOffset);
    // Index 1 is the second reading appended, kNow - 60 at 115 mg/dL, and its date uses the same
    // offset as the configuration.
    EXPECT_DOUBLE_EQ(day["readings"][1]["reading"]["date"].get<double>(), kNow - 60 - kReferenceDateOffset);
    EXPECT_EQ(day["readings"][1]["reading"]["mgdL"], 115.0);
}

// Each case damages the day file in one way; a fresh core must then refuse activation with
// unreadableHistory, leave the folder's entries exactly as they were and end with no active scope.
TEST_F(HistoryStoreLayout, DayFilesOpenOnlyUnderTheirOwnNameScopeAndLength)
{
    const auto token = enabled(kScopeA);
    store->append({historyReading(kNow - 60)}, kNow, token, kNow);
    const fs::path account = folder(sha256Digest(kScopeA));
    const fs::path day = account / "20833.history";
    // The original sealed bytes are kept so every case can restore the file before the next one
    // runs.
    const QByteArray original = readHistoryFile(day);
    const QByteArray key = *scopeKey(sha256Digest(kScopeA));

    struct Case {
        const char *name;
        std::function<void()> damage;
    };
    // The sealed cases pass historyAssociatedData(day) for the file's own path, so only the stated
    // damage differs; the first case fails because the copy under 20832.history is opened with
    // that name's associated data.
    const std::vector<Case> cases = {
        {"copied to another day's name", [&] { writeBytes(account / "20832.history", original); }},
        {"short file", [&] { writeBytes(day, original.left(27)); }},
        {"flipped byte", [&] {
             // Flips one bit of one byte of the sealed data; any change to the sealed bytes must
             // make opening fail.
             QByteArray changed = original;
             changed[20] = static_cast<char>(changed[20] ^ 0x40);
             writeBytes(day, changed);
         }},
        {"foreign scope", [&] {
             // Sealed with the right key and path, so the only fault is the scope inside the JSON,
             // which names another account.
             GlucoseHistoryDayFile foreign;
             foreign.accountScope = kScopeB;
             foreign.readings = {{historyReading(kNow - 60), kNow}};
             writeBytes(day, sealHistory(history_json::encode(foreign.toJSON()), key, historyAssociatedData(day)));
         }},
        {"unknown source", [&] {
             // Scope and seal are correct; only the source string is one the store does not
             // accept.
             GlucoseHistoryDayFile other;
             other.source = "somewhere-else";
             other.accountScope = kScopeA;
             writeBytes(day, sealHistory(history_json::encode(other.toJSON()), key, historyAssociatedData(day)));
         }},
        {"not JSON", [&] { writeBytes(day, sealHistory(QByteArray("not json"), key, historyAssociatedData(day))); }},
    };
    // After each case the extra copy is removed and the original bytes are written back, so the
    // cases stay independent of their order.
    for (const auto &c : cases) {
        c.damage();
        // Entry names are taken after the damage so the check below proves the failed activation
        // neither deleted nor repaired any file.
        const auto before = entries(account);
        auto fresh = makeCore();
        EXPECT_HISTORY_ERROR(fresh->activateAccount(kScopeA, kNow), unreadableHistory) << c.name;
        EXPECT_EQ(entries(account), before) << c.name;   // nothing deleted or repaired
        EXPECT_FALSE(fresh->activeScope()) << c.name;
        fs::remove(account / "20832.history");
        writeBytes(day, original);
    }

    // A legacy day file says "dexcom-share" and is accepted.
    GlucoseHistoryDayFile legacySource;
    // Besides "glucose-cloud", this legacy source string is accepted: a fresh core opens the file
    // and returns its one reading.
    legacySource.source = "dexcom-share";
    legacySource.accountScope = kScopeA;
    legacySource.readings = {{historyReading(kNow - 60), kNow}};
    writeBytes(day, sealHistory(history_json::encode(legacySource.toJSON()), key, historyAssociatedData(day)));
    EXPECT_EQ(makeCore()->activateAccount(kScopeA, kNow).readings.size(), 1u);
}

// Day files written elsewhere (an older version, the legacy move) may keep a reading in another
// day's file. Rewriting that file must not drop the reading: it moves to its own day's file.
TEST_F(HistoryStoreLayout, AReadingKeptInAnotherDaysFileIsMovedNotLost)
{
    // The token is not kept; the enable is only there to create the folder, the configuration and
    // the scope key.
    enabled(kScopeA);
    const std::string digest = sha256Digest(kScopeA);
    const QByteArray key = *scopeKey(digest);
    // Writes a sealed day file under any name, bypassing the store, so a file can be given a
    // reading that belongs to another day.
    const auto seal = [&](const std::string &name, GlucoseHistoryStoredReadings readings) {
        GlucoseHistoryDayFile day;
        day.accountScope = kScopeA;
        day.readings = std::move(readings);
        const fs::path path = folder(digest) / name;
        writeBytes(path, sealHistory(history_json::encode(day.toJSON()), key, historyAssociatedData(path)));
    };
    const auto datesOf = [](const GlucoseHistorySnapshot &snapshot) {
        std::vector<Date> dates;
        for (const auto &reading : snapshot.readings) {
            dates.push_back(reading.date);
        }
        return dates;
    };
    const Date yesterday = kNow - 20 * 3600;   // day 20832; kNow is 08:00 UTC of day 20833
    const Date misplaced = kNow - 3600;        // day 20833, but kept in yesterday's file

    struct Case {
        const char *name;
        bool repeatInYesterdaysFile;   // a repeat within 30 s that merging removes
        GlucoseReadings batch;         // what the next poll brings
    };
    // Four ways to reach the misplaced reading: append a reading of day 20832 so yesterday's file
    // is rewritten, append one of today, only read, or let a merge rewrite yesterday's file.
    const std::vector<Case> cases = {
        {"append to the file holding it", false, {historyReading(yesterday + 600, 150)}},
        {"append to its own day", false, {historyReading(kNow - 60, 160)}},
        {"snapshot only", false, {}},
        {"merging rewrites the file holding it", true, {}},
    };
    for (const auto &c : cases) {
        // Only day files are removed, so each case starts with just the two sealed files while
        // configuration.json stays.
        for (const auto &name : entries(folder(digest))) {
            if (name.ends_with(".history")) {
                fs::remove(folder(digest) / name);
            }
        }
        GlucoseHistoryStoredReadings yesterdays = {{historyReading(yesterday, 110), kNow - 5},
                                                   {historyReading(misplaced, 120), kNow - 5}};
        if (c.repeatInYesterdaysFile) {
            // yesterday + 10 is within 30 s of the reading at yesterday, so merging drops it; this
            // is why it is not among the expected dates.
            yesterdays.push_back({historyReading(yesterday + 10, 110), kNow - 5});
        }
        seal("20832.history", yesterdays);
        seal("20833.history", {{historyReading(kNow - 1800, 130), kNow - 5}});
        auto store = makeCore();
        store->activateAccount(kScopeA, kNow);
        if (!c.batch.empty()) {
            // The token is rebuilt from the active account's configuration epoch because the token
            // from enabled was discarded.
            store->append(c.batch, kNow, {kScopeA, store->activeAccount()->configuration()->epoch}, kNow);
        }
        // The three kept readings plus the batch, sorted; in the first case that is yesterday,
        // yesterday + 600, misplaced, kNow - 1800, since yesterday is kNow - 72000 and misplaced
        // kNow - 3600.
        std::vector<Date> expected = {yesterday, misplaced, kNow - 1800};
        for (const auto &reading : c.batch) {
            expected.push_back(reading.date);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(datesOf(store->snapshot(kNow)), expected) << c.name;
        // A second fresh core reads only the disk, so the misplaced reading must have been written
        // into some file, not only kept in memory.
        EXPECT_EQ(datesOf(makeCore()->activateAccount(kScopeA, kNow)), expected) << c.name;   // as on disk
    }
}

TEST_F(HistoryStoreLayout, LeftoverTemporaryFilesDisappearAtTheNextOperation)
{
    const auto token = enabled(kScopeA);
    const fs::path account = folder(sha256Digest(kScopeA));
    // Leftover names follow the temporary pattern: a leading dot and a .tmp suffix.
    writeBytes(root / ".0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.tmp", QByteArray("partial"));
    writeBytes(account / ".11111111-2222-3333-4444-555555555555.tmp", QByteArray("partial"));
    // prepareStorage clears temporary files at the root but leaves the one in the account folder,
    // which goes only when the append works in that folder.
    store->prepareStorage();
    EXPECT_EQ(entries(root), (std::set<std::string>{"accounts", "manifest.json"}));
    EXPECT_EQ(entries(account).count(".11111111-2222-3333-4444-555555555555.tmp"), 1u);
    store->append({historyReading(kNow - 60)}, kNow, token, kNow);
    EXPECT_EQ(entries(account), (std::set<std::string>{"configuration.json", "20833.history"}));
}

TEST_F(HistoryStoreLayout, MissingOrInvalidManifestStopsEverythingButDeleteAll)
{
    enabled(kScopeA);
    // With the manifest gone, a fresh core refuses both reads and activation with
    // invalidConfiguration.
    fs::remove(root / "manifest.json");
    auto fresh = makeCore();
    EXPECT_HISTORY_ERROR(fresh->snapshot(kNow), invalidConfiguration);
    EXPECT_HISTORY_ERROR(fresh->activateAccount(kScopeA, kNow), invalidConfiguration);

    // Well-formed JSON with a schema version, a scope list and the deletion flag is still rejected
    // by a fresh core.
    writeBytes(root / "manifest.json", QByteArray("{\"schemaVersion\":1,\"scopes\":[\"ABC\"],\"pendingDeletion\":false}"));
    fresh = makeCore();
    EXPECT_HISTORY_ERROR(fresh->snapshot(kNow), invalidConfiguration);
}

TEST_F(HistoryStoreLayout, FolderWithDayFilesButNoConfigurationIsUnreadableAndGetsNoKey)
{
    const auto token = enabled(kScopeA);
    store->append({historyReading(kNow - 60)}, kNow, token, kNow);
    const std::string digest = sha256Digest(kScopeA);
    fs::remove(folder(digest) / "configuration.json");
    // The key is stored under the "Quillby.history" service with the account name
    // "encryption-key-v2-" followed by the digest.
    keyring->removeItem(QStringLiteral("Quillby.history"), QString::fromStdString("encryption-key-v2-" + digest));
    auto fresh = makeCore();
    // A folder with day files but no configuration is refused, and activation does not create a
    // new key for it.
    EXPECT_HISTORY_ERROR(fresh->activateAccount(kScopeA, kNow), invalidConfiguration);
    EXPECT_FALSE(scopeKey(digest));
}

TEST_F(HistoryStoreLayout, KeyProblemsAreReportedNotPapered)
{
    const auto token = enabled(kScopeA);
    store->append({historyReading(kNow - 60)}, kNow, token, kNow);
    const std::string digest = sha256Digest(kScopeA);
    const QString account = QString::fromStdString("encryption-key-v2-" + digest);

    // A 16-byte item where the store uses 32-byte keys is reported as unavailableKey.
    keyring->setItem(QStringLiteral("Quillby.history"), account, QByteArray(16, 'k'));
    EXPECT_HISTORY_ERROR(makeCore()->activateAccount(kScopeA, kNow), unavailableKey);

    keyring->removeItem(QStringLiteral("Quillby.history"), account);
    // With the key removed from an account that had consented, activation reports the problem
    // rather than making a new key, which could not open the existing day files.
    EXPECT_HISTORY_ERROR(makeCore()->activateAccount(kScopeA, kNow), unavailableKey);   // consented before
    EXPECT_FALSE(scopeKey(digest));                                                      // no new key made

    // A keyring read failure becomes keychainFailure carrying the user-facing text checked below.
    keyring->setReadFailure(keychain_status::authFailed);
    try {
        makeCore()->activateAccount(kScopeA, kNow);
        // Reached only if activation did not throw.
        ADD_FAILURE() << "expected a keyring failure";
    } catch (const GlucoseHistoryError &error) {
        EXPECT_EQ(error.kind, GlucoseHistoryError::Case::keychainFailure);
        EXPECT_STREQ(error.what(),
                     "Saved history could not access the system keyring. Try again after unlocking your keyring.");
    }
}

TEST_F(HistoryStoreLayout, AFailedConfigurationWriteIsRetriedByTheNextOperation)
{
    store->activateAccount(kScopeA, kNow);
    const fs::path configuration = folder(sha256Digest(kScopeA)) / "configuration.json";
    // Only writes to this configuration path fail; activation above already wrote it with
    // collection off.
    files->failWrite = [&](const fs::path &target) { return target == configuration; };
    EXPECT_HISTORY_ERROR(store->enableCollection(kNow), storageFailure);
    // The disk still says disabled, but the account remembers that its configuration needs
    // writing.
    EXPECT_FALSE(readJSON(configuration)["isEnabled"].get<bool>());
    ASSERT_TRUE(store->activeAccount());
    EXPECT_TRUE(store->activeAccount()->needsConfigurationWrite());

    files->failWrite = [](const fs::path &) { return false; };
    // The next operation, even a snapshot, retries the write; both the result and the file then
    // show collection on.
    const auto snapshot = store->snapshot(kNow);
    EXPECT_TRUE(snapshot.configuration.isEnabled);
    EXPECT_TRUE(readJSON(configuration)["isEnabled"].get<bool>());
}

// A disk that takes no writes: a start opens the saved history all the same (the records of the
// attach and of the readings retention drops are written later), changes report the failure,
// and once writes work again everything is written.
TEST_F(HistoryStoreLayout, ReadsGoOnWhileNothingCanBeWritten)
{
    // Collection starts at kNow - 600 so both readings fall after it.
    const auto token = enabled(kScopeA, kNow - 600);
    store->append({historyReading(kNow - 300, 110), historyReading(kNow - 120, 115)}, kNow, token, kNow);
    // A reading two days later goes into a day file of its own.
    store->append({historyReading(kNow + 2 * kDaySeconds, 120)}, kNow + 2 * kDaySeconds, token, kNow + 2 * kDaySeconds);
    const fs::path folderA = folder(sha256Digest(kScopeA));
    const std::set<std::string> saved = entries(folderA);
    // Bytes are captured to prove nothing is rewritten while every write fails.
    const QByteArray configurationBefore = readHistoryFile(folderA / "configuration.json");
    const QByteArray firstDayBefore = readHistoryFile(folderA / "20833.history");

    // The reading at kNow - 300 has just passed the 90 days; its day file would be rewritten.
    const Date later = kNow - 300 + 90 * kDaySeconds + 1;
    files->failWrite = [](const fs::path &) { return true; };
    // A fresh core under failing writes still opens the history: two readings, the scope and the
    // enabled flag.
    store = makeCore();
    const auto opened = store->activateAccount(kScopeA, later);
    EXPECT_EQ(opened.readings.size(), 2u);
    EXPECT_EQ(opened.configuration.accountScope, kScopeA);
    EXPECT_TRUE(opened.configuration.isEnabled);
    EXPECT_EQ(store->snapshot(later + 60).readings.size(), 2u);
    const GlucoseHistoryCollectionToken attached{kScopeA, opened.configuration.epoch};
    // Any change throws storageFailure and leaves every file and name as it was.
    EXPECT_HISTORY_ERROR(store->append({historyReading(later, 130)}, later, attached, later + 60), storageFailure);
    EXPECT_EQ(entries(folderA), saved);
    EXPECT_EQ(readHistoryFile(folderA / "configuration.json"), configurationBefore);
    EXPECT_EQ(readHistoryFile(folderA / "20833.history"), firstDayBefore);

    files->failWrite = [](const fs::path &) { return false; };
    // Once writes work, this append writes the pending configuration and manifest, the pruned day
    // file and the new reading: kNow - 120, kNow + 2 days and later.
    store->append({historyReading(later, 130)}, later, attached, later + 60);
    EXPECT_FALSE(store->activeAccount()->needsConfigurationWrite());
    EXPECT_FALSE(store->needsManifestWrite());
    EXPECT_EQ(store->snapshot(later + 60).readings.size(), 3u);
    EXPECT_NE(readHistoryFile(folderA / "20833.history"), firstDayBefore);   // pruned on disk too
    EXPECT_EQ(makeCore()->activateAccount(kScopeA, later + 60).readings.size(), 3u);
}

TEST_F(HistoryStoreLayout, AFailedManifestWriteIsRetriedByTheNextOperation)
{
    // Activation only reads: it goes on with the manifest in memory, and changes wait for it.
    files->failWrite = [&](const fs::path &target) { return target.filename() == "manifest.json"; };
    EXPECT_NO_THROW(store->activateAccount(kScopeA, kNow));
    EXPECT_TRUE(store->needsManifestWrite());
    EXPECT_EQ(store->activeScope(), kScopeA);
    EXPECT_HISTORY_ERROR(store->enableCollection(kNow), storageFailure);
    files->failWrite = [](const fs::path &) { return false; };
    // prepareStorage retries the held manifest write, and the written file lists the scope's
    // digest.
    store->prepareStorage();
    EXPECT_FALSE(store->needsManifestWrite());
    EXPECT_EQ(readJSON(root / "manifest.json")["scopes"], nlohmann::json::array({sha256Digest(kScopeA)}));
}

} // namespace
} // namespace quillby::test
