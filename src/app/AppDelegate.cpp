/*
 * Drives the program from launch to quit. `configure` must supply the configuration manager and
 * the poller, or `finishLaunching` does nothing. `finishLaunching` starts history and update
 * checks, watches for failed settings writes, builds the onboarding and terms coordinators,
 * listens for configuration updates, and installs sleep and wake observers. It also queues a
 * startup pass for a later loop turn, which shows onboarding, shows the terms window, or sets up
 * the tray and runs the account step. Each account run holds its own stop token; a restart stops
 * the previous one. The coroutines keep a `QPointer` to the delegate and check it again after each
 * await.
 */
#include "app/AppDelegate.h"

#include "core/async/RunDetached.h"
#include "core/AppNotifications.h"
#include "core/ConfigurationManager.h"
#include "core/ScopedLogger.h"
#include "core/SettingsWriteMonitor.h"
#include "core/async/EventLoopTurn.h"
#include "history/HistoryCoordinator.h"
#include "menubar/StatusBarViewModel.h"
#include "menubar/StatusItemControlling.h"
#include "onboarding/TermsAgreementCoordinator.h"
#include "onboarding_window/OnboardingCoordinator.h"
#include "platform/ApplicationActivationPolicy.h"
#include "platform/DesktopNotifications.h"
#include "platform/SleepWakeMonitor.h"
#include "polling/StatusBarPollingCoordinator.h"
#include "providers/GlucoseAPIClientFactory.h"
#include "services/FeedbackPromptController.h"
#include "services_window/FeedbackWindowController.h"
#include "services/UpdateChecker.h"
#include "settings/SettingsLauncher.h"

#include <QApplication>
#include <QTimer>

