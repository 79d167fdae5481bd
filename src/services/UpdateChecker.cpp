/*
 * Wraps an update controller: it turns the controller's status callbacks into the availability
 * signal and the sleep-lock bookkeeping, runs the heartbeat loop of alive pings, and installs a
 * waiting update at system sleep, display sleep or quit. The controller's two callbacks go through
 * a QPointer, and the destructor clears them. At system sleep an install runs only under a logind
 * delay lock taken earlier, while the update waited. updateSleepLock keeps that lock in step with
 * wantsSleepLock, and the flags takingSleepLock_, sleeping_, installingAtSleep_ and
 * sleepDelayTooShort_ stop it being taken twice, during sleep, during the install, or when
 * logind's delay is too short.
 */
#include "services/UpdateChecker.h"
#include "core/async/RunDetached.h"

#include <QLocale>
#include <QTimer>
#include <QRandomGenerator>

#include <limits>

namespace quillby {

UpdateChecker::UpdateChecker(QObject *parent) : UpdateChecker(Dependencies{}, parent) {}

UpdateChecker::UpdateChecker(Dependencies dependencies, QObject *parent)
    : UpdateAvailabilityProviding(parent)
    , sparkleController_(std::move(dependencies.sparkleController))
    , alivePingService_(std::move(dependencies.alivePingService))
    , clock_(std::move(dependencies.clock))
    , sleeper_(std::move(dependencies.sleeper))
    , shortVersion_(std::move(dependencies.shortVersion))
    , buildVersion_(std::move(dependencies.buildVersion))
{
    // Each heartbeat attempt reads the clock and waits on the sleeper, so both must come with a
    // ping service.
    Q_ASSERT(!alivePingService_ || (clock_ && sleeper_));
    if (!sparkleController_) {
        // The inert controller stands in, so every later call through sparkleController_ can
        // dereference it without a null check.
        sparkleController_ = std::make_unique<NoOpSparkleUpdateController>();
    }
    QPointer<UpdateChecker> self(this);
    sparkleController_->updateStateDidChange = [self](SparkleUpdateState state) {
        if (self) {
            self->sparkleStateDidChange(state);
            // A status change can change whether an install waits, so the delay lock is weighed
            // again.
            self->updateSleepLock();
        }
    };
    sparkleController_->installStatusDidChange = [self] {
        if (self) {
            emit self->updateInstallFailureChanged();
            emit self->updateInstallSupportChanged();
            self->updateSleepLock();
        }
    };
}

UpdateChecker::~UpdateChecker()
{
    // The callbacks are cleared so the controller, destroyed after this body, reaches no handler
    // of a half-destroyed checker.
    stop();
    sparkleController_->updateStateDidChange = nullptr;
    sparkleController_->installStatusDidChange = nullptr;
}

QString UpdateChecker::installedVersion() const
{
    // Short "1.4" with build "1402" gives "1.4 (1402)"; build "1.4" gives "1.4"; no short version
    // with build "77" gives "Unknown (77)".
    const QString shortText = shortVersion_.isEmpty() ? QStringLiteral("Unknown") : shortVersion_;
    if (!buildVersion_.isEmpty() && buildVersion_ != shortText) {
        return shortText + QStringLiteral(" (") + buildVersion_ + QLatin1Char(')');
    }
    return shortText;
}

bool UpdateChecker::installPendingUpdate()
{
    // The download path is tried only when no downloaded update was waiting.
    return sparkleController_->installPendingUpdate() || sparkleController_->downloadAndInstallUpdate();
}

void UpdateChecker::checkForUpdates()
{
    sparkleController_->checkForUpdates();
}

void UpdateChecker::start()
{
    // heartbeat_ doubles as the started flag, so a second start() neither restarts the controller
    // nor runs a second loop.
    if (heartbeat_) {
        return;
    }
    sparkleController_->start();
    // The stop source exists even without a ping service, so isStarted() and stop() still work.
    heartbeat_.emplace();
    if (alivePingService_) {
        runDetached(runHeartbeat(QPointer<UpdateChecker>(this), heartbeat_->get_token()));
    }
}

void UpdateChecker::stop()
{
    if (heartbeat_) {
        // The running loop and its ping hold this source's token; reset lets a later start() begin
        // again.
        heartbeat_->request_stop();
        heartbeat_.reset();
    }
}

void UpdateChecker::setSleepDelay(std::shared_ptr<LogindSleepDelay> logind, std::chrono::milliseconds installTakes)
{
    sleepDelay_ = std::move(logind);
    installTakes_ = installTakes;
    updateSleepLock();
}

bool UpdateChecker::wantsSleepLock() const
{
    // All must hold: logind given, not asleep, its delay not found too short, an install waiting,
    // and no password needed for it.
    return sleepDelay_ && !sleeping_ && !sleepDelayTooShort_ && sparkleController_->hasPendingInstallOnQuit() &&
           sparkleController_->installAuthorization() == UpdateInstallAuthorization::withoutPassword;
}

void UpdateChecker::updateSleepLock()
{
    // During the install at sleep its task owns the lock, not sleepLock_.
    if (installingAtSleep_) {
        return;   // the install at sleep lets go of its lock when it ends
    }
    if (!wantsSleepLock()) {
        if (sleepLock_) {
            sleepLock_->release();
            sleepLock_.reset();
        }
        return;
    }
    // takingSleepLock_ keeps a second take from starting while one still awaits logind.
    if (!holdsSleepDelayLock() && !takingSleepLock_) {
        takingSleepLock_ = true;
        runDetached(takeSleepLock(QPointer<UpdateChecker>(this)));
    }
}

// logind grants a delay lock only before a sleep begins: it is taken while the update waits.
QCoro::Task<void> UpdateChecker::takeSleepLock(QPointer<UpdateChecker> self)
{
    // The copy keeps logind alive across the await even if setSleepDelay replaces sleepDelay_.
    std::shared_ptr<LogindSleepDelay> logind = self->sleepDelay_;
    std::optional<SleepDelayLock> taken = co_await logind->take(QStringLiteral("Installing a Quillby update"));
    if (!self) {
        co_return;
    }
    self->takingSleepLock_ = false;
    if (!taken) {
        self->logger_.warning("Update will not install at system sleep: logind gave no delay lock");
        co_return;
    }
    // Example: logind allows 5000 ms while an install takes up to 20000 ms, so the flag is set and
    // wantsSleepLock stays false.
    if (taken->maximumDelay() < self->installTakes_) {
        self->sleepDelayTooShort_ = true;
        self->logger_.warning("Update will not install at system sleep: logind allows " +
                              std::to_string(taken->maximumDelay().count() / 1000) + " ms, an install takes up to " +
                              std::to_string(self->installTakes_.count()) + " ms");
        co_return;   // the lock goes with `taken`
    }
    // State may have changed during the await: the update installed, a sleep began, or the install
    // at sleep started.
    if (!self->wantsSleepLock() || self->installingAtSleep_) {
        co_return;   // nothing waits any more
    }
    self->sleepLock_ = std::make_shared<SleepDelayLock>(std::move(*taken));
}

void UpdateChecker::installDownloadedUpdateNow(const QString &reason)
{
    if (reason == QLatin1String("system-sleep") && sleepDelay_) {
        // sleeping_ keeps wantsSleepLock false until systemDidWake, since logind refuses new locks
        // once a sleep has begun.
        sleeping_ = true;
        // Moved out so updateSleepLock cannot release it; from here the install task owns it.
        std::shared_ptr<SleepDelayLock> lock = std::move(sleepLock_);
        sleepLock_.reset();
        if (!sparkleController_->hasPendingInstallOnQuit() || !lock || !lock->isHeld()) {
            if (lock) {
                lock->release();   // nothing to do: the sleep goes ahead at once
            }
            if (sparkleController_->hasPendingInstallOnQuit()) {
                logger_.warning("Update not installed at sleep: no delay lock was held");
            }
            return;
        }
        runDetached(installBeforeSystemSleep(QPointer<UpdateChecker>(this), std::move(lock)));
        return;
    }
    if (!sparkleController_->hasPendingInstallOnQuit()) {
        return;
    }
    // Display sleep, or no logind: installs at once with relaunch, holding no lock.
    runDetached(sparkleController_->installPendingUpdateWithoutPrompt(true));
}

void UpdateChecker::systemDidWake()
{
    // With sleeping_ cleared, updateSleepLock takes a fresh lock if an update still waits.
    sleeping_ = false;
    updateSleepLock();
}

QCoro::Task<void> UpdateChecker::installBeforeSystemSleep(QPointer<UpdateChecker> self,
                                                          std::shared_ptr<SleepDelayLock> lock)
{
    // Set before the await, so updateSleepLock leaves the lock alone while the install holds it.
    self->installingAtSleep_ = true;
    const auto allowed = std::chrono::duration_cast<std::chrono::milliseconds>(lock->maximumDelay());
    // logind stops waiting then anyway; a lock held on would only delay the next sleep.
    auto *deadline = new QTimer(self);
    deadline->setSingleShot(true);
    deadline->setTimerType(Qt::PreciseTimer);
    QObject::connect(deadline, &QTimer::timeout, deadline, [lock, deadline] {
        lock->release();
        deadline->deleteLater();
    });
    // QTimer takes int milliseconds, so longer delays are clamped to the int maximum.
    deadline->start(std::min(allowed, std::chrono::milliseconds(std::numeric_limits<int>::max())));
    // The timer deletes itself on timeout, possibly before the install ends; the guard sees that.
    QPointer<QTimer> guard(deadline);
    co_await self->sparkleController_->installPendingUpdateWithoutPrompt(true);
    // The sleep waits for this lock, so it goes as soon as the install ends.
    lock->release();
    if (guard) {
        guard->deleteLater();
    }
    if (self) {
        self->installingAtSleep_ = false;
        // The lock is weighed again in case the update still waits after the install.
        self->updateSleepLock();
    }
}

QCoro::Task<void> UpdateChecker::installDownloadedUpdateBeforeQuit()
{
    if (sparkleController_->hasPendingInstallOnQuit()) {
        // No relaunch: the program is quitting.
        co_await sparkleController_->installPendingUpdateWithoutPrompt(false);
    }
}

QString UpdateChecker::heartbeatAppVersion() const
{
    // The ping needs a version string, so an unknown version is sent as "0.0.0" rather than
    // "Unknown".
    return shortVersion_.isEmpty() ? QStringLiteral("0.0.0") : shortVersion_;
}

QCoro::Task<void> UpdateChecker::sendAlivePing(std::stop_token stop)
{
    QPointer<UpdateChecker> self(this);
    // The copy keeps the service alive across the await.
    std::shared_ptr<AlivePingService> service = alivePingService_;
    if (!service) {
        co_return;
    }
    const AlivePingResult result = co_await service->sendIfNeeded(heartbeatAppVersion(), stop);
    // Cancelled or gone: no retry is scheduled and no signal fires.
    if (!self || stop.stop_requested()) {
        co_return;
    }
    // Bookkeeping comes before the signal, so listeners see the updated schedule.
    service->scheduleRetry(result, clock_->now());
    lastAlivePingResult_ = result;
    emit alivePingAttemptFinished();
}

// The heartbeat task: an attempt, then a sleep until the next UTC midnight or the pending retry,
// until stopped. The first attempt runs here too, so its failure schedules the retry at once.
QCoro::Task<void> UpdateChecker::runHeartbeat(QPointer<UpdateChecker> self, std::stop_token stop)
{
    while (self && !stop.stop_requested()) {
        co_await self->sendAlivePing(stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
        // Copied so the sleeper outlives the checker during the await.
        std::shared_ptr<Sleeper> sleeper = self->sleeper_;
        const double delay = self->alivePingService_->delayUntilNextAttempt(self->clock_->now());
        co_await sleeper->sleep(delay, stop);
    }
}

void UpdateChecker::sparkleStateDidChange(SparkleUpdateState state)
{
    currentSparkleUpdateState_ = state;
    setUpdateAvailable(state == SparkleUpdateState::updateReady);
}

void UpdateChecker::republishUpdateAvailability()
{
    setUpdateAvailable(currentSparkleUpdateState_ == SparkleUpdateState::updateReady);
}

void UpdateChecker::setUpdateAvailable(bool available)
{
    // Emits only on a real change.
    if (isUpdateAvailable_ == available) {
        return;
    }
    isUpdateAvailable_ = available;
    emit updateAvailabilityChanged(available);
}

std::uint64_t UpdateChecker::randomUInt64(std::uint64_t lower, std::uint64_t upper)
{
    // Reversed bounds are accepted: randomUInt64(10, 3) draws from 3 to 10.
    if (upper < lower) {
        std::swap(lower, upper);
    }
    QRandomGenerator *generator = QRandomGenerator::system();
    // For the full range upper - lower + 1 wraps to 0, so 64 random bits are drawn directly.
    if (lower == 0 && upper == std::numeric_limits<std::uint64_t>::max()) {
        return generator->generate64();
    }
    // bounded(n) gives 0 to n - 1: lower 3, upper 10 gives bounded(8), shifted to 3 to 10.
    return lower + generator->bounded(static_cast<quint64>(upper - lower + 1));
}

std::optional<QString> UpdateChecker::systemLanguage()
{
    // uiLanguages() lists languages by preference, so the first is the most preferred.
    const QStringList languages = QLocale::system().uiLanguages();
    if (languages.isEmpty()) {
        return std::nullopt;
    }
    return languages.constFirst();
}

} // namespace quillby
