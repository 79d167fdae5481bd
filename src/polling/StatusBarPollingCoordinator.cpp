#include "polling/StatusBarPollingCoordinator.h"
#include "core/async/RunDetached.h"

#include "core/ConfigurationManager.h"
#include "providers/GlucoseAPIClientFactory.h"
#include "providers/GlucoseProviderDescription.h"
#include "providers/ProviderFailure.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quillby {

namespace {

const ErrorInfo kSignInRequired{
    "Sign in required",
    "Sign in to your glucose account to see glucose readings.",
    "Open Settings to enter your glucose account details.",
};

} // namespace

StatusBarPollingCoordinator::StatusBarPollingCoordinator(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      configurationManager_(dependencies.configurationManager),
      statusBar_(dependencies.statusBar),
      makeAPIClient_(std::move(dependencies.makeAPIClient)),
      historyCoordinator_(dependencies.historyCoordinator),
      networkMonitor_(dependencies.networkMonitor),
      alertDelivery_(std::move(dependencies.alertDelivery)),
      serviceClock_(dependencies.serviceClock ? std::move(dependencies.serviceClock)
                                              : std::make_shared<ServiceClock>(std::move(dependencies.clock))),
      clock_(serviceClock_),
      sleeper_(std::move(dependencies.sleeper)),
      defaults_(dependencies.defaults ? std::move(dependencies.defaults)
                                      : std::make_shared<QSettings>(QStringLiteral("Quillby"), QStringLiteral("Quillby"))),
      timeZone_(std::move(dependencies.timeZone))
{
    Q_ASSERT(configurationManager_ && statusBar_ && networkMonitor_ && alertDelivery_ && clock_ && sleeper_);
    if (!makeAPIClient_) {
        makeAPIClient_ = &makeGlucoseAPIClient;
    }
    if (dependencies.randomUnit) {
        pollingSchedule_.randomUnit = std::move(dependencies.randomUnit);
    }
    pollingSchedule_.readingInterval = 300;
    makeAlertController();
    networkMonitor_->observeReachability(this, [this](bool reachable) {
        if (reachable) {
            networkBecameReachable();
        }
    });
    wallClockOffset_ = clock_->now() - clock_->monotonicNow();
    if (dependencies.wallClockChanges) {
        dependencies.wallClockChanges->observeWallClockChanges(this, [this] { followWallClock(true); });
    }
}

StatusBarPollingCoordinator::~StatusBarPollingCoordinator()
{
    // Coroutines still suspended see the coordinator gone (their QPointer is cleared) and end
    // at their next check; the stop requests make their sleeps and fetches return early.
    lifetime_.request_stop();
    cancelUpdateLoop();
    if (refreshRun_) {
        refreshRun_->stop.request_stop();
        refreshRun_.reset();
    }
    historyObservation_.reset();
}

// --- Lifecycle ---

void StatusBarPollingCoordinator::resetPollingState()
{
    retryNotBefore_.reset();
    requiresAccountAction_ = false;
    pollingSchedule_.reset();
    lastWakeRefreshAt_.reset();
    lastReconnectRefreshAt_.reset();
    lastClockStepRefreshAt_.reset();
    alertController_->reset();
    newestArrival_.reset();
    waitingAlerts_.reset();
}

void StatusBarPollingCoordinator::showSignInRequiredState(bool fromStop)
{
    // The emptied graph takes a presentation number like every other graph list, so a list
    // computed earlier for the signed-out account can never be shown after it.
    if (graphPresentationOrder_.admit(++graphPresentationRevision_)) {
        statusBar_->updateGlucoseHistory({});
    }
    statusBar_->setNextRetryAt(std::nullopt);
    statusBar_->setError(kSignInRequired);
    if (fromStop) {
        statusBar_->setAlertsSnoozedUntil(alertController_->alertsSnoozedUntil());
        statusBar_->rebuildMenuIfBuilt();
    }
}

QCoro::Task<void> StatusBarPollingCoordinator::start(std::shared_ptr<GlucoseAPIProtocol> apiClient,
                                                     std::optional<std::string> historyAccountScope,
                                                     GlucoseProvider provider, std::stop_token stop)
{
    if (stop.stop_requested()) {
        co_return;
    }
    invalidateGeneration();
    apiClient_ = std::move(apiClient);
    historyAccountScope_ = std::move(historyAccountScope);
    provider_ = provider;
    resetPollingState();
    pollingSchedule_.readingInterval = describeProvider(provider).readingInterval;
    // A loop still asleep on the previous account's plan follows the new one.
    replanUpdateLoop();

    resetGraphHistory();
    restoreGraphHistory();

    statusBar_->setError(std::nullopt);
    statusBar_->setActivity(StatusBarActivity::refreshing, now());
    statusBar_->setAlertsSnoozedUntil(alertController_->alertsSnoozedUntil());
    statusBar_->rebuildMenuIfBuilt();
    statusBar_->setNextRetryAt(std::nullopt);
    statusBar_->rebuildMenuIfBuilt();

    startHistoryObservation(historyAccountScope_);
}

QCoro::Task<void> StatusBarPollingCoordinator::stop(std::stop_token stop)
{
    if (stop.stop_requested()) {
        co_return;
    }
    apiClient_.reset();
    historyAccountScope_.reset();
    cancelUpdateLoop();
    invalidateGeneration();
    resetPollingState();
    resetGraphHistory();
    showSignInRequiredState(true);
    updateClockNote();
}

void StatusBarPollingCoordinator::invalidateGeneration()
{
    generation_ = nextGeneration_++;
    waitingAlertsStop_.request_stop();
    if (refreshRun_) {
        refreshRun_->stop.request_stop();
        refreshRun_.reset();
    }
}

void StatusBarPollingCoordinator::cancelUpdateLoop()
{
    if (updateLoop_) {
        updateLoop_->stop.request_stop();
        updateLoop_.reset();
    }
}

void StatusBarPollingCoordinator::startUpdateLoopIfNeeded()
{
    if (updateLoop_) {
        return;
    }
    updateLoop_ = std::make_shared<UpdateLoop>();
    runDetached(runUpdateLoop(updateLoop_));
}

void StatusBarPollingCoordinator::replanUpdateLoop()
{
    if (updateLoop_ && updateLoop_->sleep) {
        updateLoop_->sleep->request_stop();
    }
}

QCoro::Task<void> StatusBarPollingCoordinator::runUpdateLoop(std::shared_ptr<UpdateLoop> loop)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    const std::shared_ptr<Sleeper> sleeper = sleeper_;
    const std::stop_token stop = loop->stop.get_token();
    while (true) {
        followWallClock(true);
        const std::int64_t delay = pollingSchedule_.nextPollDelay(now());
        // The sleep ends early when the loop is cancelled or asked to plan again.
        std::stop_source sleep;
        loop->sleep = sleep;
        {
            std::stop_callback cancel(stop, [sleep]() mutable { sleep.request_stop(); });
            co_await sleeper->sleep(static_cast<double>(delay) / 1000.0, sleep.get_token());
        }
        if (!self || stop.stop_requested()) {
            co_return;
        }
        loop->sleep.reset();
        if (sleep.stop_requested()) {
            continue;   // replanned
        }
        // A step of the wall clock while the loop slept (one the monitor did not tell, or not
        // yet): the plan was made on the clock as it was, so poll now and plan from what comes.
        // Otherwise, something moved the plan further ahead while the loop slept: sleep again.
        if (!followWallClock(false) && pollingSchedule_.nextPollDate &&
            (*pollingSchedule_.nextPollDate - now()) * 1000.0 >= 5000.0) {
            continue;
        }
        // Woken a moment before a provider's retry time (timers and clocks are not exact to the
        // millisecond): poll at that time instead of giving up this poll.
        if (retryNotBefore_ && !requiresAccountAction_) {
            const TimeInterval early = *retryNotBefore_ - now();
            if (early > 0 && early < kEarlyWakeAllowance) {
                co_await sleeper->sleep(early + 0.001, stop);
                if (!self || stop.stop_requested()) {
                    co_return;
                }
            }
        }
        co_await requestRefresh(false, stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
    }
}

// --- Refreshes ---

QCoro::Task<void> StatusBarPollingCoordinator::requestRefresh(bool isRetry, std::stop_token stop)
{
    followWallClock(false);   // this refresh is the one a step asks for
    if (stop.stop_requested() || requiresAccountAction_ || (retryNotBefore_ && *retryNotBefore_ > now())) {
        co_return;
    }
    if (refreshRun_) {
        // Join the refresh in flight instead of starting a second one.
        const AsyncEvent finished = refreshRun_->finished;
        co_await finished.wait(stop);
        co_return;
    }
    auto run = std::make_shared<RefreshRun>();
    refreshRun_ = run;
    runDetached(runRefresh(run, isRetry));
    co_await run->finished.wait(stop);
}

QCoro::Task<void> StatusBarPollingCoordinator::runRefresh(std::shared_ptr<RefreshRun> run, bool isRetry)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    try {
        co_await performRefresh(isRetry, run->stop.get_token());
    } catch (const std::exception &e) {
        if (self) {
            logger_.warning(std::string("Error updating glucose: ") + e.what());
        }
    } catch (...) {
    }
    run->finished.fire();
    // A refresh of an older generation leaves the field to the newer one.
    if (self && refreshRun_ == run) {
        refreshRun_.reset();
        // A refresh the loop did not start (wake, a caller's request) may have changed the plan
        // the loop sleeps on: a success plans by the reading cadence again.
        replanUpdateLoop();
    }
}

