/*
 * Checks an appcast feed for a newer release and, when this program came from its own apt
 * repository, downloads and installs it through PackageKit. runSchedule and runUserCheck call
 * check, which fetches and parses the feed on a thread pool, stores lastOutcome_ and lets
 * afterCheck start or cancel a download. Whether installing is possible (support_) and allowed
 * (authorization_) is found once per launch by resolveInstallSupport and read by canDownload and
 * manualInstallReason. runDownload finds the package, checks apt's lists with judgeSources and
 * keeps it in pending_ or passes it to runInstall, which installs, confirms the version and
 * reports through deps_ callbacks.
 */
#include "services/AppcastUpdateController.h"
#include "core/async/RunDetached.h"

#include "core/OperationCancelledError.h"
#include "core/UserDefaults.h"
#include "core/async/BackgroundTask.h"
#include "providers/HttpExchange.h"
#include "services/AptLists.h"
#include "services/UpdatePackage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>

#include <algorithm>
#include <exception>
#include <iterator>

namespace quillby {

AppcastUpdateController::AppcastUpdateController(Dependencies dependencies, QObject *parent)
    : QObject(parent), deps_(std::move(dependencies))
{
    // A clock and a sleeper are required; when no parse pool is given, Qt's global pool is used.
    Q_ASSERT(deps_.clock && deps_.sleeper);
    if (!deps_.parsePool) {
        deps_.parsePool = QThreadPool::globalInstance();
    }
}

AppcastUpdateController::~AppcastUpdateController()
{
    // Stopping both tokens lets the schedule, checks and any download coroutine return at their
    // next stop check instead of touching the controller.
    stop_.request_stop();
    if (download_) {
        download_->request_stop();
    }
}

bool AppcastUpdateController::automaticallyDownloadsUpdates() const
{
    // Off when there are no defaults or the key was never written.
    return deps_.defaults && deps_.defaults->value(kAutomaticallyDownloadsKey, false).toBool();
}

void AppcastUpdateController::setAutomaticallyDownloadsUpdates(bool enabled)
{
    if (deps_.defaults) {
        deps_.defaults->setValue(kAutomaticallyDownloadsKey, enabled);
    }
    if (!enabled) {
        // A download the person asked for from the menu goes on.
        if (download_ && !installAfterDownload_) {
            cancelDownload();
        }
    } else if (!pending_ && !download_ && canDownload()) {
        startDownload(*lastOutcome_->item, false);
    }
}

std::optional<Date> AppcastUpdateController::lastUpdateCheckDate() const
{
    return deps_.defaults ? defaults::readDate(*deps_.defaults, kLastCheckKey) : std::nullopt;
}

void AppcastUpdateController::start()
{
    // Further calls do nothing, so only one schedule runs per controller.
    if (didStart_) {
        return;
    }
    didStart_ = true;
    // Whether updates install here is not asked now: the launch shows the first value first.
    if (deps_.automaticallyChecksForUpdates) {
        runDetached(runSchedule(QPointer<AppcastUpdateController>(this), stop_.get_token()));
    }
}

void AppcastUpdateController::installSupportNeeded()
{
    // Starts resolution only while support is unknown and none is under way; supportResolved_ is
    // set while one runs.
    if (support_ == UpdateInstallSupport::checking && !supportResolved_) {
        runDetached(resolveInstallSupport());
    }
}

void AppcastUpdateController::checkForUpdates()
{
    // No guard: each call runs its own check, whose result is shown through
    // presentUserCheckResult.
    runDetached(runUserCheck(QPointer<AppcastUpdateController>(this), stop_.get_token()));
}

QCoro::Task<void> AppcastUpdateController::runSchedule(QPointer<AppcastUpdateController> self, std::stop_token stop)
{
    // The check at start only reads the feed; whether updates install here is found out when
    // first needed, and a newer version found meanwhile is downloaded then.
    bool first = true;
    while (self && !stop.stop_requested()) {
        if (!first) {
            // known tells whether support was found before this pass. When it was,
            // resolveInstallSupport returns at once and authorization is asked again here; a first
            // resolution has just asked inside findInstallSupport.
            const bool known = self->support_ != UpdateInstallSupport::checking;
            co_await self->resolveInstallSupport();
            if (!self || stop.stop_requested()) {
                co_return;
            }
            // Asked just now when it was not known yet.
            if (known && self->support_ == UpdateInstallSupport::installs) {
                co_await self->refreshAuthorization();
                if (!self || stop.stop_requested()) {
                    co_return;
                }
            }
        }
        first = false;
        // A download that failed is tried again once a day, not on every click of the menu.
        self->failedVersion_.clear();
        self->failedDownload_ = {};
        co_await self->check(stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
        std::shared_ptr<Sleeper> sleeper = self->deps_.sleeper;
        // The sleeper is held in a local shared_ptr so it lives through the sleep even if the
        // controller is destroyed; self is tested again at the top of the loop.
        co_await sleeper->sleep(kCheckInterval, stop);
    }
}

QCoro::Task<void> AppcastUpdateController::runUserCheck(QPointer<AppcastUpdateController> self, std::stop_token stop)
{
    if (!self) {
        co_return;
    }
    // A check from the menu first learns install support, so its result can say whether the update
    // installs here.
    co_await self->resolveInstallSupport();
    if (!self || stop.stop_requested()) {
        co_return;
    }
    const UpdateCheckOutcome outcome = co_await self->check(stop);
    // A stopped or destroyed controller shows nothing.
    if (self && !stop.stop_requested() && self->deps_.presentUserCheckResult) {
        self->deps_.presentUserCheckResult(outcome);
    }
}

QCoro::Task<UpdateCheckOutcome> AppcastUpdateController::check(std::stop_token stop)
{
    // fetch suspends; the QPointer tells whether the controller was destroyed meanwhile.
    QPointer<AppcastUpdateController> self(this);
    UpdateCheckOutcome outcome = co_await fetch(stop);
    if (!self || stop.stop_requested()) {
        co_return outcome;
    }
    if (deps_.defaults) {
        // The last-check date is written after every fetch that was not stopped, even when the
        // feed could not be read.
        defaults::writeDate(*deps_.defaults, kLastCheckKey, deps_.clock->now());
    }
    lastOutcome_ = outcome;
    // canDownload() reads the outcome just stored.
    outcome.installable = canDownload() || (pending_ && outcome.item && pending_->version == outcome.item->version);
    lastOutcome_->installable = outcome.installable;
    if (!outcome.installable) {
        outcome.manualInstallReason = manualInstallReason();
        lastOutcome_->manualInstallReason = outcome.manualInstallReason;
        // A download failure from the menu is repeated in the outcome only while the feed still
        // offers that same version.
        if (outcome.item && !failedVersion_.isEmpty() && outcome.item->version == failedVersion_) {
            outcome.installFailure = failedDownload_;
            lastOutcome_->installFailure = failedDownload_;
        }
        // Logged once per version through manualReasonLoggedFor_. A non-empty reason means
        // lastOutcome_ holds an item, since manualInstallReason returns empty otherwise.
        if (!outcome.manualInstallReason.isEmpty() && manualReasonLoggedFor_ != outcome.item->version) {
            manualReasonLoggedFor_ = outcome.item->version;
            logger_.warning("Update " + outcome.item->version.toStdString() +
                         " must be installed by hand: " + outcome.manualInstallReason.toStdString());
        }
    }
    // The state is reported before afterCheck and checkFinished, so a download that afterCheck
    // starts is already set when listeners hear the check finished.
    report(outcome.kind == UpdateCheckOutcome::Kind::newerVersion ? SparkleUpdateState::updateReady
                                                                   : SparkleUpdateState::none);
    afterCheck(outcome);
    emit checkFinished();
    co_return outcome;
}

QCoro::Task<UpdateCheckOutcome> AppcastUpdateController::fetch(std::stop_token stop)
{
    UpdateCheckOutcome outcome;
    outcome.currentVersion = deps_.currentVersion;
    // A missing network or disallowed feed address gives an outcome with only the current version
    // set.
    if (!deps_.network || !isAllowedServiceURL(deps_.feedURL)) {
        logger_.error("Update check failed: the update feed address is not usable");
        co_return outcome;
    }
    QNetworkRequest request(deps_.feedURL);
    // A feed may move to another https address; it never moves down to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // At most 5 redirects are followed before the request fails.
    request.setMaximumRedirectsAllowed(5);
    request.setRawHeader("User-Agent", ("Quillby/" + deps_.currentVersion).toLatin1());
    HttpReply reply;
    try {
        // The body is capped at kMaximumFeedBytes as it arrives.
        reply = co_await sendHttpRequest(deps_.network, request, "GET", {}, deps_.timeout, stop, kMaximumFeedBytes);
    } catch (const OperationCancelledError &) {
        co_return outcome;
    } catch (const std::exception &error) {
        logger_.error(std::string("Update check failed: ") + error.what());
        co_return outcome;
    }
    if (!reply.isHttp || reply.status < 200 || reply.status > 299) {
        logger_.error("Update check failed: status " + std::to_string(reply.status));
        co_return outcome;
    }
    // Reading the feed is work on text from the network: it runs on the pool, so the main loop
    // (polling, alerts) goes on meanwhile.
    struct Read {
        bool readable = false;
        std::optional<AppcastItem> newest;
    };
    const QString currentVersion = deps_.currentVersion;
    // The reader gives up when the controller stops (Quit), so Quit never waits for it.
    const Read read = co_await runInThreadPool(*deps_.parsePool, [body = reply.body, stop] {
        const auto items = appcast::parse(body, stop);
        // Only the newest item comes back; a feed with no items is readable with no item and gives
        // upToDate below.
        return items ? Read{true, appcast::newest(*items)} : Read{};
    });
    if (stop.stop_requested()) {
        co_return outcome;
    }
    if (!read.readable) {
        logger_.error("Update check failed: the update feed could not be read");
        co_return outcome;
    }
    outcome.item = read.newest;
    // newerVersion needs a strictly greater version; an equal or older newest item, or none,
    // counts as upToDate.
    outcome.kind = outcome.item && appcast::compareVersions(outcome.item->version, currentVersion) > 0
                       ? UpdateCheckOutcome::Kind::newerVersion
                       : UpdateCheckOutcome::Kind::upToDate;
    co_return outcome;
}

// --- Finding, downloading and installing through PackageKit ---

QCoro::Task<UpdateInstallSupport> AppcastUpdateController::resolveInstallSupport()
{
    QPointer<AppcastUpdateController> self(this);
    // A known answer returns at once; support_ leaves checking only once.
    if (support_ != UpdateInstallSupport::checking) {
        co_return support_;
    }
    if (supportResolved_) {
        // Being found out already: asked once per launch.
        const AsyncEvent resolved = *supportResolved_;
        co_await resolved.wait(stop_.get_token());
        // After the wait the controller may be gone; checking is returned then.
        co_return self ? support_ : UpdateInstallSupport::checking;
    }
    supportResolved_.emplace();
    AsyncEvent resolved = *supportResolved_;
    const UpdateInstallSupport support = co_await findInstallSupport();
    // The event fires before the self test, so waiters are released even when the controller was
    // destroyed.
    resolved.fire();
    if (!self) {
        co_return UpdateInstallSupport::checking;
    }
    supportResolved_.reset();
    // support_ is set only once, and the status change is announced then.
    if (support_ == UpdateInstallSupport::checking && support != UpdateInstallSupport::checking) {
        support_ = support;
        if (installStatusDidChange) {
            installStatusDidChange();
        }
        // A check that ran before this was known could not start the download: it starts now.
        if (lastOutcome_ && lastOutcome_->kind == UpdateCheckOutcome::Kind::newerVersion && lastOutcome_->item) {
            lastOutcome_->installable = canDownload() || (pending_ && pending_->version == lastOutcome_->item->version);
            lastOutcome_->manualInstallReason = lastOutcome_->installable ? QString() : manualInstallReason();
            afterCheck(*lastOutcome_);
        }
    }
    co_return support_;
}

QCoro::Task<UpdateInstallSupport> AppcastUpdateController::findInstallSupport()
{
    QPointer<AppcastUpdateController> self(this);
    // The leftover files are removed on the pool, before the package checks.
    if (!deps_.legacyDownloadFolder.isEmpty()) {
        // Files that versions installing from downloads left behind: nothing uses them now.
        co_await runInThreadPool(*deps_.parsePool, [folder = deps_.legacyDownloadFolder] {
            update_package::removeLeftovers(folder);
        });
        if (!self) {
            co_return UpdateInstallSupport::checking;
        }
    }
    if (deps_.packageName.isEmpty() || deps_.packageOrigin.isEmpty()) {
        co_return UpdateInstallSupport::noRepository;
    }
    // Lookups injected through deps_ take precedence over the update_package functions.
    auto owner = deps_.owningPackage
                     ? deps_.owningPackage
                     : std::function<std::optional<QString>(const QString &)>(
                           [package = deps_.packageName, admin = deps_.dpkgAdminFolder](const QString &path) {
                               return update_package::owningPackage(path, package, admin);
                           });
    auto configured = deps_.aptSourceConfigured ? deps_.aptSourceConfigured
                                                : std::function<bool(const QString &)>(
                                                      &update_package::aptSourceConfigured);
    struct Found {
        std::optional<QString> package;
        bool source = false;
    };
    // Both lookups read files, so they run on the pool; the lambda holds copies of the functions
    // and paths, not the controller.
    const Found found = co_await runInThreadPool(
        *deps_.parsePool, [owner, configured, path = deps_.executablePath, source = deps_.aptSourcePath] {
            return Found{owner(path), configured(source)};
        });
    if (!self) {
        co_return UpdateInstallSupport::checking;
    }
    // The executable must belong to exactly the configured package; no owner or another owner
    // gives notFromPackage.
    if (found.package != deps_.packageName) {
        co_return UpdateInstallSupport::notFromPackage;
    }
    if (!found.source) {
        co_return UpdateInstallSupport::noRepository;
    }
    std::shared_ptr<PackageKitClient> packageKit = deps_.packageKit;
    // Without a PackageKit client this is false without any call.
    const bool available = packageKit && co_await packageKit->isAvailable();
    if (!self) {
        co_return UpdateInstallSupport::checking;
    }
    if (!available) {
        co_return UpdateInstallSupport::noPackageKit;
    }
    // Asked now, with a short bound, and kept: Settings shows it, and sleep and Quit install only
    // on a kept "yes", never waiting for PackageKit then.
    co_await refreshAuthorization();
    if (!self) {
        co_return UpdateInstallSupport::checking;
    }
    co_return UpdateInstallSupport::installs;
}

QCoro::Task<void> AppcastUpdateController::refreshAuthorization()
{
    QPointer<AppcastUpdateController> self(this);
    std::shared_ptr<PackageKitClient> packageKit = deps_.packageKit;
    if (!packageKit) {
        co_return;
    }
    const PackageKitAuthorization answer =
        co_await packageKit->canAuthorize(PackageKitClient::kSystemUpdateAction, deps_.packageKitAnswerTimeout);
    if (!self) {
        co_return;
    }
    // yes maps to withoutPassword, interactive to withPassword and no to notAllowed; any other
    // answer is unknown.
    const UpdateInstallAuthorization authorization =
        answer == PackageKitAuthorization::yes           ? UpdateInstallAuthorization::withoutPassword
        : answer == PackageKitAuthorization::interactive ? UpdateInstallAuthorization::withPassword
        : answer == PackageKitAuthorization::no          ? UpdateInstallAuthorization::notAllowed
                                                         : UpdateInstallAuthorization::unknown;
    if (authorization != authorization_) {
        authorization_ = authorization;
        // No change is announced while support is still unknown; resolveInstallSupport announces
        // once it sets support_.
        if (installStatusDidChange && support_ != UpdateInstallSupport::checking) {
            installStatusDidChange();
        }
    }
}

void AppcastUpdateController::afterCheck(const UpdateCheckOutcome &outcome)
{
    // Any outcome without a newer item cancels the download and drops the pending install.
    if (outcome.kind != UpdateCheckOutcome::Kind::newerVersion || !outcome.item) {
        cancelDownload();
        dropPending();
        return;
    }
    const QString version = outcome.item->version;
    // An update found in lists that could not be refreshed is found again, in fresh lists if
    // they can be had now.
    if (pending_ && (pending_->version != version || pending_->listsNotRefreshed)) {
        dropPending();
    }
    // A download of a version the feed no longer names as newest is cancelled.
    if (download_ && downloadingVersion_ != version) {
        cancelDownload();
    }
    // Only the automatic setting starts a download here; the menu starts one through
    // downloadAndInstallUpdate.
    if (!pending_ && !download_ && automaticallyDownloadsUpdates() && canDownload()) {
        startDownload(*outcome.item, false);
    }
}

bool AppcastUpdateController::canDownload() const
{
    // When this returns true, lastOutcome_->item exists, and the callers that start a download
    // rely on that.
    if (support_ != UpdateInstallSupport::installs || installing_ || !lastOutcome_ ||
        lastOutcome_->kind != UpdateCheckOutcome::Kind::newerVersion || !lastOutcome_->item) {
        return false;
    }
    // A version whose menu-asked download failed is not tried again until runSchedule clears
    // failedVersion_ on its next daily pass.
    if (!failedVersion_.isEmpty() && lastOutcome_->item->version == failedVersion_) {
        return false;
    }
    // This account may not install software: a download would only wait for nothing.
    return authorization_ != UpdateInstallAuthorization::notAllowed;
}

QString AppcastUpdateController::manualInstallReason() const
{
    // Empty when install support is not there or no newer version is known.
    if (support_ != UpdateInstallSupport::installs || !lastOutcome_ ||
        lastOutcome_->kind != UpdateCheckOutcome::Kind::newerVersion || !lastOutcome_->item) {
        return {};
    }
    if (authorization_ == UpdateInstallAuthorization::notAllowed) {
        return QStringLiteral("this account may not install software");
    }
    if (!failedVersion_.isEmpty() && lastOutcome_->item->version == failedVersion_) {
        return QStringLiteral("it could not be installed from the Quillby repository (%1)").arg(failedDownload_.reason);
    }
    return {};
}

void AppcastUpdateController::downloadFailed(const QString &version, const UpdateFailure &failure, bool askedFromMenu)
{
    if (!askedFromMenu) {
        return;   // in the background: the menu's first click tries again
    }
    // told is true when this version's failure was already presented, so the window appears once
    // until failedVersion_ is cleared.
    const bool told = failedVersion_ == version;
    failedVersion_ = version;
    failedDownload_ = failure;
    // The failure is remembered even when the feed has moved on, so canDownload refuses that
    // version if it comes back.
    if (!lastOutcome_ || !lastOutcome_->item || lastOutcome_->item->version != version) {
        return;
    }
    lastOutcome_->installable = false;
    lastOutcome_->manualInstallReason = manualInstallReason();
    lastOutcome_->installFailure = failure;
    if (!told && deps_.presentFailedDownload) {
        deps_.presentFailedDownload(*lastOutcome_->item, failure);
    }
}

void AppcastUpdateController::startDownload(const AppcastItem &item, bool installAfterwards)
{
    // A running download is stopped first; the new download gets its own stop source and token.
    cancelDownload();
    download_.emplace();
    downloadingVersion_ = item.version;
    installAfterDownload_ = installAfterwards;
    runDetached(runDownload(QPointer<AppcastUpdateController>(this), item, download_->get_token()));
}

void AppcastUpdateController::cancelDownload()
{
    if (download_) {
        // Only a stop is requested: the coroutine sees it after its current await, and its finish
        // step then leaves the controller alone.
        download_->request_stop();
        download_.reset();
        downloadingVersion_.clear();
        installAfterDownload_ = false;
    }
}

void AppcastUpdateController::dropPending()
{
    const bool dropped = pending_.has_value();
    pending_.reset();
    // A cleared install failure announces the change itself; otherwise a dropped pending install
    // is announced here.
    if (!installFailure_.isEmpty()) {
        setInstallFailure({});
    } else if (dropped && installStatusDidChange) {
        installStatusDidChange();   // nothing waits any more (the sleep lock goes)
    }
}

void AppcastUpdateController::setInstallFailure(const QString &failure)
{
    // Setting the same text again is a no-op and announces nothing.
    if (installFailure_ == failure) {
        return;
    }
    installFailure_ = failure;
    if (installStatusDidChange) {
        installStatusDidChange();
    }
}

namespace {

// The newest update PackageKit offers from the Quillby origin that is newer than `current`.
std::optional<PackageKitPackage> newestFromOrigin(const std::vector<PackageKitPackage> &packages,
                                                  const QString &origin, const QString &current)
{
    std::optional<PackageKitPackage> newest;
    for (const PackageKitPackage &package : packages) {
        // package.data() must equal the configured origin, and versions not newer than the current
        // one are skipped.
        if (package.data() != origin || appcast::compareVersions(package.version(), current) <= 0) {
            continue;
        }
        if (!newest || appcast::compareVersions(package.version(), newest->version()) > 0) {
            newest = package;
        }
    }
    return newest;
}

} // namespace

// Finds the update in the Quillby repository, then downloads it (kept as the pending install)
// or, when the menu asked, installs it at once.
QCoro::Task<void> AppcastUpdateController::runDownload(QPointer<AppcastUpdateController> self, AppcastItem item,
                                                       std::stop_token stop)
{
    std::shared_ptr<PackageKitClient> packageKit = self->deps_.packageKit;
    // finish changes state only when this download was not stopped: a cancelled download's stop
    // was requested, and startDownload may already have set a new download_.
    const auto finish = [&self, &stop] {
        if (self && !stop.stop_requested()) {
            self->download_.reset();
            self->downloadingVersion_.clear();
            emit self->downloadFinished(false);
        }
    };
    // fail reads installAfterDownload_ before clearing it, so only a failure asked for from the
    // menu is remembered and shown.
    const auto fail = [&self, &finish, version = item.version](const UpdateFailure &failure) {
        const bool askedFromMenu = self->installAfterDownload_;
        self->installAfterDownload_ = false;
        self->logger_.error("Update from the repository failed: " + failure.forLog().toStdString());
        finish();
        self->downloadFailed(version, failure, askedFromMenu);
    };
    PackageKitLimits limits;
    // A download asked for from the menu may prompt for a password while the updates are found; a
    // background one may not.
    limits.interactive = self->installAfterDownload_;
    limits.transaction = self->deps_.installTimeout;
    limits.call = self->deps_.packageKitAnswerTimeout;
    const PackageKitUpdates found = co_await packageKit->findUpdates(self->deps_.packageName, limits, stop);
    if (!self || stop.stop_requested()) {
        co_return;
    }
    // Only a version the Quillby repository itself offers, as apt's lists show it after the
    // refresh: the origin in PackageKit's package ids is a label any repository can write.
    const update_package::SourceVerdict sources = co_await self->judgeSources();
    if (!self || stop.stop_requested()) {
        co_return;
    }
    // A conflict between sources refuses the update outright.
    if (!sources.conflict.isEmpty()) {
        fail(UpdateFailure::described(sources.conflict));
        co_return;
    }
    std::vector<PackageKitPackage> fromSource;
    // Keeps only packages whose version apt's lists show for the repository.
    std::copy_if(found.packages.cbegin(), found.packages.cend(), std::back_inserter(fromSource),
                 [&sources](const PackageKitPackage &package) { return sources.versions.contains(package.version()); });
    const std::optional<PackageKitPackage> update =
        newestFromOrigin(fromSource, self->deps_.packageOrigin, self->deps_.currentVersion);
    if (!update) {
        // The most specific reason is reported: a failed search, then a failed list refresh, then
        // no newer version.
        if (!found.result.succeeded) {
            fail(UpdateFailure::fromPackageKit(found.result));
        } else if (found.refreshFailure) {
            fail(UpdateFailure::fromPackageKit(*found.refreshFailure));
        } else {
            fail(UpdateFailure::described(QStringLiteral("the repository does not offer a newer version yet")));
        }
        co_return;
    }
    PendingInstall install{update->id, item.version};
    if (found.refreshFailure) {
        // The lists apt verified before still offer it: that is safe to install, but not without
        // saying so (the menu tells before it installs).
        install.listsNotRefreshed = UpdateFailure::fromPackageKit(*found.refreshFailure);
        self->logger_.warning("The package lists could not be refreshed: " +
                              install.listsNotRefreshed->forLog().toStdString() + "; " + update->id.toStdString() +
                              " comes from the lists verified before");
    }
    // From the menu with fresh lists the package is installed at once. With stale lists it is
    // downloaded and kept, so installPendingUpdate can tell about the lists before installing.
    if (self->installAfterDownload_ && !install.listsNotRefreshed) {
        self->installAfterDownload_ = false;
        self->download_.reset();
        self->downloadingVersion_.clear();
        emit self->downloadFinished(false);
        co_await runInstall(self, install, true, true);
        co_return;
    }
    // The download itself never prompts; it takes only trusted packages and only downloads them.
    limits.interactive = false;
    const PackageKitResult downloaded = co_await packageKit->updatePackages(
        {install.packageId}, PackageKitClient::kOnlyTrusted | PackageKitClient::kOnlyDownload, limits, stop);
    if (!self || stop.stop_requested()) {
        co_return;
    }
    if (!downloaded.succeeded) {
        fail(UpdateFailure::fromPackageKit(downloaded));
        co_return;
    }
    // downloadAndInstallUpdate may have set installAfterDownload_ while the download ran.
    const bool installNow = self->installAfterDownload_;
    self->installAfterDownload_ = false;
    self->pending_ = install;
    self->download_.reset();
    self->downloadingVersion_.clear();
    emit self->downloadFinished(true);
    // The update is ready once it is kept in pending_, whether or not it installs now.
    self->report(SparkleUpdateState::updateReady);
    if (installNow) {
        self->installPendingUpdate();
    }
}

bool AppcastUpdateController::tellListsNotRefreshed(const PendingInstall &install)
{
    // Tells once per package id, and only while the feed's current item is that version and a
    // callback is set.
    if (!install.listsNotRefreshed || toldListsNotRefreshedFor_ == install.packageId || !lastOutcome_ ||
        !lastOutcome_->item || lastOutcome_->item->version != install.version || !deps_.presentListsNotRefreshed) {
        return false;
    }
    toldListsNotRefreshedFor_ = install.packageId;
    deps_.presentListsNotRefreshed(*lastOutcome_->item, *install.listsNotRefreshed);
    return true;
}

QCoro::Task<update_package::SourceVerdict> AppcastUpdateController::judgeSources()
{
    // Reading the apt source and lists is file work, so it runs on the pool with copies of the
    // settings.
    co_return co_await runInThreadPool(
        *deps_.parsePool, [lists = deps_.aptListsFolder, sourcePath = deps_.aptSourcePath, package = deps_.packageName,
                           origin = deps_.packageOrigin, current = deps_.currentVersion] {
            const std::optional<update_package::AptSource> source = update_package::readAptSource(sourcePath);
            if (!source) {
                return update_package::SourceVerdict{
                    {}, QStringLiteral("the Quillby repository's apt source cannot be read")};
            }
            return update_package::judgeSources(lists, *source, package, origin, current);
        });
}

QCoro::Task<QString> AppcastUpdateController::sourceRefusal(QString packageId)
{
    const update_package::SourceVerdict sources = co_await judgeSources();
    if (!sources.conflict.isEmpty()) {
        co_return sources.conflict;
    }
    // The version is taken from the package id.
    const QString version = PackageKitPackage{packageId}.version();
    if (!sources.versions.contains(version)) {
        // Refused when the lists no longer show this version from the repository.
        co_return QStringLiteral("the Quillby repository no longer offers %1").arg(version);
    }
    co_return QString();
}

bool AppcastUpdateController::installPendingUpdate()
{
    // Nothing pending, or an install already running, refuses.
    if (!pending_ || installing_) {
        return false;
    }
    if (tellListsNotRefreshed(*pending_)) {
        return true;   // told first; the next choice of the menu entry installs it
    }
    const PendingInstall install = *pending_;
    // pending_ is cleared before the install; runInstall puts it back on failure.
    pending_.reset();
    runDetached(runInstall(QPointer<AppcastUpdateController>(this), install, true, true));
    return true;
}

bool AppcastUpdateController::downloadAndInstallUpdate()
{
    if (installing_) {
        // Reports success while an install runs, since the update is already on its way.
        return true;   // already on its way
    }
    if (download_) {
        // runDownload reads this flag when the package is found and again when the download ends.
        installAfterDownload_ = true;
        return true;
    }
    if (!canDownload()) {
        return false;
    }
    startDownload(*lastOutcome_->item, true);
    return true;
}

QCoro::Task<bool> AppcastUpdateController::installPendingUpdateWithoutPrompt(bool relaunch)
{
    QPointer<AppcastUpdateController> self(this);
    if (!pending_ || installing_ || !deps_.packageKit) {
        co_return false;
    }
    if (authorization_ != UpdateInstallAuthorization::withoutPassword) {
        // A password prompt would wait for someone who may be walking away, and a PackageKit that
        // gave no answer would keep Quit waiting: the update waits for the menu.
        co_return false;
    }
    const PendingInstall install = *pending_;
    pending_.reset();
    // Runs without a prompt and with the unattended timeout.
    co_return co_await runInstall(self, install, false, relaunch);
}

QCoro::Task<bool> AppcastUpdateController::runInstall(QPointer<AppcastUpdateController> self, PendingInstall install,
                                                      bool interactive, bool relaunch)
{
    // installing_ keeps canDownload and further installs off until it is cleared below.
    self->installing_ = true;
    std::shared_ptr<PackageKitClient> packageKit = self->deps_.packageKit;
    PackageKitLimits limits;
    limits.interactive = interactive;
    // An interactive install gets the install timeout and an unattended one gets the unattended
    // timeout.
    limits.transaction = interactive ? self->deps_.installTimeout : self->deps_.unattendedInstallTimeout;
    limits.call = self->deps_.packageKitAnswerTimeout;
    if (install.listsNotRefreshed) {
        self->logger_.warning("Installing " + install.packageId.toStdString() +
                              " from the package lists verified before (they could not be refreshed)");
    }
    // The lists may have changed since the update was found: it is installed only while the
    // Quillby repository alone offers it.
    const QString refused = co_await self->sourceRefusal(install.packageId);
    if (!self) {
        co_return false;
    }
    // Only trusted: apt installs it only from a repository whose signature it checked.
    QElapsedTimer elapsed;
    elapsed.start();
    // When the source check refused, its text is the failure and PackageKit is not called.
    PackageKitResult result{false, refused};
    if (!packageKit) {
        result.failure = QStringLiteral("PackageKit is not available");
    } else if (refused.isEmpty()) {
        result = co_await packageKit->updatePackages({install.packageId}, PackageKitClient::kOnlyTrusted, limits,
                                                     self->stop_.get_token());
    }
    if (!self) {
        co_return result.succeeded;
    }
    std::optional<UpdateFailure> failure;
    if (!result.succeeded) {
        failure = refused.isEmpty() ? UpdateFailure::fromPackageKit(result) : UpdateFailure::described(refused);
    } else {
        // Installed is what PackageKit reports installed afterwards, not what a signal said. Asked
        // within what is left of the install's bound (Quit waits no longer), at least one call's.
        PackageKitLimits asked = limits;
        asked.interactive = false;
        // The time left is floored at one call's bound: with a 600 s transaction bound, 590 s used
        // and a 30 s call bound, the question gets 30 s.
        asked.transaction = std::max<std::chrono::milliseconds>(
            limits.call, limits.transaction - std::chrono::milliseconds(elapsed.elapsed()));
        const PackageKitInstalled installed =
            co_await packageKit->installedVersion(self->deps_.packageName, asked, self->stop_.get_token());
        if (!self) {
            co_return false;
        }
        const QString wanted = PackageKitPackage{install.packageId}.version();
        if (!installed.result.succeeded) {
            failure = UpdateFailure::described(
                QStringLiteral("the package manager did not say which version is installed now"),
                installed.result.failure);
        } else if (installed.version != wanted &&
                   (installed.version.isEmpty() || appcast::compareVersions(installed.version, wanted) < 0)) {
            failure = UpdateFailure::described(
                QStringLiteral("the package manager reported it installed, but version %1 is installed")
                    .arg(installed.version.isEmpty() ? QStringLiteral("none") : installed.version));
        }
    }
    self->installing_ = false;
    if (!failure) {
        self->setInstallFailure({});
        // lastOutcome_ is cleared because the update it described is now installed.
        self->lastOutcome_.reset();
        self->report(SparkleUpdateState::none);
        emit self->installFinished(true);
        if (relaunch && self && self->deps_.relaunch) {
            self->deps_.relaunch();
        }
        co_return true;
    }
    self->logger_.error("Update install failed: " + failure->forLog().toStdString());
    // The install goes back to pending_ unless another was stored meanwhile, so the menu can try
    // again.
    if (!self->pending_) {
        self->pending_ = install;
    }
    self->setInstallFailure(failure->reason);
    // The person asked for it: they hear why once, in a window; later tries show the reason in
    // the menu.
    if (interactive && self->toldInstallFailureFor_ != install.version) {
        self->toldInstallFailureFor_ = install.version;
        if (self->deps_.presentFailedDownload && self->lastOutcome_ && self->lastOutcome_->item &&
            self->lastOutcome_->item->version == install.version) {
            self->deps_.presentFailedDownload(*self->lastOutcome_->item, *failure);
        }
    }
    // The update is still shown as ready, so the menu offers another try.
    self->report(SparkleUpdateState::updateReady);
    emit self->installFinished(false);
    co_return false;
}

} // namespace quillby
