// Recovery steps of the polling coordinator: how a failed or empty refresh ends for the
// schedule, when to poll again, whether to sign in again once, and what the menu shows.

#include "polling/StatusBarPollingCoordinator.h"

#include "core/AppError.h"
#include "core/ConfigurationManager.h"
#include "providers/GlucoseProviderDescription.h"
#include "providers/ProviderFailure.h"

#include <algorithm>

namespace quillby {

void StatusBarPollingCoordinator::recordFailure(StatusBarPollOutcome outcome)
{
    pollingSchedule_.lastOutcome = outcome;
    pollingSchedule_.consecutiveFailures += 1;
}

void StatusBarPollingCoordinator::waitAtLeastUntil(Date retryAt)
{
    retryNotBefore_ = retryAt;
    if (!pollingSchedule_.nextPollDate || *pollingSchedule_.nextPollDate < retryAt) {
        pollingSchedule_.nextPollDate = retryAt;
        statusBar_->setNextRetryAt(retryAt);
        statusBar_->rebuildMenuIfBuilt();
    }
}

void StatusBarPollingCoordinator::logFailure(const std::string &prefix, std::exception_ptr error) const
{
    logger_.warning(prefix + messageOf(error));
}

const GlucoseReading *StatusBarPollingCoordinator::heldReading() const
{
    return observedGlucoseHistory_.empty() ? nullptr : &observedGlucoseHistory_.back();
}

void StatusBarPollingCoordinator::holdFailureUntil(Date retryAt, StatusBarPollOutcome outcome, const ErrorInfo &error)
{
    retryNotBefore_ = retryAt;
    recordFailure(outcome);
    pollingSchedule_.nextPollDate = retryAt;
    presentError(error);
    statusBar_->setNextRetryAt(retryAt);
    statusBar_->rebuildMenuIfBuilt();
}

QCoro::Task<void> StatusBarPollingCoordinator::handleRefreshError(std::exception_ptr error, bool isRetry,
                                                                  std::stop_token stop)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    if (stop.stop_requested()) {
        co_return;
    }
    const Date failedAt = now();

    using Kind = ProviderFailure::Kind;
    const ProviderFailure failure = describeProviderFailure(error);
    switch (failure.kind) {
    case Kind::rateLimited: {
        const Date retryAt = failedAt + std::max(failure.retryAfter.value_or(kMinimumThrottleDelay), kMinimumThrottleDelay);
        holdFailureUntil(retryAt, StatusBarPollOutcome::httpError(429), {failure.title, failure.message, failure.recoveryHint});
        co_return;
    }
    case Kind::accountActionRequired:
        // Nothing the poller does can fix this: wait until the user acts in Settings.
        requiresAccountAction_ = true;
        pollingSchedule_.nextPollDate = failedAt + kAccountActionPause;
        presentError({failure.title, failure.message, failure.recoveryHint});
        statusBar_->setNextRetryAt(std::nullopt);
        statusBar_->rebuildMenuIfBuilt();
        co_return;
    case Kind::sessionExpired:
        recordFailure(StatusBarPollOutcome::sessionExpired());
        rescheduleFromSchedule(failedAt);
        presentAuthenticationFailure();
        co_return;
    case Kind::accountLocked: {
        // Any sign-in before the lock ends, with the right password too, only extends it: wait
        // it out, then sign in again once.
        const Date retryAt = failedAt + failure.retryAfter.value_or(kAccountActionPause);
        holdFailureUntil(retryAt, StatusBarPollOutcome::sessionExpired(), {failure.title, failure.message, failure.recoveryHint});
        logFailure("Error updating glucose: ", error);
        co_return;
    }
    case Kind::connectionRefused: {
        // The service's front turned the request away (a bot-protection page). Asking again
        // soon only keeps the block up: try again on the slow interval, and nothing else (wake,
        // network back) asks before then. The session is kept.
        const Date retryAt = failedAt + pollingSchedule_.slowInterval();
        holdFailureUntil(retryAt, StatusBarPollOutcome::httpError(403), {failure.title, failure.message, failure.recoveryHint});
        logFailure("Error updating glucose: ", error);
        co_return;
    }
    case Kind::credentialsRejected:
        // The sign-in was just refused: signing in again at once cannot help. Try again on the
        // schedule's slow interval (a password changed elsewhere and restored, or a service
        // hiccup, must not end monitoring), and nothing else (wake, network back) signs in
        // before then, which keeps the service's lockout far away. Settings start anew.
        recordFailure(StatusBarPollOutcome::sessionExpired());
        rescheduleFromSchedule(failedAt);
        retryNotBefore_ = pollingSchedule_.nextPollDate;
        presentAuthenticationFailure();
        logFailure("Error updating glucose: ", error);
        co_return;
    default:
        break;
    }

