/*
 * Implements the coordinator's main-thread bookkeeping: the published snapshot and error text, the
 * write failures held across polls, the configured account scope, the hourly maintenance loop,
 * snapshot refresh, account selection and graph observer notices. A refresh or selection calls the
 * store, then after each await checks that the coordinator still exists and that revision_,
 * latestRefreshRequest_ and the configured scope have not moved before publishing. Published
 * snapshots reach graph observers through notifyGraphObservers. Write failures live in
 * heldWriteFailure_, separate from errorMessage_, so a successful read can show them again after
 * its own error is gone.
 */
#include "history/HistoryCoordinator.h"

#include "core/async/RunDetached.h"
#include "core/ConfigurationManager.h"
#include "history/AccountScope.h"
#include "history/GlucoseHistoryError.h"

#include <utility>

namespace quillby {

HistoryCoordinationError::HistoryCoordinationError(Case c) : AppError(message(c)), kind(c) {}

const char *HistoryCoordinationError::message(Case c)
{
    switch (c) {
    case Case::operationInProgress:
        return "A history operation is still in progress. Please try again when it finishes.";
    }
    // A value outside the named cases gets an empty message.
    return "";
}

HistoryCoordinator::HistoryCoordinator(std::shared_ptr<GlucoseHistoryStoring> store,
                                       ConfigurationManager &configurationManager, std::shared_ptr<Clock> clock,
                                       std::shared_ptr<Sleeper> sleeper, QObject *parent)
    : HistoryCoordinating(parent), store_(std::move(store)), configurationManager_(configurationManager),
      clock_(std::move(clock)), sleeper_(std::move(sleeper))
{
    // Recorded at construction so onConfigurationChanged signals only when the configured scope
    // really changes.
    lastConfiguredScope_ = configuredAccountScope();
    connect(&configurationManager_, &ConfigurationManager::configurationChanged, this,
            &HistoryCoordinator::onConfigurationChanged);
}

HistoryCoordinator::~HistoryCoordinator()
{
    // Ends the maintenance loop; a sleep in progress returns early through the stop token.
    if (maintenanceStop_) {
        maintenanceStop_->request_stop();
    }
    // Readers of open streams learn that the stream ended; the streams stay with their owners.
    auto observers = std::exchange(graphObservers_, {});
    // Looping over a moved-out copy keeps the loop independent of graphObservers_ while the
    // streams finish.
    for (auto &[id, stream] : observers) {
        stream->finish();
    }
}

// --- Observed state ---

std::optional<GlucoseHistorySnapshot> HistoryCoordinator::snapshot() const
{
    // A snapshot stored for account A is hidden once the configuration names account B, and shows
    // again if A returns; a snapshot with no scope matches a configuration with no complete
    // account.
    if (!storedSnapshot_ || storedSnapshot_->configuration.accountScope != configuredAccountScope()) {
        return std::nullopt;
    }
    return storedSnapshot_;
}

QString HistoryCoordinator::errorText() const
{
    return errorMessage_ ? QString::fromStdString(*errorMessage_) : QString();
}

void HistoryCoordinator::setErrorMessage(std::optional<std::string> message)
{
    // Signals only on a real change, so setting nullopt while no error is shown is silent.
    if (errorMessage_ == message) {
        return;
    }
    errorMessage_ = std::move(message);
    emit errorMessageChanged();
}

std::optional<std::string> HistoryCoordinator::heldWriteFailure() const
{
    return heldWriteFailure_ ? std::optional<std::string>(heldWriteFailure_->message) : std::nullopt;
}

namespace {

// What the log says of a failed write: the system's reason when known, otherwise the user text.
std::string logReasonOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GlucoseHistoryError &failure) {
        // Prefers the failure's own reason, falling back to its user-facing text when the reason
        // is empty.
        return failure.reason.empty() ? std::string(failure.what()) : failure.reason;
    } catch (const std::exception &failure) {
        return failure.what();
    } catch (...) {
        return "unknown error";
    }
}

bool isStorageFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GlucoseHistoryError &failure) {
        // Only storage failures count as write failures to hold; every other error, or a
        // non-GlucoseHistoryError, gives false.
        return failure.kind == GlucoseHistoryError::Case::storageFailure;
    } catch (...) {
        return false;
    }
}

} // namespace

void HistoryCoordinator::holdWriteFailure(const std::optional<std::string> &scope, std::exception_ptr error)
{
    std::string message = messageOf(error);
    // A newer failure replaces the held one, scope included.
    heldWriteFailure_ = HeldWriteFailure{scope, message};
    // Once per episode, not once per poll: the next line is the one that says writing works again.
    if (!writeFailureLogged_) {
        writeFailureLogged_ = true;
        logger_.error("Saved history could not be written: " + logReasonOf(error));
    }
    setErrorMessage(std::move(message));
}

