#include "services/AppcastUpdateController.h"
#include "core/async/RunDetached.h"

#include "core/OperationCancelledError.h"
#include "core/UserDefaults.h"
#include "core/async/BackgroundTask.h"
#include "providers/HttpExchange.h"
#include "services/UpdateDownload.h"
#include "services/UpdatePackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkRequest>

#include <algorithm>
#include <exception>

namespace quillby {

AppcastUpdateController::AppcastUpdateController(Dependencies dependencies, QObject *parent)
    : QObject(parent), deps_(std::move(dependencies))
{
    Q_ASSERT(deps_.clock && deps_.sleeper);
    if (!deps_.parsePool) {
        deps_.parsePool = QThreadPool::globalInstance();
    }
}

AppcastUpdateController::~AppcastUpdateController()
{
    stop_.request_stop();
    if (download_) {
        download_->request_stop();
    }
}

namespace {

// The folder the downloads go to, made private to this user; false when it cannot be.
bool makePrivateFolder(const QString &folder)
{
    if (!QDir().mkpath(folder)) {
        return false;
    }
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A file name from a feed's version: only characters a Debian version uses.
QString downloadFileName(const QString &packageName, const QString &version, const QString &architecture)
{
    QString safe;
    for (const QChar c : version) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                             (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                             (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
                             c == QLatin1Char('+') || c == QLatin1Char('~') || c == QLatin1Char('-');
        safe += allowed ? c : QLatin1Char('_');
    }
    return packageName + QLatin1Char('_') + safe + QLatin1Char('_') + architecture + QStringLiteral(".deb");
}

// Empties the download folder of everything but a download of a version newer than `current`
// (which the next check takes only after checking it again). Nothing else waits at start: a
// package from an earlier run, a cut-off transfer and an install's private copy all go.
void cleanDownloadFolder(const QString &folder, const QString &packageName, const QString &architecture,
                         const QString &current)
{
    QDir dir(folder);
    if (!dir.exists()) {
        return;
    }
    const QString prefix = packageName + QLatin1Char('_');
    const QString suffix = QLatin1Char('_') + architecture + QStringLiteral(".deb");
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!packageName.isEmpty() && entry.isFile() && !entry.isSymLink() && name.startsWith(prefix) &&
            name.endsWith(suffix)) {
            const QString version = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
            if (downloadFileName(packageName, version, architecture) == name &&
                appcast::compareVersions(version, current) > 0) {
                continue;
            }
        }
        if (entry.isDir() && !entry.isSymLink()) {
            QDir(entry.filePath()).removeRecursively();
        } else {
            QFile::remove(entry.filePath());
        }
    }
}

struct Verdict {
    bool accepted = false;
    std::string refusal;
};

// What a package says of itself must match what the feed offered and be newer than this program.
Verdict checkFields(const QString &path, const QString &packageName, const QString &architecture,
                    const QString &itemVersion, const QString &currentVersion)
{
    const auto fields = update_package::readFields(path);
    if (!fields) {
        return {false, "it is not a Debian package"};
    }
    if (fields->name != packageName) {
        return {false, "it is the package " + fields->name.toStdString()};
    }
    if (fields->architecture != architecture && fields->architecture != QLatin1String("all")) {
        return {false, "it is built for " + fields->architecture.toStdString()};
    }
    if (appcast::compareVersions(fields->version, itemVersion) != 0) {
        return {false, "it is version " + fields->version.toStdString() + ", not the offered one"};
    }
    if (appcast::compareVersions(fields->version, currentVersion) <= 0) {
        return {false, "it is not newer than the running version"};
    }
    return {true, {}};
}

// Every check a downloaded package must pass before it may reach the installer.
Verdict checkPackage(const QString &path, const QByteArray &publicKey, const AppcastEnclosure &enclosure,
                     const QString &packageName, const QString &architecture, const QString &itemVersion,
                     const QString &currentVersion)
{
    if (!update_package::verifySignature(publicKey, enclosure.edSignature, path,
                                         AppcastUpdateController::kMaximumPackageBytes)) {
        return {false, "its signature does not match"};
    }
    return checkFields(path, packageName, architecture, itemVersion, currentVersion);
}

void removePrivateCopy(const QString &path)
{
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).absolutePath());
}