namespace quillby {

// Shown in the tray by `runAccountStep` while the keyring is locked. It stands in place of the
// signed-out state.
const ErrorInfo AppDelegate::kWaitingForKeyring{
    "Waiting for the keyring",
    "Quillby is waiting for the system keyring to be unlocked to read your glucose account.",
    "Unlock your keyring. Glucose monitoring starts by itself once the account can be read.",
};

AppDelegate::AppDelegate(QObject *parent)
    : QObject(parent)
{
    // Every quit path goes through this member: the quit callbacks of onboarding and terms both
    // call it. Replacing it changes what all of them do.
    terminateAction = [] { QApplication::quit(); };
}

AppDelegate::~AppDelegate()
{
    // The running account task is told to stop. Its coroutine checks `stop_requested` after each
    // await, and its `QPointer` becomes null once the delegate is gone.
    if (startupTask_) {
        startupTask_->request_stop();
    }
    removeWorkspaceObservers();
}

void AppDelegate::configure(AppDelegateDependencies dependencies, HistoryCoordinator *historyCoordinator,
                            GlucoseAPIFactory makeAPIClient)
{
    deps_ = dependencies;
    historyCoordinator_ = historyCoordinator;
    // An empty factory falls back to `makeGlucoseAPIClient`, so `startPolling` always has
    // something callable.
    makeAPIClient_ = makeAPIClient ? std::move(makeAPIClient) : &makeGlucoseAPIClient;
}

// --- Launch ---

void AppDelegate::finishLaunching()
{
    // Launch does nothing until `configure` has supplied these two. The startup pass and the
    // account step dereference both.
    if (!deps_.configurationManager || !deps_.pollingCoordinator) {
        return;
    }
    // A tray accessory (on Linux only recorded: there is no Dock).
    if (ApplicationActivationPolicy *policy = deps_.onboarding.window.activationPolicy) {
        policy->setPolicy(ActivationPolicy::accessory);
    }
    if (historyCoordinator_) {
        historyCoordinator_->start();
    }
    if (deps_.updateChecker) {
        deps_.updateChecker->start();
    }
    registerNotificationCategories();
    watchSettingsWrites();
    if (deps_.feedbackPromptController) {
        deps_.feedbackPromptController->recordFirstLaunchIfNeeded();
        deps_.feedbackPromptController->refreshEligibility();
    }
    makeCoordinators();
    startNotificationTask();
    // `makeCoordinators` has to run before this line, because the startup pass calls `show` on one
    // of the coordinators. `startNotificationTask` runs first too, so a configuration update
    // arriving before the startup pass already restarts the account task.
    runDetached(runStartup(QPointer<AppDelegate>(this)));
    installWorkspaceObservers();
}

void AppDelegate::watchSettingsWrites()
{
    SettingsWriteMonitor &writes = deps_.configurationManager->settingsWrites();
    QPointer<AppDelegate> self(this);
    // A failure recorded before this call is reported at once. Otherwise the first `writeFailed`
    // signal reports it. Because the connection is single-shot, this path sends at most one
    // report.
    if (writes.hasFailed()) {
        runDetached(reportSettingsWriteFailure(self));
        return;
    }
    connect(&writes, &SettingsWriteMonitor::writeFailed, this, [self] { runDetached(reportSettingsWriteFailure(self)); },
            Qt::SingleShotConnection);
}

QCoro::Task<void> AppDelegate::reportSettingsWriteFailure(QPointer<AppDelegate> self)
{
    if (!self || !self->deps_.configurationManager) {
        co_return;
    }
    // The settings file's name goes into the notification body so the user can see which file
    // failed.
    const QString file = self->deps_.configurationManager->defaults().fileName();
    ScopedLogger("AppDelegate").error("The settings file cannot be written");
    if (!self->deps_.notificationCenter) {
        co_return;
    }
    DesktopNotificationRequest request;
    request.identifier = kSettingsWriteFailedIdentifier;
    request.title = tr("Quillby cannot save its settings");
    request.body = tr("%1 cannot be written: the disk may be full or the folder read-only. Changes made now "
                      "are lost when Quillby quits.")
                       .arg(file);
    request.urgency = DesktopNotificationRequest::Urgency::normal;
    // Only `DesktopNotificationError` is caught here; any other exception from `notify` propagates
    // out of the detached task.
    try {
        co_await self->deps_.notificationCenter->notify(std::move(request));
    } catch (const DesktopNotificationError &) {
        // No notification service: the log line above is all that can be done.
    }
}

void AppDelegate::makeCoordinators()
{
    QPointer<AppDelegate> self(this);
    // The delegate works on a copy, so adding `quitAction` leaves `deps_.onboarding` unchanged.
    // `deps_.onboarding.window` is later passed separately to the terms coordinator.
    OnboardingServices onboarding = deps_.onboarding;
    // The coordinator callbacks capture a `QPointer`, so a callback that fires after the delegate
    // is gone does nothing.
    onboarding.quitAction = [self] {
        if (self && self->terminateAction) {
            self->terminateAction();
        }
    };
    onboardingCoordinator_ =
        std::make_unique<OnboardingCoordinator>(*deps_.configurationManager, std::move(onboarding), [self] {
            if (self) {
                self->onboardingDidComplete();
            }
        });
    termsAgreementCoordinator_ = std::make_unique<TermsAgreementCoordinator>(
        *deps_.configurationManager,
        [self] {
            if (self) {
                self->termsDidAccept();
            }
        },
        [self] {
            if (self && self->terminateAction) {
                self->terminateAction();
            }
        },
        deps_.onboarding.window);
}

void AppDelegate::registerNotificationCategories()
{
    // The desktop notification service has no categories: each notification carries its own
    // actions. What remains is to receive the actions chosen on ours.
    disconnect(notificationResponseConnection_);
    if (deps_.notificationCenter) {
        notificationResponseConnection_ =
            connect(deps_.notificationCenter, &DesktopNotifications::actionInvoked, this,
                    &AppDelegate::didReceiveNotificationResponse);
    }
}

void AppDelegate::startNotificationTask()
{
    // The old connection is dropped first, so repeated calls leave exactly one connection.
    // `skipInitialRefresh` from the signal is passed straight to the account task.
    disconnect(notificationConnection_);
    if (deps_.notifications) {
        notificationConnection_ =
            connect(deps_.notifications, &AppNotifications::configurationDidUpdate, this,
                    [this](bool skipInitialRefresh) { restartAccountTask(skipInitialRefresh); });
    }
}

QCoro::Task<void> AppDelegate::runStartup(QPointer<AppDelegate> self)
{
    // The pass runs on a later turn of the loop, after launching has finished.
    co_await nextEventLoopTurn();
    if (!self) {
        co_return;
    }
    ConfigurationManager &manager = *self->deps_.configurationManager;
    // Each startup pass reloads the onboarding flag from the settings file. A missing key reads as
    // `false`, so fresh settings lead to onboarding.
    manager.setHasCompletedOnboarding(manager.defaults().value(ConfigurationManager::kOnboardingCompletedKey, false).toBool());
    // There are three outcomes. If onboarding is unfinished, the onboarding window opens with the
    // feedback prompt blocked. If onboarding is finished and the current terms are accepted, the
    // tray is set up and the account step starts. If onboarding is finished but the terms are not
    // current, the terms window opens with the prompt blocked.
    if (!manager.hasCompletedOnboarding()) {
        self->setFeedbackPromptAllowed(false);
        self->onboardingCoordinator_->show();
    } else if (manager.hasAcceptedCurrentTerms()) {
        self->showAccountStepAfterGate();
    } else {
        self->setFeedbackPromptAllowed(false);
        self->termsAgreementCoordinator_->show();
    }
    // The signal is emitted once the choice is made. The account step it may have started runs
    // detached and can still be in progress.
    emit self->startupFinished();
}

void AppDelegate::showAccountStepAfterGate()
{
    setUpStatusItemIfNeeded();
    restartAccountTask(false);
}

void AppDelegate::onboardingDidComplete()
{
    QPointer<AppDelegate> self(this);
    // The account step is started from a zero-delay timer, so it begins after the onboarding
    // coordinator's completion callback has returned. Terms acceptance, by contrast, starts it
    // directly.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->showAccountStepAfterGate();
        }
    });
}

