/*
 * Manages one account's glucose history folder: its configuration record, loaded lazily and cached
 * in configuration_, a key kept in the keychain, and the day files of readings. Most operations
 * first call prepareFolder(). It loads the configuration, retries a configuration write still
 * owed, refuses a folder marked for deletion and removes temporary-extension files. The operation
 * then reads the days, changes the configuration through writeConfiguration() and, for appends,
 * rewrites the affected days. snapshot() reuses the last reading list while the day lists are the
 * same objects.
 */
#include "history/GlucoseHistoryAccount.h"

#include "history/GlucoseHistoryAccountSupport.h"
#include "history/HistorySealing.h"
#include "history/LocalGlucoseHistoryFileAccess.h"

#include <algorithm>
#include <limits>
#include <ranges>

namespace quillby {

namespace fs = std::filesystem;
using namespace history_detail;

fs::path GlucoseHistoryAccount::configurationURL() const
{
    return directory_ / history_files::configuration;
}

GlucoseHistoryConfiguration &GlucoseHistoryAccount::loaded()
{
    // Filled on first use; later calls return the cached record, including changes not yet on
    // disk.
    if (!configuration_) {
        loadConfiguration();
    }
    return *configuration_;
}

// Orders by fetch time, then reading date, value and trend text, so any order of the same readings
// sorts the same way.
bool GlucoseHistoryAccount::readingOrder(const StoredReading &a, const StoredReading &b)
{
    if (a.fetchedAt != b.fetchedAt) {
        return a.fetchedAt < b.fetchedAt;
    }
    if (a.reading.date != b.reading.date) {
        return a.reading.date < b.reading.date;
    }
    if (a.reading.mgdL != b.reading.mgdL) {
        return a.reading.mgdL < b.reading.mgdL;
    }
    return a.reading.trendString < b.reading.trendString;
}

// MARK: - Configuration

void GlucoseHistoryAccount::loadConfiguration()
{
    if (configuration_) {
        return;
    }
    // Day files without their settings make the folder unreadable.
    configuration_ = readPlainRecord<GlucoseHistoryConfiguration>(*files_, configurationURL(),
                                                                  [this] { return !historyFileURLs().empty(); });
}

void GlucoseHistoryAccount::writeConfiguration(GlucoseHistoryConfiguration configuration, HistoryWriteFailure failure)
{
    // The cache takes the new record before the write, so it applies at once even if the write
    // throws. needsConfigurationWrite_ stays true unless the write lambda runs to its end.
    configuration_ = std::move(configuration);
    needsConfigurationWrite_ = true;
    unlessPending(failure, [&] {
        mappingFailures(GlucoseHistoryError::Case::storageFailure, [&] {
            files_->writeAtomically(history_json::encode(configuration_->toJSON()), configurationURL());
        });
        needsConfigurationWrite_ = false;
    });
}

void GlucoseHistoryAccount::prepareFolder(HistoryWriteFailure failure)
{
    loadConfiguration();
    // A record changed earlier whose write did not complete is written now, before anything else
    // relies on it.
    if (needsConfigurationWrite_) {
        writeConfiguration(*configuration_, failure);
    }
    // Checked after the retry, so a deletion mark held only in memory still stops the operation.
    if (configuration_->pendingDeletion) {
        throw GlucoseHistoryError::deletionIncomplete();
    }
    unlessPending(failure, [&] {
        mappingFailures(GlucoseHistoryError::Case::storageFailure, [&] {
            removeEntriesIn(directory_, *files_,
                            [](const fs::path &entry) { return hasExtension(entry, history_files::temporaryExtension); });
        });
    });
}

// MARK: - Key

QByteArray GlucoseHistoryAccount::loadOrCreateKey(bool create)
{
    const KeychainItemReadResult result = keychain_->read();
    // A keychain error throws instead of falling through, so it never leads to creating a key over
    // one that may exist.
    switch (result.kind) {
    case KeychainItemReadResult::Kind::status:
        throw GlucoseHistoryError::keychainFailure();
    case KeychainItemReadResult::Kind::data:
        // A stored key of the wrong size is refused, neither used nor replaced.
        if (result.bytes.size() != kHistoryKeySize) {
            throw GlucoseHistoryError::unavailableKey();
        }
        return result.bytes;
    case KeychainItemReadResult::Kind::notFound:
        break;
    }
    // A key is created only when asked and nothing could have been sealed with an earlier one: no
    // consent is recorded and there are no history files.
    const bool neverConsented = !configuration_ || !configuration_->consentVersion.has_value();
    if (create && neverConsented && historyFileURLs().empty()) {
        const QByteArray key = mappingFailures(GlucoseHistoryError::Case::keychainFailure, [] { return makeHistoryKey(); });
        // When the write fails, the new key is discarded by throwing, so nothing is sealed with a
        // key that was not stored.
        if (keychain_->write(key) != keychain_status::success) {
            throw GlucoseHistoryError::keychainFailure();
        }
        return key;
    }
    // An account that consented before, or that has sealed files, never gets a new key silently.
    throw GlucoseHistoryError::unavailableKey();
}

// MARK: - Operations

SharedGlucoseReadings GlucoseHistoryAccount::snapshotReadings(const FolderView &view)
{
    // The day lists are shared with the memo of opened files and replaced, never changed, when a
    // day changes: the same lists in the same order hold the same readings. They are remembered
    // weakly, and a remembered list is never mistaken for a newer one at its address.
    const auto same = [](const DayView &day, const std::weak_ptr<const StoredReadings> &source) {
        // Both tests false means the weak pointer and the list share one control block. A newer
        // list at a reused address has a different block, so it never matches.
        return !source.owner_before(day.readings) && !day.readings.owner_before(source);
    };
    // Unchanged only when the day count and each day's list object match, in order.
    const bool unchanged = snapshotSource_.size() == view.days.size() &&
                           std::equal(view.days.begin(), view.days.end(), snapshotSource_.begin(), same);
    if (unchanged) {
        return snapshotReadings_;
    }
    snapshotSource_.clear();
    // Releasing the old list first keeps only one full list alive at a time.
    snapshotReadings_ = SharedGlucoseReadings();   // the old list goes before the new one is built
    GlucoseReadings readings;
    readings.reserve(view.count());
    for (const auto &day : view.days) {
        const auto plain = std::views::transform(*day.readings, &StoredReading::reading);
        readings.insert(readings.end(), plain.begin(), plain.end());   // one size check a day
    }
    snapshotReadings_ = SharedGlucoseReadings(std::move(readings));
    snapshotSource_.reserve(view.days.size());
    for (const auto &day : view.days) {
        snapshotSource_.emplace_back(day.readings);
    }
    return snapshotReadings_;
}

GlucoseHistorySnapshot GlucoseHistoryAccount::snapshot(Date now)
{
    const FolderView view = prunedDays(now, HistoryWriteFailure::pending);
    GlucoseHistorySnapshot snapshot;
    snapshot.readings = snapshotReadings(view);
    GlucoseHistoryConfiguration &configuration = loaded();
    // Insights unlock once: the first time the rule holds, now is recorded, and later snapshots
    // skip the rule.
    if (!configuration.insightsUnlockedAt &&
        unlockRule_(snapshot.readings, configuration.collectionStartedAt, now)) {
        GlucoseHistoryConfiguration unlocked = configuration;
        unlocked.insightsUnlockedAt = now;
        writeConfiguration(std::move(unlocked), HistoryWriteFailure::pending);
    }
    // Copied after the possible write, so the snapshot carries an unlock time just set.
    snapshot.configuration = *configuration_;
    return snapshot;
}

void GlucoseHistoryAccount::attach(const std::string &scope, std::optional<Date> collectionCutoff,
                                   bool continuesInterval, Date now)
{
    prepareFolder(HistoryWriteFailure::pending);
    const GlucoseHistoryConfiguration &configuration = *configuration_;
    // A folder already tied to an account refuses another scope; a folder without a scope takes
    // this one.
    if (configuration.accountScope && *configuration.accountScope != scope) {
        throw GlucoseHistoryError::invalidConfiguration();
    }
    // With consent on record the key must already exist; passing false makes a missing key throw
    // instead of being created.
    if (configuration.consentVersion) {
        loadOrCreateKey(false);
    }
    // Attaching is a read: the history opens on a disk that takes no writes; an append or any
    // change writes the record first.
    writeConfiguration(configuration.attachedTo(scope, collectionCutoff, continuesInterval, now),
                       HistoryWriteFailure::pending);
}

GlucoseHistorySnapshot GlucoseHistoryAccount::enableCollection(Date now)
{
    prepareFolder();
    // Collection needs an attached account, so attach() must have run before.
    if (!configuration_->accountScope) {
        throw GlucoseHistoryError::accountRequired();
    }
    // A second call writes nothing and only returns a snapshot.
    if (configuration_->isEnabled) {
        return snapshot(now);
    }
    // The key is read or created before the enabled record is written, so a keychain failure
    // leaves collection off.
    loadOrCreateKey(true);
    writeConfiguration(configuration_->enabledForCollection(now));
    return snapshot(now);
}

GlucoseHistorySnapshot GlucoseHistoryAccount::setRetentionDays(int days, Date now)
{
    // Checked before touching the folder, so an invalid choice changes nothing.
    if (!GlucoseHistoryConfiguration::isRetentionChoice(days)) {
        throw GlucoseHistoryError::invalidRetention();
    }
    prepareFolder();
    GlucoseHistoryConfiguration configuration = *configuration_;
    configuration.retentionDays = days;
    writeConfiguration(std::move(configuration));
    return snapshot(now);
}

bool GlucoseHistoryAccount::append(const GlucoseReadings &readings, Date fetchedAt,
                                   const GlucoseHistoryCollectionToken &token, Date now)
{
    prepareFolder();
    const GlucoseHistoryConfiguration &configuration = *configuration_;
    // A disabled or deleting history, a token of another epoch or account, or a missing or
    // non-finite interval start drops the batch with false instead of throwing.
    if (!configuration.isEnabled || configuration.pendingDeletion || token.epoch != configuration.epoch ||
        !configuration.accountScope || *configuration.accountScope != token.accountScope ||
        !configuration.collectionIntervalStart || !std::isfinite(*configuration.collectionIntervalStart)) {
        return false;
    }
    // A fetch time that is not finite could not be written as JSON; such a batch is not saved.
    if (!std::isfinite(fetchedAt)) {
        return false;
    }
    StoredReadings accepted;
    for (const auto &reading : readings) {
        if (configuration.acceptsReading(reading, now)) {
            accepted.push_back(StoredReading{reading, fetchedAt});
            // Each accepted reading keeps the batch's fetch time, and its sample duration is
            // passed through storedSampleDuration before storing.
            accepted.back().reading.sampleDuration = storedSampleDuration(reading.sampleDuration);
        }
    }
    if (accepted.empty()) {
        return false;
    }
    const FolderView existing = prunedDays(now);
    if (existing.canonical) {
        // Merging is local: one reading per date, and the clean-up only compares a reading with
        // the one kept before it, 30 s at most. Re-merging the days the batch touches, with the
        // day before and after as context, gives what merging everything would give.
        std::int64_t first = std::numeric_limits<std::int64_t>::max();
        std::int64_t last = std::numeric_limits<std::int64_t>::min();
        // first and last end as the smallest and largest day numbers the batch touches.
        for (const auto &stored : accepted) {
            const std::int64_t day = *historyDayNumber(stored.reading.date);
            first = std::min(first, day);
            last = std::max(last, day);
        }
        const DayMap previous = dayMap(existing);
        DayMap next = previous;
        StoredReadings window;
        // Example: a batch on days 100 and 101 takes out whichever of days 99 to 102 exist, merges
        // them with the batch and puts the merged days back. Other days keep their list objects.
        // erase returns the next day, so the loop advances as it removes.
        for (auto day = next.lower_bound(first - 1); day != next.end() && day->first <= last + 1;) {
            window.insert(window.end(), day->second->begin(), day->second->end());
            day = next.erase(day);
        }
        window.insert(window.end(), std::make_move_iterator(accepted.begin()), std::make_move_iterator(accepted.end()));
        for (auto &[day, readings] : dayMap(mergeStoredReadings(std::move(window)))) {
            next[day] = std::move(readings);
        }
        // The untouched previous map goes along with the new one for writeDays to compare. The key
        // is read or created only here, once there are readings to store.
        return writeDays(next, previous, loadOrCreateKey(true), true);
    }
    // Without a canonical layout, all readings are merged again and every day is rebuilt from the
    // result.
    const StoredReadings existingReadings = existing.flattened();
    StoredReadings combined;
    combined.reserve(existingReadings.size() + accepted.size());
    combined.insert(combined.end(), existingReadings.begin(), existingReadings.end());
    combined.insert(combined.end(), std::make_move_iterator(accepted.begin()), std::make_move_iterator(accepted.end()));
    const StoredReadings merged = mergeStoredReadings(std::move(combined));
    return writeDays(dayMap(merged), dayMap(existingReadings), loadOrCreateKey(true), false);
}

} // namespace quillby
