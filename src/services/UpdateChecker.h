#pragma once

#include "core/Clock.h"
#include "core/async/Sleeper.h"
#include "core/UpdateAvailabilityProviding.h"
#include "services/AlivePingService.h"
#include "core/UpdateInstallSupport.h"
#include "core/ScopedLogger.h"
#include "platform/LogindSleepDelay.h"
#include "services/SparkleUpdateControlling.h"

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

namespace quillby {

// The one owner of the update controller and the daily heartbeat: runs the heartbeat task,
// publishes whether an update is ready, gives the installed version, and installs a downloaded
// update on demand. Built by the composition root. Main thread only.
class UpdateChecker final : public UpdateAvailabilityProviding {
    Q_OBJECT
public:
    struct Dependencies {
        std::unique_ptr<SparkleUpdateControlling> sparkleController;   // default: the inert one
        std::shared_ptr<AlivePingService> alivePingService;            // none: no heartbeat
        // Required with a heartbeat (they time its attempts).
        std::shared_ptr<Clock> clock;
        std::shared_ptr<Sleeper> sleeper;
        QString shortVersion;   // the program's version; empty when unknown
        QString buildVersion;   // a build number, when there is one
    };

    // The inert checker: no update controller, no heartbeat.
    explicit UpdateChecker(QObject *parent = nullptr);
    explicit UpdateChecker(Dependencies dependencies, QObject *parent = nullptr);
    ~UpdateChecker() override;

    // --- What the status item uses ---
    bool isUpdateAvailable() const override { return isUpdateAvailable_; }
    // Short version, with the build in parentheses when there is a different one; "Unknown"
    // when the short version is missing.
    QString installedVersion() const override;
    // The menu's "Update available": installs the waiting update, or downloads and installs the
    // newer version found; false when neither can be done here.
    bool installPendingUpdate() override;
    void checkForUpdates() override;
    QString updateInstallFailure() const override { return sparkleController_->installFailure(); }
    UpdateInstallSupport updateInstallSupport() const { return sparkleController_->installSupport(); }
    UpdateInstallAuthorization updateInstallAuthorization() const { return sparkleController_->installAuthorization(); }
    // Whether updates install here is needed now (the first value is shown, Settings shows the
    // switch): found out once, in the background; updateInstallSupportChanged() follows.
    void installSupportNeeded() { sparkleController_->installSupportNeeded(); }

    // --- Life ---
    // Starts the update controller and the heartbeat task (an attempt at once, then at each UTC
    // midnight or pending retry). A second start() without stop() changes nothing.
    void start();
    // Cancels the heartbeat task.
    void stop();
    bool isStarted() const { return heartbeat_.has_value(); }
    // Installs a downloaded update at once when one waits ("system-sleep", "display-sleep"),
    // where that needs no password; the program then starts the new version. At system sleep
    // (with logind given) it installs only under the delay lock it took while the update
    // waited (logind refuses new locks once a sleep has begun), and only when logind's allowed
    // delay covers an install; the lock goes when the install ends or the delay runs out, and
    // at once when nothing is installed.
    void installDownloadedUpdateNow(const QString &reason);
    // The computer woke: an update still waiting takes a new delay lock for the next sleep.
    void systemDidWake();
    // logind for the delay lock at system sleep, and how long an install may take. From now on
    // a delay lock is held while a checked update waits to be installed without a password.
    void setSleepDelay(std::shared_ptr<LogindSleepDelay> logind, std::chrono::milliseconds installTakes);
    bool holdsSleepDelayLock() const { return sleepLock_ && sleepLock_->isHeld(); }
    // The same before the program quits (no new start afterwards); ends when the install does.
    QCoro::Task<void> installDownloadedUpdateBeforeQuit();

    // One heartbeat attempt and its retry bookkeeping.
    QCoro::Task<void> sendAlivePing(std::stop_token stop = {});

    // --- What the settings model uses ---
    SparkleUpdateControlling &sparkleController() { return *sparkleController_; }
    SparkleUpdateState currentSparkleUpdateState() const { return currentSparkleUpdateState_; }
    bool automaticallyDownloadsUpdates() const { return sparkleController_->automaticallyDownloadsUpdates(); }
    void setAutomaticallyDownloadsUpdates(bool enabled) { sparkleController_->setAutomaticallyDownloadsUpdates(enabled); }
    std::optional<Date> lastUpdateCheckDate() const { return sparkleController_->lastUpdateCheckDate(); }
    // Publishes isUpdateAvailable again from the current update state.
    void republishUpdateAvailability();

    void sparkleStateDidChange(SparkleUpdateState state);

    // The heartbeat's defaults: a uniform draw from the system's random source, and the
    // user's first preferred language.
    static std::uint64_t randomUInt64(std::uint64_t lower, std::uint64_t upper);
    static std::optional<QString> systemLanguage();

    std::optional<AlivePingResult> lastAlivePingResult() const { return lastAlivePingResult_; }
    AlivePingService *alivePingService() const { return alivePingService_.get(); }

signals:
    // After each heartbeat attempt and its retry bookkeeping.
    void alivePingAttemptFinished();
    // After updateInstallSupport() changed.
    void updateInstallSupportChanged();

private:
    static QCoro::Task<void> runHeartbeat(QPointer<UpdateChecker> self, std::stop_token stop);
    static QCoro::Task<void> installBeforeSystemSleep(QPointer<UpdateChecker> self,
                                                      std::shared_ptr<SleepDelayLock> lock);
    static QCoro::Task<void> takeSleepLock(QPointer<UpdateChecker> self);
    // Takes or lets go of the delay lock as an update starts or stops waiting for sleep.
    void updateSleepLock();
    bool wantsSleepLock() const;
    QString heartbeatAppVersion() const;
    void setUpdateAvailable(bool available);

    std::unique_ptr<SparkleUpdateControlling> sparkleController_;
    std::shared_ptr<AlivePingService> alivePingService_;
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<Sleeper> sleeper_;
    QString shortVersion_;
    QString buildVersion_;
    bool isUpdateAvailable_ = false;
    SparkleUpdateState currentSparkleUpdateState_ = SparkleUpdateState::none;
    std::optional<std::stop_source> heartbeat_;
    std::optional<AlivePingResult> lastAlivePingResult_;
    std::shared_ptr<LogindSleepDelay> sleepDelay_;
    std::chrono::milliseconds installTakes_{0};
    std::shared_ptr<SleepDelayLock> sleepLock_;
    bool takingSleepLock_ = false;
    bool sleeping_ = false;
    bool sleepDelayTooShort_ = false;   // logind's allowed delay cannot cover an install
    bool installingAtSleep_ = false;
    ScopedLogger logger_{"UpdateChecker"};
};

} // namespace quillby