void HistoryCoordinator::holdFallingBehind(const std::optional<std::string> &scope)
{
    // Falling behind is held and shown like a write failure but is not logged and does not open a
    // log episode.
    heldWriteFailure_ = HeldWriteFailure{scope, kFallingBehindMessage};
    setErrorMessage(kFallingBehindMessage);
}

void HistoryCoordinator::writeSucceeded()
{
    if (writeFailureLogged_) {
        writeFailureLogged_ = false;
        logger_.warning("Saved history is written again");
    }
    if (!heldWriteFailure_) {
        return;
    }
    // The message is moved out before reset. The error is cleared only if it still shows this
    // text, so another failure shown meanwhile, such as "operation in progress", stays visible.
    const std::string message = std::move(heldWriteFailure_->message);
    heldWriteFailure_.reset();
    if (errorMessage_ == message) {
        setErrorMessage(std::nullopt);
    }
}

void HistoryCoordinator::readSucceeded()
{
    // A failure held for account A is dropped once B is configured; one held for the configured
    // account replaces the read's own error.
    if (heldWriteFailure_ && heldWriteFailure_->scope != configuredAccountScope()) {
        heldWriteFailure_.reset();   // it was another account's history
    }
    setErrorMessage(heldWriteFailure_ ? std::optional<std::string>(heldWriteFailure_->message) : std::nullopt);
}

void HistoryCoordinator::operationFailed(std::exception_ptr error)
{
    if (isStorageFailure(error)) {
        holdWriteFailure(configuredAccountScope(), std::move(error));
    } else {
        setErrorMessage(messageOf(error));
    }
}

void HistoryCoordinator::setStoredSnapshot(std::optional<GlucoseHistorySnapshot> snapshot)
{
    // The snapshot signal needs a change, but graph observers hear of every assignment.
    if (storedSnapshot_ != snapshot) {
        storedSnapshot_ = std::move(snapshot);
        emit snapshotChanged();
    }
    notifyGraphObservers();
}

void HistoryCoordinator::setBusy(bool busy)
{
    if (isBusy_ != busy) {
        isBusy_ = busy;
        emit isBusyChanged(busy);
    }
    notifyGraphObservers();
}

void HistoryCoordinator::setHasSelectedAccount(bool selected)
{
    if (hasSelectedAccount_ == selected) {
        return;
    }
    hasSelectedAccount_ = selected;
    emit hasSelectedAccountChanged(selected);
}

void HistoryCoordinator::setSelectedScope(std::optional<std::string> scope)
{
    if (selectedScope_ == scope) {
        return;
    }
    selectedScope_ = std::move(scope);
    emit selectedScopeChanged();
}

void HistoryCoordinator::setRevision(QUuid revision)
{
    if (revision_ == revision) {
        return;
    }
    revision_ = revision;
    emit revisionChanged(revision);
}

void HistoryCoordinator::clearPending()
{
    pending_.clear();
    emit pendingChanged();
}

void HistoryCoordinator::onConfigurationChanged()
{
    // snapshot() depends on the configured scope: a snapshot of another account disappears
    // (or reappears) as soon as the configuration names another account.
    auto scope = configuredAccountScope();
    if (scope == lastConfiguredScope_) {
        return;
    }
    lastConfiguredScope_ = std::move(scope);
    // snapshot() can only change value when something is stored.
    if (storedSnapshot_) {
        emit snapshotChanged();
    }
}

// --- Account scope ---

std::string HistoryCoordinator::accountScope(const GlucoseAccountConfiguration &account)
{
    return historyAccountScope(account);
}

std::optional<std::string> HistoryCoordinator::configuredAccountScope() const
{
    const auto &configuration = configurationManager_.configuration();
    // Without a loaded configuration or with an incomplete account there is no scope.
    if (!configuration || !configuration->account.isComplete()) {
        return std::nullopt;
    }
    return accountScope(configuration->account);
}

bool HistoryCoordinator::needsConfigurationLoad() const
{
    return !configurationManager_.configuration() || configurationManager_.configurationLoadFailed();
}

std::string HistoryCoordinator::messageOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        // Anything not derived from std::exception gets the generic storage failure text.
        return GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure);
    }
}

// --- Maintenance ---