// The file PackageKit gets: the waiting download read once (never through a link), its
// signature checked over the bytes read, and those bytes written to a fresh private copy whose
// package fields are checked again. A file changed or replaced since the download was checked
// fails here; the copy is what was checked, whatever happens to the download afterwards.
struct StagedInstall {
    Verdict verdict;
    QString path;                // the private copy, when accepted
    bool notCopied = false;      // the copy could not be written (a failure, not a refusal)
    bool gone = false;           // the download is no longer there (a cache clean-up, say)
    QByteArray digest = {};      // SHA-256 of the checked bytes, when accepted
};

QByteArray digestOf(const QByteArray &content)
{
    return QCryptographicHash::hash(content, QCryptographicHash::Sha256);
}

// Whether the private copy still holds the checked bytes: PackageKit reads it by its path, so
// a program of this user could have replaced it while the install ran.
bool stillHolds(const QString &path, const QByteArray &digest)
{
    const std::optional<QByteArray> content =
        update_package::readWithoutFollowingLinks(path, AppcastUpdateController::kMaximumPackageBytes);
    return content && digestOf(*content) == digest;
}

StagedInstall stageForInstall(const QString &path, const QString &folder, const QByteArray &publicKey,
                              const QByteArray &signature, const QString &packageName, const QString &architecture,
                              const QString &itemVersion, const QString &currentVersion)
{
    const std::optional<QByteArray> content =
        update_package::readWithoutFollowingLinks(path, AppcastUpdateController::kMaximumPackageBytes);
    if (!content) {
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink()) {
            return {{false, "the downloaded file is gone"}, {}, false, true};
        }
        return {{false, "it is no longer the plain file that was downloaded"}, {}, false};
    }
    if (!update_package::verifySignatureOfBytes(publicKey, signature, *content)) {
        return {{false, "its signature does not match"}, {}, false};
    }
    const std::optional<QString> copy = update_package::writePrivateCopy(folder, QFileInfo(path).fileName(), *content);
    if (!copy) {
        return {{false, "its private copy could not be written"}, {}, true};
    }
    Verdict fields = checkFields(*copy, packageName, architecture, itemVersion, currentVersion);
    if (!fields.accepted) {
        removePrivateCopy(*copy);
        return {fields, {}, false};
    }
    return {{true, {}}, *copy, false, false, digestOf(*content)};
}

} // namespace

bool AppcastUpdateController::automaticallyDownloadsUpdates() const
{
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
    if (didStart_) {
        return;
    }
    didStart_ = true;
    if (deps_.automaticallyChecksForUpdates) {
        runDetached(runSchedule(QPointer<AppcastUpdateController>(this), stop_.get_token()));
    } else {
        runDetached(resolveInstallSupport());
    }
}

void AppcastUpdateController::checkForUpdates()
{
    runDetached(runUserCheck(QPointer<AppcastUpdateController>(this), stop_.get_token()));
}