void AppDelegate::termsDidAccept()
{
    showAccountStepAfterGate();
}

void AppDelegate::setUpStatusItemIfNeeded()
{
    if (!deps_.statusBarViewModel) {
        return;
    }
    StatusItemControlling &controller = deps_.statusBarViewModel->controller();
    // The status item is created at most once. This method can run more than once per launch, for
    // example after onboarding and again after accepting terms.
    if (!controller.hasStatusItem()) {
        controller.setUp();
    }
}

void AppDelegate::setFeedbackPromptAllowed(bool allowed)
{
    if (deps_.feedbackPromptController) {
        // Setting the flag alone changes nothing visible. `refreshEligibility` re-evaluates
        // whether the prompt may be shown now.
        deps_.feedbackPromptController->canPresentPrompt = allowed;
        deps_.feedbackPromptController->refreshEligibility();
    }
}

// --- Account step ---

void AppDelegate::restartAccountTask(bool skipInitialRefresh)
{
    // The previous run's source is stopped and a fresh one is made, so each run checks only its
    // own token. For example, after two quick configuration updates, the first run returns at its
    // next check and only the second goes on polling.
    if (startupTask_) {
        startupTask_->request_stop();
    }
    startupTask_.emplace();
    runDetached(runAccountTask(QPointer<AppDelegate>(this), skipInitialRefresh, startupTask_->get_token()));
}

QCoro::Task<void> AppDelegate::runAccountTask(QPointer<AppDelegate> self, bool skipInitialRefresh, std::stop_token stop)
{
    // `accountTaskRunning_` counts runs still in progress and drops again when each one ends.
    // `accountStepsStarted_` only ever grows.
    ++self->accountTaskRunning_;
    ++self->accountStepsStarted_;
    co_await runAccountStep(self, skipInitialRefresh, stop);
    if (self) {
        // The counter is decremented and the signal emitted only while the delegate still exists.
        --self->accountTaskRunning_;
        emit self->accountTaskFinished();
    }
}