QCoro::Task<void> StatusBarPollingCoordinator::performRefresh(bool isRetry, std::stop_token stop)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    if (stop.stop_requested()) {
        co_return;
    }
    if (!apiClient_) {
        showSignInRequiredState(false);
        co_return;
    }

    statusBar_->setActivity(StatusBarActivity::refreshing, now());
    std::optional<GlucoseHistoryCollectionToken> token;
    if (historyAccountScope_ && historyCoordinator_) {
        token = historyCoordinator_->collectionToken(*historyAccountScope_);
    }

    // The client stays alive for the call even when a re-sign-in or a stop replaces it.
    const std::shared_ptr<GlucoseAPIProtocol> client = apiClient_;
    GlucoseReadings fetched;
    std::exception_ptr error;
    try {
        fetched = co_await client->fetchLatestReadings(stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || stop.stop_requested()) {
        co_return;
    }
    takeServiceTime(*client);
    if (error) {
        if (describeProviderFailure(error).kind == ProviderFailure::Kind::noReadings) {
            co_await handleNoData(isRetry, stop);
        } else {
            co_await handleRefreshError(error, isRetry, stop);
        }
        co_return;
    }
    // Readings are judged on the service's time where its replies tell it (else on this
    // computer's clock). A reading dated further ahead than clocks plausibly differ is a
    // provider fault, whether the service reports it once or keeps reporting it: it is not
    // shown (it would stay the newest reading, with age 0, until the clock passed it),
    // graphed, alerted on or saved. The readings before it are used as usual; with none left
    // the poll found no data.
    const Date fetchedAt = now();
    const std::size_t replyCount = fetched.size();
    std::erase_if(fetched, [fetchedAt](const GlucoseReading &reading) {
        return reading.date > fetchedAt + kFutureReadingAllowance;
    });
    const bool replyAheadOfClock = fetched.size() != replyCount;
    if (fetched.empty() && replyAheadOfClock) {
        // Every reading is dated ahead of the clock: without the service's time, this
        // computer's clock that is behind (not yet set at boot), else a provider fault. The
        // service answered, so signing in again cannot help, and these replies must not
        // escalate to the slow interval: polling goes on at the cadence and takes the readings
        // once the clock is set.
        presentNoDataState(false);
        co_return;
    }
    if (fetched.empty()) {
        co_await handleNoData(isRetry, stop);
        co_return;
    }
    co_await applyReadings(std::move(fetched), std::move(token), replyAheadOfClock, stop);
}