    const bool notAuthenticated = failure.kind == Kind::notAuthenticated;
    if (notAuthenticated && !isRetry) {
        co_await reauthenticate(stop);
        co_return;
    }
    if (failure.kind == Kind::transport) {
        recordFailure(StatusBarPollOutcome::networkError());
        rescheduleFromSchedule(failedAt);
        presentTransportError(failure.transport);
    } else if (notAuthenticated) {
        recordFailure(StatusBarPollOutcome::sessionExpired());
        rescheduleFromSchedule(failedAt);
        presentAuthenticationFailure();
    } else {
        recordFailure(StatusBarPollOutcome::httpError(std::nullopt));
        rescheduleFromSchedule(failedAt);
        if (failure.retryAfter) {
            // The service said how long to wait (Dexcom's 429 with Retry-After): not less.
            waitAtLeastUntil(failedAt + *failure.retryAfter);
        }
        presentUnexpectedError(messageOf(error));
    }
    logFailure("Error updating glucose: ", error);
}

QCoro::Task<void> StatusBarPollingCoordinator::reauthenticate(std::stop_token stop)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    statusBar_->setActivity(StatusBarActivity::authenticating, now());

    // Reachability is a hint, not a gate: wait a while for the network, then sign in either
    // way. Only a sign-in that fails for want of a network shows the offline state.
    if (!networkMonitor_->isReachable()) {
        co_await networkMonitor_->waitUntilReachable(kAuthReachabilityTimeout, stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
    }

    const auto &configuration = configurationManager_->configuration();
    std::shared_ptr<GlucoseAPIProtocol> client =
        configuration ? makeAPIClient_(configuration->account) : std::shared_ptr<GlucoseAPIProtocol>();
    if (!client) {
        recordFailure(StatusBarPollOutcome::sessionExpired());
        rescheduleFromSchedule(now());
        presentAuthenticationFailure();
        co_return;
    }
    apiClient_ = client;

    std::exception_ptr error;
    try {
        co_await client->authenticate(stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (!self || stop.stop_requested()) {
        co_return;
    }
    takeServiceTime(*client);
    if (error) {
        co_await handleRefreshError(error, true, stop);
        if (self) {
            logFailure("Reauthentication failed: ", error);
        }
        co_return;
    }
    co_await sleeper_->sleep(kPostReauthenticationDelay, stop);
    if (!self || stop.stop_requested()) {
        co_return;
    }
    co_await performRefresh(true, stop);
}

QCoro::Task<void> StatusBarPollingCoordinator::handleNoData(bool isRetry, std::stop_token stop)
{
    QPointer<StatusBarPollingCoordinator> self(this);
    if (stop.stop_requested()) {
        co_return;
    }
    pollingSchedule_.recordNoData(now(), kNoDataEscalationWindow);
    if (isRetry || describeProvider(provider_).emptyReplyHandling != EmptyReplyHandling::signInAgainThenEscalate) {
        presentNoDataState();
        co_return;
    }

    // A provider whose empty list often means a stale session, on a first try: sign in again
    // once and retry. A network the monitor calls unreachable gets a moment to come back, but
    // is tried either way (reachability is a hint); a sign-in that fails shows no data.
    if (!networkMonitor_->isReachable()) {
        co_await networkMonitor_->waitUntilReachable(kNoDataReachabilityTimeout, stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
    }
    statusBar_->setActivity(StatusBarActivity::authenticating, now());

    if (const std::shared_ptr<GlucoseAPIProtocol> client = apiClient_) {
        std::exception_ptr error;
        try {
            co_await client->authenticate(stop);
        } catch (...) {
            error = std::current_exception();
        }
        if (!self || stop.stop_requested()) {
            co_return;
        }
        takeServiceTime(*client);
        const ProviderFailure::Kind kind = error ? describeProviderFailure(error).kind : ProviderFailure::Kind::other;
        if (error && (kind == ProviderFailure::Kind::credentialsRejected || kind == ProviderFailure::Kind::accountLocked ||
                      kind == ProviderFailure::Kind::connectionRefused)) {
            co_await handleRefreshError(error, true, stop);
            co_return;
        }
        if (error) {
            presentNoDataState();
            co_return;
        }
    }
    co_await sleeper_->sleep(kPostReauthenticationDelay, stop);
    if (!self || stop.stop_requested()) {
        co_return;
    }
    co_await performRefresh(true, stop);
}

void StatusBarPollingCoordinator::presentNoDataState(bool countsAsEmptyPoll)
{
    if (const GlucoseReading *held = heldReading()) {
        statusBar_->present(*held, now());
        statusBar_->setError(ErrorInfo{
            "No new data",
            "Unable to retrieve new glucose readings from " + describeProvider(provider_).sensorName + ".",
            "Check your internet connection and " + describeProvider(provider_).serviceName + " settings.",
        });
    } else {
        statusBar_->setError(ErrorInfo{
            "No data available",
            "No glucose readings available from " + describeProvider(provider_).sensorName + ".",
            "Ensure your sensor is active and readings appear in " + describeProvider(provider_).serviceName + ".",
        });
    }
    restoreGraphHistory();

    // The next poll, without jitter: a provider whose sensor has nothing new yet backs off by
    // its cadence up to 5 minutes; one whose empty list means a stale session waits one
    // cadence, or 45 minutes once empty polls keep coming.
    const int emptyPolls = pollingSchedule_.consecutiveNoData;
    TimeInterval interval = 0;
    if (!countsAsEmptyPoll) {
        pollingSchedule_.lastOutcome = StatusBarPollOutcome::noNewData();
        interval = pollingSchedule_.readingInterval;
    } else if (describeProvider(provider_).emptyReplyHandling == EmptyReplyHandling::backOffByCadence) {
        pollingSchedule_.lastOutcome = StatusBarPollOutcome::noNewData();
        interval = std::min(pollingSchedule_.readingInterval * std::clamp(emptyPolls, 1, 5), 300.0);
    } else if (emptyPolls < kNoDataEscalationThreshold) {
        pollingSchedule_.lastOutcome = StatusBarPollOutcome::noNewData();
        interval = pollingSchedule_.readingInterval;
    } else {
        pollingSchedule_.lastOutcome = StatusBarPollOutcome::sessionExpired();
        interval = 2700;
    }
    const Date next = now() + interval;
    pollingSchedule_.nextPollDate = next;
    statusBar_->setNextRetryAt(next);
    statusBar_->rebuildMenuIfBuilt();
}

void StatusBarPollingCoordinator::presentError(const ErrorInfo &error)
{
    // The menu keeps showing the last value under the error.
    if (const GlucoseReading *held = heldReading()) {
        statusBar_->present(*held, now());
    }
    statusBar_->setError(error);
}

void StatusBarPollingCoordinator::presentAuthenticationFailure()
{
    const std::string sensor = describeProvider(provider_).sensorName;
    if (heldReading()) {
        presentError({"Authentication failed", "Unable to authenticate with " + sensor + ".",
                      "Check your username and password in Settings."});
    } else {
        presentError({"Authentication required", "Cannot authenticate with " + sensor + " servers.",
                      "Verify your credentials in Settings."});
    }
}

void StatusBarPollingCoordinator::presentOfflineError()
{
    // "Offline" only while this computer has no network: with one, the service's servers are
    // what could not be reached, whether a reading is held or not.
    if (heldReading() || networkMonitor_->isReachable()) {
        presentError({"Network error", "Unable to connect to " + describeProvider(provider_).sensorName + " servers.",
                      "Check your internet connection and try again."});
    } else {
        presentError({"Offline", "No internet connection available.",
                      "Connect to the internet to retrieve glucose data."});
    }
}

void StatusBarPollingCoordinator::presentTransportError(ProviderFailure::Transport transport)
{
    // The network may be up while the service is not reached: the menu says what happened.
    const std::string sensor = describeProvider(provider_).sensorName;
    switch (transport) {
    case ProviderFailure::Transport::timedOut:
        presentError({"No response", sensor + " servers did not respond in time.", "The app will retry automatically."});
        return;
    case ProviderFailure::Transport::secureConnectionFailed:
        presentError({"Secure connection failed", "Unable to establish a secure connection to " + sensor + " servers.",
                      "Check this computer's date and time and any network filter or proxy. The app will retry "
                      "automatically."});
        return;
    case ProviderFailure::Transport::connectionRefused:
        presentError({"Connection refused", sensor + " servers refused the connection.",
                      "The app will retry automatically."});
        return;
    case ProviderFailure::Transport::connectionClosed:
        presentError({"Connection closed", sensor + " servers closed the connection before a complete reply arrived.",
                      "The app will retry automatically."});
        return;
    case ProviderFailure::Transport::unreachable:
        presentOfflineError();
        return;
    }
}

void StatusBarPollingCoordinator::presentUnexpectedError(const std::string &description)
{
    if (heldReading()) {
        presentError({"Error", "An unexpected error occurred: " + description, "The app will retry automatically."});
    } else {
        presentError({"Error", "An unexpected error occurred.",
                      "Check Settings and ensure your glucose account is active."});
    }
}

} // namespace quillby
