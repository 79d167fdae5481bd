/*
 * Carries out the saved-history operations on the history root. A manifest, read once into
 * manifest_, records the registered account folder digests, the attached digest, the collection
 * cutoff and a pending-deletion flag. Each account is a GlucoseHistoryAccount built on the folder
 * named by the SHA-256 digest of its scope, sharing files_ and cache_. Every operation starts with
 * prepareStorage, which retries a manifest write left pending, finishes an interrupted deletion
 * and clears temporary files. Snapshots and activation defer storage failures with
 * HistoryWriteFailure::pending. Deleting everything records pendingDeletion before purge removes
 * folders and keys.
 */
#include "history/GlucoseHistoryStoreCore.h"

#include "history/GlucoseHistoryAccountSupport.h"
#include "history/GlucoseHistoryError.h"
#include "history/HistoryDigest.h"
#include "history/LocalGlucoseHistoryFileAccess.h"

#include <algorithm>
#include <limits>

namespace quillby {

namespace fs = std::filesystem;

using namespace history_detail;

GlucoseHistoryStoreCore::GlucoseHistoryStoreCore(fs::path directory, std::shared_ptr<KeychainItemStoring> legacyKeychain,
                                                 HistoryScopeKeychainFactory keychainFactory,
                                                 InsightsUnlockRule unlockRule,
                                                 std::shared_ptr<GlucoseHistoryFileAccess> files)
    : directory_(std::move(directory)),
      keychain_(std::move(legacyKeychain)),
      keychainFactory_(std::move(keychainFactory)),
      unlockRule_(std::move(unlockRule)),
      files_(std::move(files))
{
}

fs::path GlucoseHistoryStoreCore::accountDirectory(const std::string &folderDigest) const
{
    // Account folders sit under the accounts folder, each named by a digest, never by the scope
    // text itself.
    return directory_ / history_files::accounts / folderDigest;
}

// MARK: - Manifest

void GlucoseHistoryStoreCore::loadManifest()
{
    // Read from disk only once; afterwards every change goes through writeManifest, which replaces
    // this cached copy.
    if (manifest_) {
        return;
    }
    // Account folders without their manifest make the store unreadable.
    manifest_ = readPlainRecord<GlucoseHistoryManifest>(*files_, directory_ / history_files::manifest,
                                                        [this] { return !scopeDirectories().empty(); });
}

void GlucoseHistoryStoreCore::writeManifest(GlucoseHistoryManifest manifest, HistoryWriteFailure failure)
{
    // The cached manifest changes first, so memory shows the change even when the disk refuses it.
    // The flag stays true until a write succeeds, and prepareStorage then retries it.
    manifest_ = std::move(manifest);
    needsManifestWrite_ = true;
    unlessPending(failure, [&] {
        mappingFailures(GlucoseHistoryError::Case::storageFailure, [&] {
            files_->writeAtomically(history_json::encode(manifest_->toJSON()), directory_ / history_files::manifest);
        });
        // Reached only after writeAtomically returned, so any failure leaves the retry flag set.
        needsManifestWrite_ = false;
    });
}

void GlucoseHistoryStoreCore::registerScope(const std::string &folderDigest, HistoryWriteFailure failure)
{
    loadManifest();
    // A digest that is already registered causes no write.
    if (std::find(manifest_->scopes.begin(), manifest_->scopes.end(), folderDigest) != manifest_->scopes.end()) {
        return;
    }
    GlucoseHistoryManifest manifest = *manifest_;
    manifest.scopes.push_back(folderDigest);
    // Kept sorted, so the order does not depend on the order of registration: registering "b2" and
    // then "a1" stores ["a1", "b2"].
    std::sort(manifest.scopes.begin(), manifest.scopes.end());
    writeManifest(std::move(manifest), failure);
}

void GlucoseHistoryStoreCore::setAttachedScopeID(const std::optional<std::string> &folderDigest,
                                                 HistoryWriteFailure failure)
{
    loadManifest();
    // No write when the value is unchanged, including when both are empty.
    if (manifest_->attachedScopeID == folderDigest) {
        return;
    }
    GlucoseHistoryManifest manifest = *manifest_;
    manifest.attachedScopeID = folderDigest;
    writeManifest(std::move(manifest), failure);
}

std::vector<std::string> GlucoseHistoryStoreCore::scopeDirectories() const
{
    // Only names that pass isFolderDigest count; other entries in the accounts folder are ignored.
    // A missing accounts folder gives an empty list.
    return mappingFailures(GlucoseHistoryError::Case::storageFailure, [&] {
        std::vector<std::string> names;
        const fs::path accounts = directory_ / history_files::accounts;
        if (!pathExists(accounts)) {
            return names;
        }
        for (const auto &entry : fs::directory_iterator(accounts)) {
            const std::string name = entry.path().filename().native();
            if (isFolderDigest(name)) {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    });
}

// MARK: - Preparation and accounts

void GlucoseHistoryStoreCore::prepareStorage(HistoryWriteFailure failure)
{
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a missing or uninspectable
    // root just skips the backup marks.
    if (fs::is_directory(directory_, error)) {
        files_->excludeFromBackup(directory_);   // restores the marks when someone removed them
    }
    loadManifest();
    // Retries a manifest change that an earlier pending write could not store.
    if (needsManifestWrite_) {
        writeManifest(*manifest_, failure);
    }
    // Finishes a deletion that was recorded but did not complete.
    if (manifest_->pendingDeletion) {
        purge();
    }
    // Leftover temporary files in the root are removed; under pending, a storage failure here is
    // not reported.
    unlessPending(failure, [&] {
        mappingFailures(GlucoseHistoryError::Case::storageFailure, [&] {
            removeEntriesIn(directory_, *files_,
                            [](const fs::path &entry) { return hasExtension(entry, history_files::temporaryExtension); });
        });
    });
}

std::unique_ptr<GlucoseHistoryAccount> GlucoseHistoryStoreCore::makeAccount(const std::string &scope,
                                                                            HistoryWriteFailure failure)
{
    const std::string digest = sha256Digest(scope);
    // Registered in the manifest before the account exists, so later pruning and deleteAllHistory
    // know the folder.
    registerScope(digest, failure);
    return std::make_unique<GlucoseHistoryAccount>(accountDirectory(digest),
                                                   std::shared_ptr<KeychainItemStoring>(keychainFactory_(digest)),
                                                   files_, unlockRule_, &cache_);
}

GlucoseHistoryAccount &GlucoseHistoryStoreCore::requireActiveAccount(Date now)
{
    if (!activeScope_) {
        throw GlucoseHistoryError::accountRequired();
    }
    // The account object is reused until activation changes the scope or deleteAllHistory drops
    // it.
    if (activeAccount_) {
        return *activeAccount_;
    }
    // Reached only when deleteAllHistory dropped the account while the scope stayed active. It is
    // attached again with false where activateAccount passes continuesInterval.
    loadManifest();
    std::unique_ptr<GlucoseHistoryAccount> account = makeAccount(*activeScope_, HistoryWriteFailure::pending);
    account->attach(*activeScope_, manifest_->collectionCutoff, false, now);
    setAttachedScopeID(sha256Digest(*activeScope_), HistoryWriteFailure::pending);
    activeAccount_ = std::move(account);
    return *activeAccount_;
}

GlucoseHistorySnapshot GlucoseHistoryStoreCore::detachedSnapshot() const
{
    GlucoseHistorySnapshot snapshot;
    // With no manifest loaded yet, the snapshot keeps its default configuration.
    if (manifest_) {
        snapshot.configuration.collectionCutoff = manifest_->collectionCutoff;
        snapshot.configuration.pendingDeletion = manifest_->pendingDeletion;
    }
    return snapshot;
}

void GlucoseHistoryStoreCore::pruneInactiveAccounts(Date now)
{
    loadManifest();
    // Starts true, so a failure to inspect the legacy file counts as one being present, and
    // pruning is skipped.
    bool legacyConfigurationExists = true;
    try {
        legacyConfigurationExists = pathExists(directory_ / history_files::configuration);
    } catch (...) {
    }
    if (manifest_->legacyMigrationScope || legacyConfigurationExists) {
        return;   // an older layout is not moved yet
    }
    const std::optional<std::string> activeDigest =
        activeScope_ ? std::optional<std::string>(sha256Digest(*activeScope_)) : std::nullopt;
    const std::vector<std::string> scopes = manifest_->scopes;
    for (const std::string &digest : scopes) {
        // An empty activeDigest equals no digest, so with no active scope every registered folder
        // is pruned.
        if (digest == activeDigest) {
            continue;
        }
        try {
            // A temporary account object per folder; it shares cache_ and files_ with the active
            // one.
            GlucoseHistoryAccount account(accountDirectory(digest), std::shared_ptr<KeychainItemStoring>(keychainFactory_(digest)),
                                          files_, unlockRule_, &cache_);
            account.prepareFolder();
            account.prune(now);
        } catch (...) {
            // One unreadable folder does not keep the others from being pruned.
        }
    }
}

// MARK: - Operations

// Snapshots and account activation only read: the records they keep up to date are written when
// the disk takes them (HistoryWriteFailure::pending), so saved history that can be read is shown
// also on a full or read-only disk, and the next change reports the failure.
GlucoseHistorySnapshot GlucoseHistoryStoreCore::snapshot(Date now)
{
    prepareStorage(HistoryWriteFailure::pending);
    if (!activeScope_) {
        // With no active account, every registered folder is pruned and the snapshot carries only
        // the manifest's settings.
        pruneInactiveAccounts(now);
        return detachedSnapshot();
    }
    migrateLegacyLayoutIfNeeded();
    GlucoseHistoryAccount &account = requireActiveAccount(now);
    account.prepareFolder(HistoryWriteFailure::pending);
    GlucoseHistorySnapshot result = account.snapshot(now);
    pruneInactiveAccounts(now);
    return result;
}

GlucoseHistorySnapshot GlucoseHistoryStoreCore::activateAccount(const std::optional<std::string> &scope, Date now)
{
    // Re-activating the same scope keeps the account and its interval and just returns a snapshot.
    if (scope && activeScope_ && *scope == *activeScope_) {
        return snapshot(now);
    }

    // Detach: tokens of the old account become invalid and its collection interval ends.
    std::unique_ptr<GlucoseHistoryAccount> previous = std::move(activeAccount_);
    activeAccount_.reset();
    activeScope_.reset();
    if (previous) {
        // (A detach that cannot be written leaves the old account's interval open on disk; its
        // next attach starts a new one, as the manifest no longer names it.)
        previous->prepareFolder(HistoryWriteFailure::pending);
        // Records the old account as detached in its own configuration before the new one is
        // looked at.
        previous->writeConfiguration(previous->configuration()->detached(), HistoryWriteFailure::pending);
    }

    prepareStorage(HistoryWriteFailure::pending);
    if (!scope) {
        // Signing out clears the attached digest, so the next attach of any account starts a new
        // interval.
        setAttachedScopeID(std::nullopt, HistoryWriteFailure::pending);
        return detachedSnapshot();
    }
    migrateLegacyLayoutIfNeeded();
    const std::string digest = sha256Digest(*scope);
    std::unique_ptr<GlucoseHistoryAccount> account = makeAccount(*scope, HistoryWriteFailure::pending);
    // The day files are opened while the configuration is written and flushed.
    account->prefetchDays(*scope);
    // The interval continues only when the manifest still names this digest as attached, for
    // example when the same account comes back after a restart. If another account, or none, was
    // attached in between, a new interval starts.
    const bool continuesInterval = manifest_->attachedScopeID == digest;
    account->attach(*scope, manifest_->collectionCutoff, continuesInterval, now);
    account->prepareFolder(HistoryWriteFailure::pending);
    GlucoseHistorySnapshot result = account->snapshot(now);
    // The manifest names the new account only after its attach and snapshot succeeded.
    setAttachedScopeID(digest, HistoryWriteFailure::pending);
    // Set last: a throw in any step above leaves no active scope or account.
    activeScope_ = scope;
    activeAccount_ = std::move(account);
    pruneInactiveAccounts(now);
    return result;
}

GlucoseHistorySnapshot GlucoseHistoryStoreCore::enableCollection(Date now)
{
    // Unlike snapshot and activation, these changes call prepareStorage without pending.
    prepareStorage();
    return requireActiveAccount(now).enableCollection(now);
}

GlucoseHistorySnapshot GlucoseHistoryStoreCore::setRetentionDays(int days, Date now)
{
    prepareStorage();
    return requireActiveAccount(now).setRetentionDays(days, now);
}

GlucoseHistorySnapshot GlucoseHistoryStoreCore::disableCollection(Date now)
{
    prepareStorage();
    // With no account there is nothing to disable; the detached snapshot is returned.
    if (!activeScope_) {
        return detachedSnapshot();
    }
    GlucoseHistoryAccount &account = requireActiveAccount(now);
    account.prepareFolder();
    // Written without pending, unlike the configuration writes made during activation.
    account.writeConfiguration(account.configuration()->disabledForCollection());
    return account.snapshot(now);
}

bool GlucoseHistoryStoreCore::append(const GlucoseReadings &readings, Date fetchedAt,
                                     const GlucoseHistoryCollectionToken &token, Date now)
{
    prepareStorage();
    // The token must name the active scope and the account must be loaded; a token from an earlier
    // account gets false and nothing is written.
    if (activeScope_ && *activeScope_ == token.accountScope && activeAccount_) {
        return activeAccount_->append(readings, fetchedAt, token, now);
    }
    return false;
}

// MARK: - Deleting everything

GlucoseHistorySnapshot GlucoseHistoryStoreCore::deleteAllHistory(Date now)
{
    // Dropped so that, after purge, requireActiveAccount rebuilds it on the emptied folders.
    activeAccount_.reset();
    try {
        loadManifest();
    } catch (const GlucoseHistoryError &error) {
        if (error.kind != GlucoseHistoryError::Case::invalidConfiguration) {
            throw;
        }
        // Only an unreadable manifest is replaced by a default one; storage and other errors pass
        // through.
        manifest_ = GlucoseHistoryManifest();   // an unreadable manifest is replaced
    }
    GlucoseHistoryManifest manifest = *manifest_;
    // Deletion covers the union of registered digests and digest folders on disk, without
    // duplicates: manifest ["a"] and disk ["a", "b"] give ["a", "b"].
    std::vector<std::string> scopes = manifest.scopes;
    for (const std::string &digest : scopeDirectories()) {
        scopes.push_back(digest);
    }
    std::sort(scopes.begin(), scopes.end());
    scopes.erase(std::unique(scopes.begin(), scopes.end()), scopes.end());
    manifest.scopes = std::move(scopes);
    // The cutoff only moves forward: with cutoff 1000 and now 900 it stays 1000. No cutoff counts
    // as minus infinity, so now is used.
    manifest.collectionCutoff = std::max(now, manifest.collectionCutoff.value_or(-std::numeric_limits<double>::infinity()));
    manifest.pendingDeletion = true;
    writeManifest(std::move(manifest));   // recorded before anything is deleted

    purge();

    if (!activeScope_) {
        return detachedSnapshot();
    }
    GlucoseHistoryAccount &account = requireActiveAccount(now);
    account.prepareFolder();
    return account.snapshot(now);
}

void GlucoseHistoryStoreCore::purge()
{
    loadManifest();
    // Does nothing unless a deletion was recorded, so prepareStorage can call it every time.
    if (!manifest_->pendingDeletion) {
        return;
    }
    try {
        // Cleared first so no cached day data outlives the folders being removed.
        cache_.clear();
        const fs::path accounts = directory_ / history_files::accounts;
        for (const std::string &digest : manifest_->scopes) {
            const fs::path folder = accounts / digest;
            if (pathExists(folder)) {
                fs::remove_all(folder);
                files_->synchronizeDirectory(accounts);
            }
            // Each folder's key is removed too; a key that is already missing counts as removed.
            const std::int32_t status = keychainFactory_(digest)->remove();
            if (status != keychain_status::success && status != keychain_status::itemNotFound) {
                throw GlucoseHistoryError::deletionIncomplete();
            }
        }
        // Everything else in the root goes, including the legacy configuration and temporary
        // files.
        removeEntriesIn(directory_, *files_,
                        [](const fs::path &entry) {
                            // The manifest and the backup marks stay: the folder is still ours.
                            const fs::path name = entry.filename();
                            return name != history_files::manifest && name != backup_exclusion::cacheDirectoryTag &&
                                   name != backup_exclusion::dejaDupIgnore;
                        });
        // The key of the older layout is removed last, again accepting itemNotFound.
        const std::int32_t legacyStatus = keychain_->remove();
        if (legacyStatus != keychain_status::success && legacyStatus != keychain_status::itemNotFound) {
            throw GlucoseHistoryError::deletionIncomplete();
        }
        // The cleared manifest is written only after every folder and key is gone, so an
        // interrupted purge is run again by the next prepareStorage.
        GlucoseHistoryManifest manifest = *manifest_;
        manifest.pendingDeletion = false;
        manifest.scopes.clear();
        manifest.attachedScopeID.reset();
        manifest.legacyMigrationScope.reset();
        writeManifest(std::move(manifest));
    } catch (...) {
        // Any failure, storage errors included, is reported as deletionIncomplete. When a removal
        // failed, pendingDeletion is still set, so the next prepareStorage retries.
        throw GlucoseHistoryError::deletionIncomplete();
    }
}

} // namespace quillby