QCoro::Task<void> StatusBarPollingCoordinator::applyReadings(GlucoseReadings fetched,
                                                             std::optional<GlucoseHistoryCollectionToken> token,
                                                             bool replyAheadOfClock, std::stop_token stop)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    const Date fetchedAt = now();
    retryNotBefore_.reset();
    const GlucoseUnits units = units::fromMeasurementUnit(configurationManager_->appSettings().measurementUnit);

    lastFetchedHistoryCount_ = fetched.size();
    observedGlucoseHistory_ = mergeObservedReadings(observedGlucoseHistory_, fetched, provider_, fetchedAt);
    // The newest reading is the one with the latest date, whatever the order of the reply.
    const GlucoseReading shown =
        observedGlucoseHistory_.empty()
            ? *std::max_element(fetched.begin(), fetched.end(),
                                [](const GlucoseReading &a, const GlucoseReading &b) { return a.date < b.date; })
            : observedGlucoseHistory_.back();

    statusBar_->present(shown, now());
    statusBar_->refreshStatusItem();
    statusBar_->setError(std::nullopt);
    statusBar_->setNextRetryAt(std::nullopt);
    statusBar_->rebuildMenuIfBuilt();

    restoreGraphHistory();

    const auto &lastReadingDate = pollingSchedule_.lastReadingDate;
    // A recorded reading dated further ahead than the allowance was recorded before the clock
    // was set back. Once the provider too reports nothing that far ahead, it agrees with the
    // clock as set now: the reading recorded then is no measure of what is new any longer, or
    // no reading would count as new (nor alert) until the clock caught up with it.
    const bool recordedBeforeClockSetBack =
        lastReadingDate && *lastReadingDate > fetchedAt + kFutureReadingAllowance && !replyAheadOfClock;
    const bool isNew = !lastReadingDate || shown.date > *lastReadingDate + 1.0 ||
                       (recordedBeforeClockSetBack && std::fabs(shown.date - *lastReadingDate) > 1.0);
    const double arrivedAt = arrivalOf(shown.date);
    if (isNew) {
        waitingAlerts_.reset();
        // The reply's other readings tell whether an episode ended during a gap between polls.
        const std::shared_ptr<GlucoseAlertController> controller = alertController_;
        const GlucoseAlertController::Judgement judgement =
            co_await controller->evaluateAlerts(shown, fetched, units, stop, arrivedAt);
        if (!self || stop.stop_requested()) {
            co_return;
        }
        if (judgement == GlucoseAlertController::Judgement::notCurrent) {
            // Held back by the clock alone, perhaps: judged again once the clock is set.
            waitingAlerts_ = WaitingAlerts{shown, fetched, arrivedAt};
        }
    } else if (waitingAlerts_ && !waitingAlertsRunning_ && waitingAlerts_->reading.date == shown.date) {
        // The same reading again: the clock may have been set since it came.
        const WaitingAlerts waiting = *waitingAlerts_;
        const std::shared_ptr<GlucoseAlertController> controller = alertController_;
        const GlucoseAlertController::Judgement judgement = co_await controller->evaluateAlerts(
            waiting.reading, waiting.earlierReadings, units, stop, waiting.arrivedAt);
        if (!self || stop.stop_requested()) {
            co_return;
        }
        if (judgement == GlucoseAlertController::Judgement::judged && waitingAlerts_
            && waitingAlerts_->reading.date == waiting.reading.date) {
            waitingAlerts_.reset();
        }
    }
    // A reading dated further ahead than clocks plausibly differ (a provider fault) is
    // remembered as dated at most that far ahead of now. Otherwise it would keep every correct
    // reading that follows from counting as new, and from alerting, until the clock caught up
    // with it. Within the allowance nothing changes, so a reading fetched twice stays one reading.
    const Date recordedAt = now();
    pollingSchedule_.recordReading(std::min(shown.date, recordedAt + kFutureReadingAllowance), isNew, recordedAt);

    if (token && historyCoordinator_) {
        historyCoordinator_->enqueue(fetched, fetchedAt, *token);
    }
}