QCoro::Task<void> AppDelegate::runAccountStep(QPointer<AppDelegate> self, bool skipInitialRefresh, std::stop_token stop)
{
    if (!self || !self->deps_.configurationManager || !self->deps_.feedbackPromptController ||
        !self->deps_.pollingCoordinator || stop.stop_requested()) {
        co_return;
    }
    StatusBarPollingCoordinator *poller = self->deps_.pollingCoordinator;
    // The poller's update loop is cancelled and its generation invalidated before any await. This
    // ensures the previous account's loop is stopped even when this run returns early below.
    poller->cancelUpdateLoop();
    poller->invalidateGeneration();
    if (stop.stop_requested()) {
        co_return;
    }
    ConfigurationManager *manager = self->deps_.configurationManager;
    // The configuration is loaded again when none is present or the last load failed. After that
    // await, both the delegate and the stop token are checked again.
    if (!manager->configuration() || manager->configurationLoadFailed()) {
        co_await manager->loadConfiguration();
        if (!self || stop.stop_requested()) {
            co_return;
        }
    }
    // Nothing polls, alerts or saves history before onboarding has finished: the onboarding
    // window's sign-in stores the account (and so reruns this step) while the user is still
    // in onboarding.
    if (!manager->hasCompletedOnboarding() || !manager->hasAcceptedCurrentTerms()) {
        self->setFeedbackPromptAllowed(false);
        co_await poller->stop();
        co_return;
    }
    if (manager->isWaitingForKeyring()) {
        // The account cannot be read yet; the manager reads it again by itself and, once it
        // can, tells us ("ConfigurationDidUpdate"), which reruns this step. Meanwhile the tray
        // says what it is waiting for, not that nobody is signed in.
        co_await stopPolling(self);
        // The error is set only if this run is still current, so a newer run's tray state is not
        // overwritten.
        if (self && !stop.stop_requested() && self->deps_.statusBarViewModel) {
            self->deps_.statusBarViewModel->setError(kWaitingForKeyring);
        }
        co_return;
    }
    const auto &configuration = manager->configuration();
    // Polling needs a complete account; otherwise polling stops. The feedback prompt is allowed
    // only after polling has started and this run has not been superseded.
    if (configuration && configuration->account.isComplete()) {
        co_await startPolling(self, skipInitialRefresh, stop);
        if (self && !stop.stop_requested()) {
            self->setFeedbackPromptAllowed(true);
        }
    } else {
        co_await stopPolling(self);
    }
}

QCoro::Task<void> AppDelegate::stopPolling(QPointer<AppDelegate> self)
{
    // Whenever polling stops, the feedback prompt is blocked as well.
    self->setFeedbackPromptAllowed(false);
    if (self->deps_.pollingCoordinator) {
        co_await self->deps_.pollingCoordinator->stop();
    }
}

QCoro::Task<void> AppDelegate::startPolling(QPointer<AppDelegate> self, bool skipInitialRefresh, std::stop_token stop)
{
    ConfigurationManager *manager = self->deps_.configurationManager;
    StatusBarPollingCoordinator *poller = self->deps_.pollingCoordinator;
    if (!manager || !poller || !manager->configuration()) {
        co_return;
    }
    // The account is copied by value, so the client and scope made here stay tied to this run even
    // if the configuration changes during the awaits.
    const GlucoseAccountConfiguration account = manager->configuration()->account;
    std::shared_ptr<GlucoseAPIProtocol> client = self->makeAPIClient_(account);
    // The same scope string is given to the history selection and to the poller, so both refer to
    // this account's saved history.
    const std::string scope = HistoryCoordinator::accountScope(account);
    runDetached(selectHistoryScope(self, scope));   // not awaited: polling does not wait for saved history
    // After `start` returns, the delegate and the token are checked before refreshing, since a
    // newer run may have begun meanwhile.
    co_await poller->start(client, scope, account.provider, stop);
    if (!self || stop.stop_requested()) {
        co_return;
    }
    // When `skipInitialRefresh` is false, one refresh is awaited before the update loop starts.
    if (!skipInitialRefresh) {
        co_await poller->requestRefresh(false, stop);
        if (!self) {
            co_return;
        }
    }
    // The update loop is left unstarted if this run was stopped during the refresh.
    if (!stop.stop_requested()) {
        poller->startUpdateLoopIfNeeded();
    }
}

QCoro::Task<void> AppDelegate::selectHistoryScope(QPointer<AppDelegate> self, std::string scope)
{
    if (!self || !self->deps_.configurationManager) {
        co_return;
    }
    const auto &configuration = self->deps_.configurationManager->configuration();
    // The scope is recomputed from the current configuration. If it differs from the captured one,
    // another account has been configured since this task was started, and selecting now would
    // pick the wrong history.
    if (!configuration || !configuration->account.isComplete() ||
        HistoryCoordinator::accountScope(configuration->account) != scope) {
        co_return;   // the account changed meanwhile
    }
    HistoryCoordinator *history = self->historyCoordinator_;
    // The history coordinator must also be configured for this same scope before its selection is
    // requested.
    if (!history || history->configuredAccountScope() != scope) {
        co_return;
    }
    try {
        co_await history->selectAccountScope();
    } catch (...) {
        // A failed selection is dropped; polling goes on without saved history.
    }
}