void HistoryCoordinator::start()
{
    // A second start() while the loop runs does nothing.
    if (maintenanceStop_) {
        return;
    }
    maintenanceStop_.emplace();
    // The loop holds the coordinator only through a QPointer and owns a shared_ptr to the sleeper,
    // so it can outlive the coordinator and then end.
    runDetached(runMaintenance(QPointer<HistoryCoordinator>(this), maintenanceStop_->get_token(), sleeper_));
}

void HistoryCoordinator::cancelMaintenance()
{
    if (!maintenanceStop_) {
        return;
    }
    maintenanceStop_->request_stop();
    // Clearing the stop source lets a later start() run a new loop.
    maintenanceStop_.reset();
}

QCoro::Task<void> HistoryCoordinator::runMaintenance(QPointer<HistoryCoordinator> self, std::stop_token stop,
                                                     std::shared_ptr<Sleeper> sleeper)
{
    // Holds the coordinator weakly: the loop ends once it is gone.
    while (!stop.stop_requested()) {
        if (!self) {
            co_return;
        }
        // The first refresh runs at once; each later one waits kMaintenanceInterval seconds
        // (3600).
        co_await self->requestSnapshotRefresh();
        // A stop requested during the refresh skips the sleep.
        if (stop.stop_requested()) {
            co_return;
        }
        co_await sleeper->sleep(kMaintenanceInterval, stop);
    }
}

// --- Snapshots and account selection ---

QCoro::Task<void> HistoryCoordinator::requestSnapshotRefresh()
{
    QPointer<HistoryCoordinator> self(this);
    if (needsConfigurationLoad()) {
        co_await configurationManager_.loadConfiguration();
        // The coordinator may have been destroyed while the configuration loaded.
        if (!self) {
            co_return;
        }
    }
    if (isBusy_) {
        co_return;   // the running operation publishes its own snapshot
    }
    const auto scope = configuredAccountScope();
    // A missing or outdated selection is handled by selecting instead of reading; selection
    // publishes its own failure, so the error is swallowed here.
    if (!hasSelectedAccount_ || selectedScope_ != scope) {
        try {
            co_await selectAccountScope();
        } catch (...) {
            // Already published in errorMessage.
        }
        co_return;
    }

    // The revision and a fresh request ID are captured before the await; a later refresh
    // overwrites latestRefreshRequest_, so only the newest refresh may publish.
    const QUuid revision = revision_;
    const QUuid request = QUuid::createUuid();
    latestRefreshRequest_ = request;
    auto store = store_;
    std::optional<GlucoseHistorySnapshot> result;
    std::exception_ptr error;
    try {
        result = co_await store->snapshot(clock_->now());
    } catch (...) {
        error = std::current_exception();
    }
    // For example, if refresh 1 awaits, refresh 2 starts and both finish, only refresh 2's result
    // is published.
    if (!self || revision_ != revision || latestRefreshRequest_ != request || configuredAccountScope() != scope) {
        co_return;   // overtaken: an operation started, a newer refresh ran or the account changed
    }
    if (result) {
        setStoredSnapshot(std::move(result));
        readSucceeded();   // a write failure that still holds stays told
    } else {
        // A read failure is shown but leaves any held write failure in place for readSucceeded to
        // show again.
        setErrorMessage(messageOf(error));
    }
}

QCoro::Task<void> HistoryCoordinator::selectAccountScope()
{
    // Selection runs in the exclusive frame as a read, so it never releases a held write failure.
    co_await runExclusive([this] { return activateConfiguredAccount(); }, ExclusiveWork::reads);
}

QCoro::Task<GlucoseHistorySnapshot> HistoryCoordinator::activateConfiguredAccount()
{
    QPointer<HistoryCoordinator> self(this);
    // Cleared before the await, so if activation throws the flag stays false and the next refresh
    // selects again.
    setHasSelectedAccount(false);
    const auto scope = configuredAccountScope();
    auto store = store_;
    auto snapshot = co_await store->activateAccount(scope, clock_->now());
    // The scope captured before the await is recorded; if the configuration changed meanwhile, the
    // next refresh sees selectedScope_ differ and selects again.
    if (self) {
        setSelectedScope(scope);
        setHasSelectedAccount(true);
    }
    co_return snapshot;
}

void HistoryCoordinator::notifyGraphObservers()
{
    // A new revision on every call, changed or not, so views redraw on each notice.
    graphRevision_ = QUuid::createUuid();
    emit graphRevisionChanged(graphRevision_);
    for (auto &[id, stream] : graphObservers_) {
        stream->yieldElement();
    }
    emit graphUpdated();
}

} // namespace quillby
