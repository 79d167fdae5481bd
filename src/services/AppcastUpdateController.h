#pragma once

#include "core/Clock.h"
#include "core/async/AsyncEvent.h"
#include "core/async/Sleeper.h"
#include "core/ScopedLogger.h"
#include "platform/PackageKitClient.h"
#include "services/AptLists.h"
#include "services/SparkleUpdateControlling.h"
#include "services/UpdateCheckOutcome.h"
#include "services/UpdateFailure.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillby {

// The update controller on Linux. It reads an update feed in the appcast format from an address
// fixed at build time, on start and then daily while automatic checks are on, and reports
// `updateReady` when the feed offers a newer version than the running one, `none` when it does
// not or the check fails. A user-started check shows its result.
//
// Where updates are installed here (running from its installed package, the package's apt
// source for the Quillby repository in place, PackageKit on the system bus), the newer version
// comes from that repository through PackageKit: apt checks, as root, the repository's
// signature against the keyring the package installed and each package's hash before anything
// is installed. The controller only ever hands PackageKit a package id of the Quillby origin,
// never a file. While automatic download is on (or when the person asks from the menu) it asks
// PackageKit for the update (RefreshCache, GetUpdates), has it downloaded (UpdatePackages with
// only-download) and keeps it as the pending install; installing it is UpdatePackages with
// only-trusted, after which the program starts the new version. A later check that finds
// nothing, or a failed check, drops the pending install. Main thread only.
class AppcastUpdateController final : public QObject, public SparkleUpdateControlling {
    Q_OBJECT
public:
    static inline const QString kAutomaticallyDownloadsKey = QStringLiteral("QuillbyAutomaticallyDownloadsUpdates");
    static inline const QString kLastCheckKey = QStringLiteral("QuillbyLastUpdateCheckAt");
    static constexpr double kCheckInterval = 86400;
    // A feed is a few kilobytes per release; a larger reply is not read.
    static constexpr qint64 kMaximumFeedBytes = appcast::kMaximumFeedBytes;
    struct Dependencies {
        QNetworkAccessManager *network = nullptr;
        QUrl feedURL;
        QString currentVersion;
        std::shared_ptr<QSettings> defaults;
        bool automaticallyChecksForUpdates = true;
        std::chrono::milliseconds timeout{60000};
        std::shared_ptr<Clock> clock;       // required
        std::shared_ptr<Sleeper> sleeper;   // required
        // Where the feed is read, off the main thread (default: the global pool).
        QThreadPool *parsePool = nullptr;
        // Shows the result of a user-started check (the composition root hands in the result
        // dialog; none: the result is not shown).
        std::function<void(const UpdateCheckOutcome &)> presentUserCheckResult;
        // Tells the person, once per version, that an update they asked for from the menu could not
        // be fetched or installed and why, with the item's download page (none: only logged).
        std::function<void(const AppcastItem &, const UpdateFailure &)> presentFailedDownload;
        // Tells the person, when they ask for an update from the menu, that the package lists could
        // not be refreshed and that the update waiting is the one the lists checked before offered
        // (none: only logged). Choosing the menu entry again installs it.
        std::function<void(const AppcastItem &, const UpdateFailure &)> presentListsNotRefreshed;

        // --- Installing (all needed; any missing: newer versions are only reported) ---
        QString packageName;               // this program's Debian package
        // The repository's part of PackageKit's package ids ("<origin>-<suite>-<component>" in
        // lower case, as the apt backend writes it): only a package of this origin is installed.
        QString packageOrigin;
        // The apt source the package installs for the repository.
        QString aptSourcePath = QStringLiteral("/etc/apt/sources.list.d/quillby.sources");
        std::shared_ptr<PackageKitClient> packageKit;
        QString executablePath;            // the running program
        // dpkg's database, where the package's own record tells whether the program is its file.
        QString dpkgAdminFolder = QStringLiteral("/var/lib/dpkg");
        // apt's copies of the repositories' indexes, where the source of an offered version shows.
        QString aptListsFolder = QStringLiteral("/var/lib/apt/lists");
        // The package that owns a file (blocking; runs on the pool). Default: the package's own
        // file list in dpkgAdminFolder (update_package::owningPackage).
        std::function<std::optional<QString>(const QString &)> owningPackage;
        // Whether the apt source is there (blocking; runs on the pool). Default: reads it.
        std::function<bool(const QString &)> aptSourceConfigured;
        // Where versions of this program that installed from downloaded files kept them; emptied
        // at start (nothing is downloaded there any more).
        QString legacyDownloadFolder;
        // Starts the new version after an install (the composition root ends this process).
        std::function<void()> relaunch;
        // How long finding the update (refreshing the package lists) and an install the person
        // asked for may take.
        std::chrono::milliseconds installTimeout{30 * 60 * 1000};
        // How long a call to PackageKit that shows no password prompt may wait for its answer
        // (CanAuthorize, and each call of an install at sleep or Quit), and how long such an
        // install may take: Quit never waits longer than these.
        std::chrono::milliseconds packageKitAnswerTimeout{5000};
        std::chrono::milliseconds unattendedInstallTimeout{2 * 60 * 1000};
    };