QCoro::Task<void> AppcastUpdateController::runSchedule(QPointer<AppcastUpdateController> self, std::stop_token stop)
{
    if (self) {
        co_await self->resolveInstallSupport();
    }
    bool first = true;
    while (self && !stop.stop_requested()) {
        if (!first && self->support_ == UpdateInstallSupport::installs) {
            co_await self->refreshAuthorization();
            if (!self || stop.stop_requested()) {
                co_return;
            }
        }
        first = false;
        // A download that failed is tried again once a day, not on every click of the menu.
        self->failedVersion_.clear();
        self->failedDownload_.clear();
        co_await self->check(stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
        std::shared_ptr<Sleeper> sleeper = self->deps_.sleeper;
        co_await sleeper->sleep(kCheckInterval, stop);
    }
}

QCoro::Task<void> AppcastUpdateController::runUserCheck(QPointer<AppcastUpdateController> self, std::stop_token stop)
{
    if (!self) {
        co_return;
    }
    co_await self->resolveInstallSupport();
    if (!self || stop.stop_requested()) {
        co_return;
    }
    const UpdateCheckOutcome outcome = co_await self->check(stop);
    if (self && !stop.stop_requested() && self->deps_.presentUserCheckResult) {
        self->deps_.presentUserCheckResult(outcome);
    }
}

QCoro::Task<UpdateCheckOutcome> AppcastUpdateController::check(std::stop_token stop)
{
    QPointer<AppcastUpdateController> self(this);
    UpdateCheckOutcome outcome = co_await fetch(stop);
    if (!self || stop.stop_requested()) {
        co_return outcome;
    }
    if (deps_.defaults) {
        defaults::writeDate(*deps_.defaults, kLastCheckKey, deps_.clock->now());
    }
    lastOutcome_ = outcome;
    // canDownload() reads the outcome just stored.
    outcome.installable = canDownload() || (pending_ && outcome.item && pending_->version == outcome.item->version);
    lastOutcome_->installable = outcome.installable;
    if (!outcome.installable) {
        outcome.manualInstallReason = manualInstallReason();
        lastOutcome_->manualInstallReason = outcome.manualInstallReason;
        if (!outcome.manualInstallReason.isEmpty() && manualReasonLoggedFor_ != outcome.item->version) {
            manualReasonLoggedFor_ = outcome.item->version;
            logger_.warning("Update " + outcome.item->version.toStdString() +
                         " must be installed by hand: " + outcome.manualInstallReason.toStdString());
        }
    }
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
    if (!deps_.network || !isAllowedServiceURL(deps_.feedURL)) {
        logger_.error("Update check failed: the update feed address is not usable");
        co_return outcome;
    }
    QNetworkRequest request(deps_.feedURL);
    // A feed may move to another https address; it never moves down to plain http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    request.setRawHeader("User-Agent", ("Quillby/" + deps_.currentVersion).toLatin1());
    HttpReply reply;
    try {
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
    outcome.kind = outcome.item && appcast::compareVersions(outcome.item->version, currentVersion) > 0
                       ? UpdateCheckOutcome::Kind::newerVersion
                       : UpdateCheckOutcome::Kind::upToDate;
    co_return outcome;
}

// --- Download, checks and install ---

QCoro::Task<UpdateInstallSupport> AppcastUpdateController::resolveInstallSupport()
{
    QPointer<AppcastUpdateController> self(this);
    if (support_ != UpdateInstallSupport::checking) {
        co_return support_;
    }
    if (!deps_.downloadFolder.isEmpty()) {
        co_await runInThreadPool(*deps_.parsePool, [folder = deps_.downloadFolder, name = deps_.packageName,
                                                    architecture = deps_.architecture, current = deps_.currentVersion] {
            cleanDownloadFolder(folder, name, architecture, current);
        });
        if (!self) {
            co_return UpdateInstallSupport::checking;
        }
    }
    UpdateInstallSupport support = UpdateInstallSupport::installs;
    if (deps_.publicKey.size() != 32 || deps_.packageName.isEmpty() || deps_.architecture.isEmpty() ||
        deps_.downloadFolder.isEmpty() || !deps_.network) {
        support = UpdateInstallSupport::notSigned;
    } else {
        auto owner = deps_.owningPackage ? deps_.owningPackage
                                         : std::function<std::optional<QString>(const QString &)>(
                                               &update_package::owningPackage);
        const std::optional<QString> package =
            co_await runInThreadPool(*deps_.parsePool, [owner, path = deps_.executablePath] { return owner(path); });
        if (!self) {
            co_return UpdateInstallSupport::checking;
        }
        if (package != deps_.packageName) {
            support = UpdateInstallSupport::notFromPackage;
        } else {
            std::shared_ptr<PackageKitClient> packageKit = deps_.packageKit;
            const bool available = packageKit && co_await packageKit->isAvailable();
            if (!self) {
                co_return UpdateInstallSupport::checking;
            }
            support = available ? UpdateInstallSupport::installs : UpdateInstallSupport::noPackageKit;
            if (available) {
                // Asked now, with a short bound, and kept: Settings shows it, and sleep and Quit
                // install only on a kept "yes", never waiting for PackageKit then.
                co_await refreshAuthorization();
                if (!self) {
                    co_return UpdateInstallSupport::checking;
                }
            }
        }
    }
    if (support_ == UpdateInstallSupport::checking) {
        support_ = support;
        if (installStatusDidChange) {
            installStatusDidChange();
        }
    }
    co_return support_;
}

QCoro::Task<void> AppcastUpdateController::refreshAuthorization()
{
    QPointer<AppcastUpdateController> self(this);
    std::shared_ptr<PackageKitClient> packageKit = deps_.packageKit;
    if (!packageKit) {
        co_return;
    }
    const PackageKitAuthorization answer =
        co_await packageKit->canAuthorize(PackageKitClient::kInstallUntrustedAction, deps_.packageKitAnswerTimeout);
    if (!self) {
        co_return;
    }
    const UpdateInstallAuthorization authorization =
        answer == PackageKitAuthorization::yes           ? UpdateInstallAuthorization::withoutPassword
        : answer == PackageKitAuthorization::interactive ? UpdateInstallAuthorization::withPassword
        : answer == PackageKitAuthorization::no          ? UpdateInstallAuthorization::notAllowed
                                                         : UpdateInstallAuthorization::unknown;
    if (authorization != authorization_) {
        authorization_ = authorization;
        if (installStatusDidChange && support_ != UpdateInstallSupport::checking) {
            installStatusDidChange();
        }
    }
}

void AppcastUpdateController::afterCheck(const UpdateCheckOutcome &outcome)
{
    if (outcome.kind != UpdateCheckOutcome::Kind::newerVersion || !outcome.item) {
        cancelDownload();
        dropPending();
        return;
    }
    const QString version = outcome.item->version;
    if (pending_ && pending_->version != version) {
        dropPending();
    }
    if (download_ && downloadingVersion_ != version) {
        cancelDownload();
    }
    if (!pending_ && !download_ && automaticallyDownloadsUpdates() && canDownload()) {
        startDownload(*outcome.item, false);
    }
}

bool AppcastUpdateController::canDownload() const
{
    if (support_ != UpdateInstallSupport::installs || installing_ || !lastOutcome_ ||
        lastOutcome_->kind != UpdateCheckOutcome::Kind::newerVersion || !lastOutcome_->item) {
        return false;
    }
    if (!refusedVersion_.isEmpty() && lastOutcome_->item->version == refusedVersion_) {
        return false;
    }
    if (!failedVersion_.isEmpty() && lastOutcome_->item->version == failedVersion_) {
        return false;
    }
    // This account may not install software: a download would only wait for nothing.
    if (authorization_ == UpdateInstallAuthorization::notAllowed) {
        return false;
    }
    const auto enclosure = appcast::enclosureFor(*lastOutcome_->item, deps_.architecture);
    return enclosure && !enclosure->url.isEmpty() && enclosure->length >= 0 && enclosure->edSignature.size() == 64;
}

QString AppcastUpdateController::manualInstallReason() const
{
    if (support_ != UpdateInstallSupport::installs || !lastOutcome_ ||
        lastOutcome_->kind != UpdateCheckOutcome::Kind::newerVersion || !lastOutcome_->item) {
        return {};
    }
    if (authorization_ == UpdateInstallAuthorization::notAllowed) {
        return QStringLiteral("this account may not install software");
    }
    if (!failedVersion_.isEmpty() && lastOutcome_->item->version == failedVersion_) {
        return QStringLiteral("its download failed (%1)").arg(failedDownload_);
    }
    const auto enclosure = appcast::enclosureFor(*lastOutcome_->item, deps_.architecture);
    if (!enclosure) {
        return QStringLiteral("the update feed offers no package of it for this computer");
    }
    if (enclosure->url.isEmpty()) {
        return QStringLiteral("the update feed gives its package an address that is not secure (https)");
    }
    if (enclosure->edSignature.size() != 64) {
        return QStringLiteral("its package carries no signature");
    }
    if (enclosure->length < 0) {
        return QStringLiteral("the size of its package is not stated");
    }
    return {};
}

void AppcastUpdateController::refuseVersion(const QString &version)
{
    if (refusedVersion_ == version) {
        return;
    }
    refusedVersion_ = version;
    if (lastOutcome_ && lastOutcome_->item && lastOutcome_->item->version == version) {
        lastOutcome_->installable = false;
        if (deps_.presentRefusedUpdate) {
            deps_.presentRefusedUpdate(*lastOutcome_->item);
        }
    }
}

void AppcastUpdateController::downloadFailed(const QString &version, const QString &failure, bool askedFromMenu)
{
    if (!askedFromMenu) {
        return;   // a download in the background: the menu's first click tries again
    }
    const bool told = failedVersion_ == version;
    failedVersion_ = version;
    failedDownload_ = failure;
    if (!lastOutcome_ || !lastOutcome_->item || lastOutcome_->item->version != version) {
        return;
    }
    lastOutcome_->installable = false;
    lastOutcome_->manualInstallReason = manualInstallReason();
    if (!told && deps_.presentFailedDownload) {
        deps_.presentFailedDownload(*lastOutcome_->item, failure);
    }
}

void AppcastUpdateController::startDownload(const AppcastItem &item, bool installAfterwards)
{
    cancelDownload();
    download_.emplace();
    downloadingVersion_ = item.version;
    installAfterDownload_ = installAfterwards;
    runDetached(runDownload(QPointer<AppcastUpdateController>(this), item, download_->get_token()));
}

void AppcastUpdateController::cancelDownload()
{
    if (download_) {
        download_->request_stop();
        download_.reset();
        downloadingVersion_.clear();
        installAfterDownload_ = false;
    }
}

void AppcastUpdateController::dropPending()
{
    const bool dropped = pending_.has_value();
    if (pending_) {
        QFile::remove(pending_->path);
        pending_.reset();
    }
    if (!installFailure_.isEmpty()) {
        setInstallFailure({});
    } else if (dropped && installStatusDidChange) {
        installStatusDidChange();   // nothing waits any more (the sleep lock goes)
    }
}

void AppcastUpdateController::setInstallFailure(const QString &failure)
{
    if (installFailure_ == failure) {
        return;
    }
    installFailure_ = failure;
    if (installStatusDidChange) {
        installStatusDidChange();
    }
}

QCoro::Task<void> AppcastUpdateController::runDownload(QPointer<AppcastUpdateController> self, AppcastItem item,
                                                       std::stop_token stop)
{
    const std::optional<AppcastEnclosure> enclosure = appcast::enclosureFor(item, self->deps_.architecture);
    const Dependencies &d = self->deps_;
    const QString folder = d.downloadFolder;
    const QString path = QDir(folder).filePath(downloadFileName(d.packageName, item.version, d.architecture));
    QThreadPool *pool = d.parsePool;
    const auto finish = [&self, &stop](bool pending) {
        if (self && !stop.stop_requested()) {
            self->download_.reset();
            self->downloadingVersion_.clear();
            emit self->downloadFinished(pending);
        }
    };
    const auto fail = [&self, &finish, version = item.version](const QString &failure) {
        const bool askedFromMenu = self->installAfterDownload_;
        self->installAfterDownload_ = false;
        self->logger_.error("Update download failed: " + failure.toStdString());
        finish(false);
        self->downloadFailed(version, failure, askedFromMenu);
    };

    const bool ready = co_await runInThreadPool(*pool, [folder] { return makePrivateFolder(folder); });
    if (!self || stop.stop_requested()) {
        co_return;
    }
    if (!ready) {
        fail(QStringLiteral("the download folder could not be made"));
        co_return;
    }
    const auto check = [path, key = d.publicKey, enclosure = *enclosure, name = d.packageName,
                        architecture = d.architecture, version = item.version, current = d.currentVersion] {
        Verdict checked = checkPackage(path, key, enclosure, name, architecture, version, current);
        if (!checked.accepted) {
            QFile::remove(path);
        }
        return checked;
    };
    // A download kept from an earlier run is used when it passes every check; otherwise it goes.
    const bool kept = co_await runInThreadPool(*pool, [path, check] {
        const QFileInfo info(path);
        return info.isFile() && !info.isSymLink() && check().accepted;
    });
    if (!self || stop.stop_requested()) {
        co_return;
    }
    if (kept) {
        self->adoptDownload(path, item, *enclosure);
        co_return;
    }
    UpdateDownloadLimits limits;
    limits.expectedBytes = enclosure->length;
    limits.maximumBytes = kMaximumPackageBytes;
    limits.stallTimeout = d.downloadStallTimeout;
    const UpdateDownloadResult result = co_await downloadFile(
        d.network, enclosure->url, path, limits, ("Quillby/" + d.currentVersion).toLatin1(), stop);
    if (!self || stop.stop_requested()) {
        if (result.kind == UpdateDownloadResult::Kind::complete) {
            QFile::remove(path);
        }
        co_return;
    }
    if (result.kind == UpdateDownloadResult::Kind::refused) {
        self->logger_.error("Update download refused: " + result.failure.toStdString());
        finish(false);
        self->refuseVersion(item.version);
        co_return;
    }
    if (result.kind != UpdateDownloadResult::Kind::complete) {
        fail(result.failure);
        co_return;
    }

    const Verdict verdict = co_await runInThreadPool(*pool, check);
    if (!self || stop.stop_requested()) {
        QFile::remove(path);
        co_return;
    }
    if (!verdict.accepted) {
        self->logger_.error("Update package refused and deleted: " + verdict.refusal);
        finish(false);
        self->refuseVersion(item.version);
        co_return;
    }
    self->adoptDownload(path, item, *enclosure);
}

void AppcastUpdateController::adoptDownload(const QString &path, const AppcastItem &item,
                                            const AppcastEnclosure &enclosure)
{
    const bool installNow = installAfterDownload_;
    installAfterDownload_ = false;
    pending_ = PendingInstall{path, item.version, enclosure.edSignature};
    download_.reset();
    downloadingVersion_.clear();
    emit downloadFinished(true);
    report(SparkleUpdateState::updateReady);
    if (installNow) {
        installPendingUpdate();
    }
}

bool AppcastUpdateController::installPendingUpdate()
{
    if (!pending_ || installing_) {
        return false;
    }
    const PendingInstall install = *pending_;
    pending_.reset();
    runDetached(runInstall(QPointer<AppcastUpdateController>(this), install, true, true));
    return true;
}

bool AppcastUpdateController::downloadAndInstallUpdate()
{
    if (installing_) {
        return true;   // already on its way
    }
    if (download_) {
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
    co_return co_await runInstall(self, install, false, relaunch);
}

QCoro::Task<bool> AppcastUpdateController::runInstall(QPointer<AppcastUpdateController> self, PendingInstall install,
                                                      bool interactive, bool relaunch)
{
    self->installing_ = true;
    const Dependencies &d = self->deps_;
    QThreadPool *pool = d.parsePool;
    const StagedInstall staged = co_await runInThreadPool(
        *pool, [path = install.path, folder = d.downloadFolder, key = d.publicKey, signature = install.signature,
                name = d.packageName, architecture = d.architecture, version = install.version,
                current = d.currentVersion] {
            return stageForInstall(path, folder, key, signature, name, architecture, version, current);
        });
    if (!self) {
        if (staged.verdict.accepted) {
            removePrivateCopy(staged.path);
        }
        co_return false;
    }
    if (!staged.verdict.accepted) {
        self->installing_ = false;
        if (staged.gone) {
            // Nothing to refuse: the menu downloads it again.
            self->logger_.error("Update install failed: " + staged.verdict.refusal);
        } else if (staged.notCopied) {
            self->logger_.error("Update install failed: " + staged.verdict.refusal);
            if (!self->pending_) {
                self->pending_ = install;
            }
            self->setInstallFailure(QStringLiteral("the update could not be prepared"));
        } else {
            self->logger_.error("Update package refused before install and deleted: " + staged.verdict.refusal);
            QFile::remove(install.path);
            self->refuseVersion(install.version);
        }
        self->report(SparkleUpdateState::updateReady);
        emit self->installFinished(false);
        co_return false;
    }

    std::shared_ptr<PackageKitClient> packageKit = self->deps_.packageKit;
    const PackageKitInstallResult result =
        packageKit ? co_await packageKit->installFile(
                         staged.path, interactive,
                         interactive ? self->deps_.installTimeout : self->deps_.unattendedInstallTimeout,
                         self->stop_.get_token(), self->deps_.packageKitAnswerTimeout)
                   : PackageKitInstallResult{false, QStringLiteral("PackageKit is not available")};
    if (!self) {
        removePrivateCopy(staged.path);
        co_return result.succeeded;
    }
    const bool unchanged = co_await runInThreadPool(*pool, [path = staged.path, digest = staged.digest] {
        const bool held = stillHolds(path, digest);
        removePrivateCopy(path);
        return held;
    });
    if (!self) {
        co_return result.succeeded && unchanged;
    }
    if (result.succeeded && !unchanged) {
        // What was installed may not be what was checked: say so, start nothing, and keep the
        // checked download for an install that can put the right package back.
        self->installing_ = false;
        self->logger_.error("Update install suspect: the file PackageKit was given was replaced while it installed");
        if (!self->pending_) {
            self->pending_ = install;
        }
        self->setInstallFailure(QStringLiteral("the update file was replaced while it was installed, so the installed "
                                               "package may not be the checked one"));
        self->report(SparkleUpdateState::updateReady);
        emit self->installFinished(false);
        co_return false;
    }
    self->installing_ = false;
    if (result.succeeded) {
        QFile::remove(install.path);
        self->setInstallFailure({});
        self->lastOutcome_.reset();
        self->report(SparkleUpdateState::none);
        emit self->installFinished(true);
        if (relaunch && self && self->deps_.relaunch) {
            self->deps_.relaunch();
        }
        co_return true;
    }
    self->logger_.error("Update install failed: " + result.failure.toStdString());
    if (!self->pending_) {
        self->pending_ = install;
    } else {
        QFile::remove(install.path);
    }
    self->setInstallFailure(result.failure);
    self->report(SparkleUpdateState::updateReady);
    emit self->installFinished(false);
    co_return false;
}

} // namespace quillby