void StatusBarPollingCoordinator::rescheduleFromSchedule(Date at)
{
    const Date next = at + pollingSchedule_.adaptiveBackoff(at);
    pollingSchedule_.nextPollDate = next;
    statusBar_->setNextRetryAt(next);
    statusBar_->rebuildMenuIfBuilt();
}

// --- Wall-clock steps ---

bool StatusBarPollingCoordinator::followWallClock(bool refreshSoon)
{
    // A wall-clock step moves the service's time only while no reply has told it; this
    // computer's clock set right (or wrong) changes what the clock note says either way.
    updateClockNote();
    const double offset = clock_->now() - clock_->monotonicNow();
    const TimeInterval step = offset - wallClockOffset_;
    if (!std::isfinite(step)) {
        return false;
    }
    // Small drift (slewing) is taken in without a replan, so it never adds up to a step.
    wallClockOffset_ = offset;
    if (std::fabs(step) < kWallClockStepTolerance) {
        return false;
    }
    logger_.warning("The wall clock was set " + std::to_string(static_cast<long long>(std::llround(step))) +
                    " s; plans follow it");
    followClockStep(step);
    if (refreshSoon) {
        runDetached(refreshAfterClockStep());
    }
    return true;
}

void StatusBarPollingCoordinator::followClockStep(TimeInterval step)
{
    moveWallClockPlans(step);
    // The reading held is judged on the clock as set now: its title, and its alerts where the
    // clock alone kept them from it.
    if (const GlucoseReading *held = heldReading()) {
        statusBar_->present(*held, now());
    }
    replanUpdateLoop();
    evaluateWaitingAlerts();
}