    explicit AppcastUpdateController(Dependencies dependencies, QObject *parent = nullptr);
    ~AppcastUpdateController() override;

    bool automaticallyChecksForUpdates() const override { return deps_.automaticallyChecksForUpdates; }
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool enabled) override;
    std::optional<Date> lastUpdateCheckDate() const override;
    bool hasPendingInstallOnQuit() const override { return pending_.has_value(); }
    void start() override;
    void checkForUpdates() override;
    bool installPendingUpdate() override;
    bool downloadAndInstallUpdate() override;
    QCoro::Task<bool> installPendingUpdateWithoutPrompt(bool relaunch) override;
    UpdateInstallSupport installSupport() const override { return support_; }
    UpdateInstallAuthorization installAuthorization() const override { return authorization_; }
    QString installFailure() const override { return installFailure_; }

    // Finds out once whether updates are installed here. Nothing asks at start: the composition
    // root asks once the first value is shown (installSupportNeeded()), and so do Settings, a
    // check the person starts and the daily check, whichever comes first; a second caller waits
    // for the first one's answer.
    QCoro::Task<UpdateInstallSupport> resolveInstallSupport();
    void installSupportNeeded() override;
    // Asks PackageKit again whether an install needs a password here (each scheduled check does).
    QCoro::Task<void> refreshAuthorization();
    bool isDownloading() const { return download_.has_value(); }
    bool isInstalling() const { return installing_; }
    // The PackageKit id of the update that waits to be installed; empty when none waits.
    QString pendingPackageId() const { return pending_ ? pending_->packageId : QString(); }

    // One check of the feed; reports the state and records the check date.
    QCoro::Task<UpdateCheckOutcome> check(std::stop_token stop = {});
    const std::optional<UpdateCheckOutcome> &lastOutcome() const { return lastOutcome_; }

signals:
    void checkFinished();
    // A download ended: kept as the pending install, or dropped (failed or cancelled).
    void downloadFinished(bool pending);
    // An install ended.
    void installFinished(bool succeeded);

private:
    static QCoro::Task<void> runSchedule(QPointer<AppcastUpdateController> self, std::stop_token stop);
    static QCoro::Task<void> runUserCheck(QPointer<AppcastUpdateController> self, std::stop_token stop);
    QCoro::Task<UpdateCheckOutcome> fetch(std::stop_token stop);
    // What resolveInstallSupport() answers; `checking` when the controller went meanwhile.
    QCoro::Task<UpdateInstallSupport> findInstallSupport();

    struct PendingInstall {
        QString packageId;   // from the Quillby origin
        QString version;     // the feed's version it stands for
        // Why the package lists could not be refreshed when it was found (it comes from the lists
        // apt verified before); none when they were.
        std::optional<UpdateFailure> listsNotRefreshed = {};
    };
    void afterCheck(const UpdateCheckOutcome &outcome);
    // Which versions the Quillby repository offers and whether another apt source claims its
    // place, from apt's lists (on the pool).
    QCoro::Task<update_package::SourceVerdict> judgeSources();
    // Why the package `packageId` may not be installed now (another source, or no longer offered
    // by the Quillby repository); empty when it may.
    QCoro::Task<QString> sourceRefusal(QString packageId);
    bool canDownload() const;
    // Why the newer version the last check found cannot be installed here although this
    // program installs updates; empty otherwise.
    QString manualInstallReason() const;
    void startDownload(const AppcastItem &item, bool installAfterwards);
    void cancelDownload();
    void dropPending();
    void setInstallFailure(const QString &failure);
    // Fetching `version` failed. When the menu asked for it, the person hears why, once, and the
    // menu does not try it again until the next scheduled check.
    void downloadFailed(const QString &version, const UpdateFailure &failure, bool askedFromMenu);
    // Tells, once per package, that the waiting update comes from lists that could not be
    // refreshed; true when it did (the menu's click is spent on that).
    bool tellListsNotRefreshed(const PendingInstall &install);
    static QCoro::Task<void> runDownload(QPointer<AppcastUpdateController> self, AppcastItem item,
                                         std::stop_token stop);
    static QCoro::Task<bool> runInstall(QPointer<AppcastUpdateController> self, PendingInstall install,
                                        bool interactive, bool relaunch);

    Dependencies deps_;
    ScopedLogger logger_{"SparkleUpdateController"};
    bool didStart_ = false;
    std::stop_source stop_;
    std::optional<UpdateCheckOutcome> lastOutcome_;
    UpdateInstallSupport support_ = UpdateInstallSupport::checking;
    std::optional<AsyncEvent> supportResolved_;   // set while the answer is being found
    UpdateInstallAuthorization authorization_ = UpdateInstallAuthorization::unknown;
    std::optional<std::stop_source> download_;
    QString downloadingVersion_;
    bool installAfterDownload_ = false;
    std::optional<PendingInstall> pending_;
    bool installing_ = false;
    QString installFailure_;
    QString failedVersion_;
    UpdateFailure failedDownload_;   // why fetching failedVersion_ failed
    QString manualReasonLoggedFor_;
    QString toldInstallFailureFor_;   // the version whose failed install the person was told of
    QString toldListsNotRefreshedFor_;   // the package id whose stale lists the person was told of
};

} // namespace quillby