// --- Reopen, sleep and wake, termination ---

bool AppDelegate::applicationShouldHandleReopen()
{
    // When reopened during onboarding, the onboarding window is shown. When a terms window exists,
    // that window is shown. Otherwise a status window that is undocked is shown. Returning `false`
    // means none of these applied.
    if (deps_.configurationManager && !deps_.configurationManager->hasCompletedOnboarding()) {
        if (onboardingCoordinator_) {
            onboardingCoordinator_->show();
        }
        return true;
    }
    if (termsAgreementCoordinator_ && termsAgreementCoordinator_->window()) {
        termsAgreementCoordinator_->show();
        return true;
    }
    // Without a tray host the status window is the only way to the reading; once closed, a
    // second launch brings it back.
    StatusBarViewModel *viewModel = deps_.statusBarViewModel;
    if (viewModel && viewModel->hasController() && viewModel->controller().showStatusWindowIfUndocked()) {
        return true;
    }
    return false;
}

void AppDelegate::installWorkspaceObservers()
{
    // Old connections are removed first, so repeated calls never double the handlers.
    // `sleepWakeMonitor_` is read only at this moment; a null monitor means no observers are
    // installed.
    removeWorkspaceObservers();
    if (!sleepWakeMonitor_) {
        return;
    }
    QPointer<AppDelegate> self(this);
    workspaceObservers_.append(connect(sleepWakeMonitor_, &SleepWakeMonitor::didWake, this, [self] {
        if (self) {
            runDetached(self->handleWake());
        }
    }));
    workspaceObservers_.append(connect(sleepWakeMonitor_, &SleepWakeMonitor::willSleep, this, [self] {
        if (self) {
            // The reason string tells the update checker whether the whole system or only the
            // display is going to sleep.
            self->installUpdateBeforeSleep(QStringLiteral("system-sleep"));
        }
    }));
    workspaceObservers_.append(connect(sleepWakeMonitor_, &SleepWakeMonitor::screensDidSleep, this, [self] {
        if (self) {
            self->installUpdateBeforeSleep(QStringLiteral("display-sleep"));
        }
    }));
}

void AppDelegate::removeWorkspaceObservers()
{
    // `std::as_const` iterates the list without a non-const access to it.
    for (const auto &connection : std::as_const(workspaceObservers_)) {
        disconnect(connection);
    }
    workspaceObservers_.clear();
}

QCoro::Task<void> AppDelegate::handleWake()
{
    if (deps_.updateChecker) {
        // The update checker is told about the wake first; then the poller's wake handling is
        // awaited.
        deps_.updateChecker->systemDidWake();
    }
    if (deps_.pollingCoordinator) {
        co_await deps_.pollingCoordinator->handleWake();
    }
}

void AppDelegate::installUpdateBeforeSleep(const QString &reason)
{
    if (deps_.updateChecker) {
        deps_.updateChecker->installDownloadedUpdateNow(reason);
    }
}

void AppDelegate::applicationWillTerminate()
{
    if (historyCoordinator_) {
        historyCoordinator_->cancelMaintenance();
    }
    if (deps_.updateChecker) {
        deps_.updateChecker->stop();
    }
    // The configuration-update connection is dropped before the current task is stopped, so no new
    // account run can start after this point.
    disconnect(notificationConnection_);
    if (startupTask_) {
        startupTask_->request_stop();
    }
    removeWorkspaceObservers();
}

// --- Notification responses ---

void AppDelegate::didReceiveNotificationResponse(const QString &identifier, const QString &actionKey)
{
    // Only responses to the feedback prompt are handled; all other notifications, including the
    // settings-write failure, are ignored.
    if (identifier != FeedbackPromptController::kPromptIdentifier) {
        return;
    }
    // "Never show" records a dismissal. "Provide" and a click on the notification body (the
    // default action) open the feedback window. Any other action is ignored.
    if (actionKey == FeedbackPromptController::kNeverShowAction) {
        if (deps_.feedbackPromptController) {
            deps_.feedbackPromptController->recordDismissal();
        }
    } else if (actionKey == FeedbackPromptController::kProvideAction || actionKey == DesktopNotifications::kDefaultAction) {
        if (deps_.feedbackWindowController) {
            deps_.feedbackWindowController->show();
        }
    }
}

} // namespace quillby