void StatusBarPollingCoordinator::takeServiceTime(const GlucoseAPIProtocol &client)
{
    const std::optional<ServiceTime> time = client.lastServiceTime();
    if (time && serviceClock_->setServiceTime(*time)) {
        // The service's time replaces the one readings were judged on: a step like a wall-clock
        // step for everything planned on it. Taken in here, so the loop sees no step to refresh for.
        const double offset = clock_->now() - clock_->monotonicNow();
        const TimeInterval step = offset - wallClockOffset_;
        wallClockOffset_ = offset;
        if (std::isfinite(step) && std::fabs(step) >= kWallClockStepTolerance) {
            logger_.warning("Readings are judged on the service's time, " +
                            std::to_string(static_cast<long long>(std::llround(step))) +
                            " s from the clock they were judged on; plans follow it");
            followClockStep(step);
        }
    }
    updateClockNote();
}

void StatusBarPollingCoordinator::updateClockNote()
{
    std::optional<std::string> note;
    if (apiClient_) {
        if (const std::optional<TimeInterval> offset = serviceClock_->computerClockOffset()) {
            note = clockNote(*offset, provider_);
        }
    }
    if (note == clockNote_) {
        return;
    }
    clockNote_ = note;
    statusBar_->setClockNote(note);
    statusBar_->rebuildMenuIfBuilt();
}

std::optional<std::string> StatusBarPollingCoordinator::clockNote(TimeInterval offset, GlucoseProvider provider)
{
    const double magnitude = std::fabs(offset);
    if (!(magnitude >= kClockNoteThreshold) || !std::isfinite(magnitude)) {
        return std::nullopt;
    }
    const auto count = [](long long n, const char *unit) {
        return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
    };
    const long long minutes = std::llround(magnitude / 60.0);
    std::string amount;
    if (minutes < 60) {
        amount = count(minutes, "minute");
    } else if (minutes < 24 * 60) {
        amount = count(minutes / 60, "hour");
        if (minutes % 60 != 0) {
            amount += " " + count(minutes % 60, "minute");
        }
    } else {
        const long long hours = std::llround(magnitude / 3600.0);
        amount = count(hours / 24, "day");
        if (hours % 24 != 0) {
            amount += " " + count(hours % 24, "hour");
        }
    }
    const char *service = provider == GlucoseProvider::libreLinkUp ? "LibreLinkUp" : "Dexcom";
    return "This computer's clock is " + amount + (offset < 0 ? " behind" : " ahead") + ". Readings are shown by " +
           service + "'s time.";
}

double StatusBarPollingCoordinator::arrivalOf(Date date)
{
    if (!newestArrival_ || newestArrival_->first != date) {
        newestArrival_ = std::make_pair(date, clock_->monotonicNow());
    }
    return newestArrival_->second;
}

void StatusBarPollingCoordinator::evaluateWaitingAlerts()
{
    // Past the fresh bound since it came, no clock can make it current again.
    if (waitingAlerts_ && !(clock_->monotonicNow() - waitingAlerts_->arrivedAt < kMaximumAlertReadingAge)) {
        waitingAlerts_.reset();
    }
    // A refresh in flight judges the reading itself when it comes back with it.
    if (waitingAlerts_ && !waitingAlertsRunning_ && !refreshRun_) {
        runDetached(evaluateWaitingAlerts(generation_));
    }
}

QCoro::Task<void> StatusBarPollingCoordinator::evaluateWaitingAlerts(std::uint64_t generation)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    const WaitingAlerts waiting = *waitingAlerts_;
    const std::shared_ptr<GlucoseAlertController> controller = alertController_;
    const GlucoseUnits units = units::fromMeasurementUnit(configurationManager_->appSettings().measurementUnit);
    // A new generation (stop, another account) ends it before it alerts.
    std::stop_source stop;
    std::stop_callback onLifetimeEnd(lifetime_.get_token(), [stop]() mutable { stop.request_stop(); });
    waitingAlertsStop_ = stop;
    waitingAlertsRunning_ = true;
    const GlucoseAlertController::Judgement judgement = co_await controller->evaluateAlerts(
        waiting.reading, waiting.earlierReadings, units, stop.get_token(), waiting.arrivedAt);
    if (!self) {
        co_return;
    }
    waitingAlertsRunning_ = false;
    if (generation == generation_ && judgement == GlucoseAlertController::Judgement::judged && waitingAlerts_
        && waitingAlerts_->reading.date == waiting.reading.date) {
        waitingAlerts_.reset();
    }
}

QCoro::Task<void> StatusBarPollingCoordinator::refreshAfterClockStep()
{
    // A plan aimed at a reading's date (the next reading's, on the provider's clock) is right
    // after a step only when the provider's clock moved alike, which nothing tells: a refresh
    // now plans again from readings on the clock as set now. Blocks (a retry time, an account
    // that needs the user) hold as for any request; clocks set again and again refresh at most
    // once per debounce interval.
    QPointer<StatusBarPollingCoordinator> self(this);
    const std::shared_ptr<Sleeper> sleeper = sleeper_;
    const std::uint64_t generation = generation_;
    const double at = clock_->monotonicNow();
    if (!apiClient_ || !updateLoop_ ||
        (lastClockStepRefreshAt_ && at - *lastClockStepRefreshAt_ < kWakeRefreshDebounceInterval)) {
        co_return;
    }
    lastClockStepRefreshAt_ = at;
    const std::stop_token stop = lifetime_.get_token();
    co_await sleeper->sleep(kReconnectSettleDelay, stop);
    if (!self || stop.stop_requested() || generation != generation_ || !updateLoop_) {
        co_return;
    }
    co_await requestRefresh(false, stop);
}

void StatusBarPollingCoordinator::moveWallClockPlans(TimeInterval step)
{
    // Dates this coordinator took from the wall clock are real moments: each moves with the
    // step, keeping the time left until it (or passed since it). Readings' own dates stay as
    // the provider dated them.
    pollingSchedule_.followWallClockStep(step);
    for (std::optional<Date> *date : {&retryNotBefore_, &lastWakeRefreshAt_, &lastReconnectRefreshAt_}) {
        if (*date) {
            **date += step;
        }
    }
    alertController_->followWallClockStep(step);
    if (const std::optional<Date> shownRetry = statusBar_->nextRetryAt()) {
        statusBar_->setNextRetryAt(*shownRetry + step);
        statusBar_->rebuildMenuIfBuilt();
    }
}

// --- Wake ---

QCoro::Task<void> StatusBarPollingCoordinator::handleWake(std::stop_token stop)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    followWallClock(false);   // this wake refreshes anyway
    const std::uint64_t generation = generation_;
    const Date wokeAt = now();
    if (lastWakeRefreshAt_ && wokeAt - *lastWakeRefreshAt_ < kWakeRefreshDebounceInterval) {
        co_return;
    }
    lastWakeRefreshAt_ = wokeAt;

    if (networkMonitor_->isReachable()) {
        co_await sleeper_->sleep(kWakeNetworkSettleDelay, stop);
    } else {
        // Reachability is a hint, not a gate: a network the monitor cannot see (no default
        // route, a backend that never reports) may still reach the service. Give the network
        // its time to come back, then refresh either way; only a request that fails says offline.
        const bool reachable = co_await networkMonitor_->waitUntilReachable(kAuthReachabilityTimeout, stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
        if (reachable) {
            co_await sleeper_->sleep(kReconnectSettleDelay, stop);
        }
    }
    if (!self || stop.stop_requested() || generation != generation_) {
        co_return;
    }
    co_await requestRefresh(false, stop);
}

// --- Network back ---

void StatusBarPollingCoordinator::networkBecameReachable()
{
    // Only a poll that failed for want of a network has a reason to be retried now; any
    // other plan stands.
    if (!apiClient_ || !updateLoop_ || pollingSchedule_.lastOutcome.kind != StatusBarPollOutcome::Kind::networkError) {
        return;
    }
    runDetached(refreshAfterReconnect());
}

QCoro::Task<void> StatusBarPollingCoordinator::refreshAfterReconnect()
{
    QPointer<StatusBarPollingCoordinator> self(this);
    const std::shared_ptr<Sleeper> sleeper = sleeper_;
    const std::uint64_t generation = generation_;
    const Date at = now();
    // A network that comes and goes causes at most one such refresh per debounce interval.
    if (lastReconnectRefreshAt_ && at - *lastReconnectRefreshAt_ < kWakeRefreshDebounceInterval) {
        co_return;
    }
    lastReconnectRefreshAt_ = at;
    const std::stop_token stop = lifetime_.get_token();
    co_await sleeper->sleep(kReconnectSettleDelay, stop);
    if (!self || stop.stop_requested() || generation != generation_ || !updateLoop_) {
        co_return;
    }
    co_await requestRefresh(false, stop);
}

} // namespace quillby
