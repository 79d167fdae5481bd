/*
 * Tests of the application's start-up and of its delegate, each over a fresh AppHarness against a
 * loopback Dexcom Share server. They cover which window opens at launch, from onboarding and
 * accepted terms; when the tray, the account step and polling start; and what configuration
 * changes, a locked keyring or unreadable configuration, reopening, notification actions, an
 * unwritable settings file and a logind wake do. Most tests call build or buildOnboarded, then
 * launch, then waitForAccountTask before they check state. Tests that use the desktop notification
 * service or logind skip when no session bus is set.
 */
#include "AppHarness.h"

#include <QScopeGuard>
#include <QUuid>

#include "core/AppNotifications.h"
#include "core/UserDefaults.h"
#include "insights_window/InsightsLauncher.h"
#include "menubar/StatusBarController.h"
#include "menubar/StatusItemControlling.h"
#include "onboarding_window/OnboardingCoordinator.h"
#include "onboarding/TermsAgreementCoordinator.h"
#include "platform/DesktopNotifications.h"
#include "platform/SleepWakeMonitor.h"
#include "polling/StatusBarPollingCoordinator.h"
#include "providers/GlucoseProviderDescription.h"
#include "services/FeedbackPromptController.h"
#include "services_window/FeedbackWindowController.h"
#include "settings/SettingsLauncher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>

#include "FakeNotificationServer.h"

#include <QFile>
#include "TaskRunner.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace quillby::test {
namespace {

// A complete Dexcom account, onboarding done and the current terms accepted: launches and waits
// for the first account step to end.
void launchReady(AppHarness &harness)
{
    // The account step starts from launch, so checks made before waitForAccountTask would see the
    // state before the first poll.
    harness.buildOnboarded();
    harness.launch();
    harness.waitForAccountTask();
}

// acceptedTerms empty means no terms version is stored; expectedWindowTitle null means the tray
// case, where neither window may exist.
struct StartupCase {
    const char *name;
    bool onboardingCompleted;
    std::optional<QString> acceptedTerms;
    const char *expectedWindowTitle;   // nullptr: no window, the tray display starts
};

class StartupDecision : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupDecision, ShowsOnboardingTermsOrTheTray)
{
    const StartupCase &c = GetParam();
    AppHarness harness;
    harness.storeAccount(AppHarness::dexcomAccount());
    harness.setOnboardingCompleted(c.onboardingCompleted);
    if (c.acceptedTerms) {
        harness.acceptTerms(*c.acceptedTerms);
    }
    harness.build();
    harness.launch();
    AppDelegate &delegate = harness.app->appDelegate();

    QWidget *window = nullptr;
    // Onboarding comes first: while it is incomplete the terms coordinator is not consulted at
    // all.
    if (!c.onboardingCompleted) {
        window = delegate.onboardingCoordinator()->window();
    } else {
        window = delegate.termsAgreementCoordinator()->window();
    }
    if (c.expectedWindowTitle) {
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        // Only the terms window's title is compared; the onboarding case's "onboarding" string
        // just marks that a window is expected.
        if (c.onboardingCompleted) {
            EXPECT_EQ(window->windowTitle().toStdString(), c.expectedWindowTitle);
        }
        // While a window waits for the person, nothing of the running program starts: no account
        // step, no status item, no feedback prompt.
        EXPECT_EQ(delegate.accountStepsStarted(), 0);
        EXPECT_FALSE(harness.hasStatusItem());
        EXPECT_FALSE(harness.app->feedbackPromptController().canPresentPrompt);
    } else {
        EXPECT_EQ(window, nullptr);
        // Exactly one account step, started by launch itself.
        EXPECT_EQ(delegate.accountStepsStarted(), 1);
        EXPECT_TRUE(harness.hasStatusItem());
        // Polling is checked only once the account task has ended, since the update loop starts
        // from it.
        harness.waitForAccountTask();
        EXPECT_TRUE(harness.app->pollingCoordinator().isUpdateLoopRunning());
        EXPECT_TRUE(harness.app->feedbackPromptController().canPresentPrompt);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AppDelegate, StartupDecision,
    ::testing::Values(StartupCase{"firstLaunch", false, std::nullopt, "onboarding"},
                      StartupCase{"termsNeverAccepted", true, std::nullopt, "Terms of use"},
                      StartupCase{"termsChanged", true, QStringLiteral("2025-01-01"), "Updated terms of use"},
                      StartupCase{"emptyTermsVersionStored", true, QStringLiteral(""), "Updated terms of use"},
                      StartupCase{"ready", true, QStringLiteral("2026-10-07"), nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AppDelegate, AcceptingChangedTermsStartsTheTrayAndPolling)
{
    AppHarness harness;
    // One reading a minute old with a Flat trend, which the tray titles "131 →".
    harness.dexcom.setReadings({FakeDexcomServer::record(131, "Flat", now() - 60)});
    harness.buildOnboarded(AppHarness::dexcomAccount(), QStringLiteral("2025-01-01"));
    harness.launch();
    AppDelegate &delegate = harness.app->appDelegate();
    QWidget *terms = delegate.termsAgreementCoordinator()->window();
    ASSERT_NE(terms, nullptr);

    // The program is a regular application while the terms window shows and an accessory once it
    // is agreed to.
    EXPECT_EQ(harness.app->activationPolicy().policy(), ActivationPolicy::regular);
    terms->findChild<QPushButton *>(QStringLiteral("termsAgreeButton"))->click();
    // The terms window is gone as soon as click() returns, while the tray appears only later,
    // hence the waits below.
    EXPECT_EQ(delegate.termsAgreementCoordinator()->window(), nullptr);
    EXPECT_EQ(harness.app->activationPolicy().policy(), ActivationPolicy::accessory);
    // The tray starts once the Agree click is over.
    ASSERT_TRUE(waitUntil([&] { return harness.hasStatusItem(); }));
    ASSERT_TRUE(waitUntil([&] { return delegate.accountStepsStarted() == 1; }));
    harness.waitForAccountTask();
    EXPECT_EQ(harness.app->statusBarViewModel().statusTitle(), QStringLiteral("131 →"));
}

TEST(AppDelegate, IncompleteAccountStopsPollingWithTheSignInState)
{
    AppHarness harness;
    GlucoseAccountConfiguration account = AppHarness::dexcomAccount();
    account.password.clear();
    harness.buildOnboarded(account);
    harness.launch();
    harness.waitForAccountTask();

    // No API client is made for an account without a password, so nothing reaches the server.
    EXPECT_EQ(harness.clientsMade, 0);
    EXPECT_FALSE(harness.app->pollingCoordinator().isUpdateLoopRunning());
    const auto error = harness.app->statusBarViewModel().currentError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->title, "Sign in required");
    EXPECT_FALSE(harness.app->feedbackPromptController().canPresentPrompt);
}

// The composition root over the loopback Dexcom Share server: the newest reading reaches the
// tray within one poll; a refused session ends in the authentication state.
TEST(AppEndToEnd, ShowsTheNewestDexcomReadingWithinOnePoll)
{
    AppHarness harness;
    const double t = now();
    // Readings newest first: the title comes from the 142 SingleUp reading, and both readings land
    // in the history from a single readings request.
    harness.dexcom.setReadings({FakeDexcomServer::record(142, "SingleUp", t - 30),
                                FakeDexcomServer::record(128, "Flat", t - 330)});
    launchReady(harness);

    StatusBarViewModel &viewModel = harness.app->statusBarViewModel();
    EXPECT_EQ(viewModel.statusTitle(), QStringLiteral("142 ↑"));
    EXPECT_FALSE(viewModel.currentError().has_value());
    ASSERT_EQ(viewModel.glucoseHistory().size(), 2u);
    EXPECT_EQ(harness.dexcom.requestCount(FakeDexcomServer::kReadingsPath), 1u);
    EXPECT_TRUE(harness.app->pollingCoordinator().isUpdateLoopRunning());
}

// Whether updates install here (dpkg's records, PackageKit) is asked for only once the first value
// is on screen, never on the way to it, and once.
TEST(AppEndToEnd, UpdateInstallSupportIsAskedOnceTheFirstValueIsShown)
{
    // Counts installSupportNeeded calls; every other member answers as a controller that does
    // nothing.
    struct CountingController final : SparkleUpdateControlling {
        int needed = 0;
        void installSupportNeeded() override { ++needed; }
        bool automaticallyChecksForUpdates() const override { return false; }
        bool automaticallyDownloadsUpdates() const override { return false; }
        void setAutomaticallyDownloadsUpdates(bool) override {}
        std::optional<Date> lastUpdateCheckDate() const override { return std::nullopt; }
        bool hasPendingInstallOnQuit() const override { return false; }
        void start() override {}
        void checkForUpdates() override {}
        bool installPendingUpdate() override { return false; }
    };
    AppHarness harness;
    auto counting = std::make_unique<CountingController>();
    CountingController *controller = counting.get();
    UpdateChecker::Dependencies checker;
    checker.sparkleController = std::move(counting);
    // The checker is placed in the harness before buildOnboarded so the built application uses it.
    harness.updateChecker = std::make_unique<UpdateChecker>(std::move(checker));
    harness.dexcom.setReadings({FakeDexcomServer::record(142, "SingleUp", now() - 30)});
    harness.buildOnboarded();
    StatusBarViewModel &viewModel = harness.app->statusBarViewModel();
    std::optional<int> neededWhenShown;
    // Connected before launch so the first state with a presented reading records how many asks
    // had happened by then.
    QObject::connect(&viewModel, &StatusBarViewModel::stateChanged, [&] {
        if (viewModel.presentedReading() && !neededWhenShown) {
            neededWhenShown = controller->needed;
        }
    });
    harness.launch();
    harness.waitForAccountTask();
    // Zero when the first value shows: the ask comes after it, never before.
    ASSERT_EQ(neededWhenShown, std::optional<int>(0)) << "not asked on the way to the first value";
    // The ask arrives later and asynchronously, so it is awaited with a scaled timeout.
    ASSERT_TRUE(waitUntil([&] { return controller->needed > 0; }, scaledTimeoutMs(5000)));
    // A further refresh, with queued events run, must not ask again; the count stays at 1.
    viewModel.refreshStatusItem();   // later changes ask nothing again
    processQueuedEvents();
    EXPECT_EQ(controller->needed, 1);
}

TEST(AppEndToEnd, RefusedReadingsRequestEndsInTheAuthenticationState)
{
    AppHarness harness;
    harness.dexcom.setReadings({FakeDexcomServer::record(142, "Flat", now() - 30)});
    // Four refusals are queued, more than the two readings requests the test expects, so every
    // readings request here is refused.
    for (int i = 0; i < 4; ++i) {
        // The service's answer to a session it no longer knows.
        harness.dexcom.enqueueReply(FakeDexcomServer::kReadingsPath,
                                    FakeDexcomServer::fault("SessionNotValid", "Session not valid"));
    }
    launchReady(harness);

    const auto error = harness.app->statusBarViewModel().currentError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->title, "Authentication required");
    EXPECT_EQ(error->remediation, "Verify your credentials in Settings.");
    // One re-sign-in with a rebuilt client, then the retried fetch.
    EXPECT_EQ(harness.clientsMade, 2);
    EXPECT_EQ(harness.dexcom.requestCount(FakeDexcomServer::kReadingsPath), 2u);
    const auto &schedule = harness.app->pollingCoordinator().pollingSchedule();
    // The polling schedule records the last poll as an expired session, not as a generic failure.
    EXPECT_EQ(schedule.lastOutcome, StatusBarPollOutcome::sessionExpired());
}

TEST(AppDelegate, ConfigurationChangesRestartOnlyTheAccountStep)
{
    AppHarness harness;
    harness.dexcom.setReadings({FakeDexcomServer::record(100, "Flat", now() - 30)});
    launchReady(harness);
    AppDelegate &delegate = harness.app->appDelegate();
    ASSERT_EQ(delegate.accountStepsStarted(), 1);

    // Two changes in quick succession: the first task is cancelled, the second runs to the end.
    harness.notifications.postConfigurationDidUpdate();
    harness.notifications.postConfigurationDidUpdate(true);
    harness.waitForAccountTask();
    // Three steps: one from launch and one for each change, though only the last one runs to its
    // end.
    EXPECT_EQ(delegate.accountStepsStarted(), 3);
    EXPECT_TRUE(harness.app->pollingCoordinator().isUpdateLoopRunning());
    EXPECT_EQ(delegate.onboardingCoordinator()->window(), nullptr);
    EXPECT_EQ(delegate.termsAgreementCoordinator()->window(), nullptr);
}

// extraReadingsRequests is the number of readings requests the change adds to the one made at
// launch.
struct ConfigurationChangeCase {
    const char *name;
    bool skipInitialRefresh;
    std::size_t extraReadingsRequests;
};

class ConfigurationChange : public ::testing::TestWithParam<ConfigurationChangeCase> {};

// A change restarts polling with an immediate refresh unless asked to skip it; either way the
// update loop runs (its first poll is planned seconds ahead) and the feedback prompt is allowed.
TEST_P(ConfigurationChange, RestartsPollingWithOrWithoutTheFirstRefresh)
{
    const ConfigurationChangeCase &c = GetParam();
    AppHarness harness;
    harness.dexcom.setReadings({FakeDexcomServer::record(100, "Flat", now() - 30)});
    launchReady(harness);
    const std::size_t before = harness.dexcom.requestCount(FakeDexcomServer::kReadingsPath);
    // Launch alone made exactly one readings request, so the difference below is due to the change
    // only.
    ASSERT_EQ(before, 1u);

    harness.notifications.postConfigurationDidUpdate(c.skipInitialRefresh);
    harness.waitForAccountTask();
    // refreshAtOnce adds one request; skipInitialRefresh adds none within the account task, since
    // the loop's first poll is planned later.
    EXPECT_EQ(harness.dexcom.requestCount(FakeDexcomServer::kReadingsPath), before + c.extraReadingsRequests);
    EXPECT_TRUE(harness.app->pollingCoordinator().isUpdateLoopRunning());
    EXPECT_TRUE(harness.app->feedbackPromptController().canPresentPrompt);
}

INSTANTIATE_TEST_SUITE_P(AppDelegate, ConfigurationChange,
                         ::testing::Values(ConfigurationChangeCase{"refreshAtOnce", false, 1},
                                           ConfigurationChangeCase{"skipInitialRefresh", true, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A keyring that is locked (or not running yet) at launch: the tray says that Quillby waits for
// it, not that nobody is signed in, and nothing polls. As soon as the configuration can be read
// (the keyring reports its unlock, another part of the program reads it, or the account changes)
// polling starts as at launch, with no change of account needed.
TEST(AppDelegate, LockedKeyringAtLaunchStartsPollingOnceTheAccountCanBeRead)
{
    // Each case is one way the configuration becomes readable; every case runs in a harness and
    // keyring of its own.
    const struct {
        const char *name;
        std::function<void(AppHarness &, KeyringWatching &)> unlock;
    } cases[] = {
        {"the keyring reports the unlock", [](AppHarness &, KeyringWatching &keyring) { emit keyring.keyringMayHaveChanged(); }},
        {"another part reads the configuration",
         [](AppHarness &harness, KeyringWatching &) { test::runTask(harness.configurationManager->loadConfiguration()); }},
        {"the account changes", [](AppHarness &harness, KeyringWatching &) { harness.notifications.postConfigurationDidUpdate(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppHarness harness;
        harness.dexcom.setReadings({FakeDexcomServer::record(117, "Flat", now() - 30)});
        // The keyring read fails as locked from the start, before the application is built and
        // launched.
        harness.keychain->setReadFailure(keychain_status::locked);
        KeyringWatching keyring;
        harness.buildOnboarded();
        // The keyring watcher is handed over after build and before launch, so the manager hears
        // keyringMayHaveChanged in the first case.
        harness.configurationManager->watchKeyring(&keyring);
        harness.launch();
        harness.waitForAccountTask();

        StatusBarViewModel &viewModel = harness.app->statusBarViewModel();
        EXPECT_TRUE(harness.configurationManager->isWaitingForKeyring());
        EXPECT_EQ(harness.clientsMade, 0);
        EXPECT_FALSE(harness.app->pollingCoordinator().isUpdateLoopRunning());
        EXPECT_FALSE(harness.app->feedbackPromptController().canPresentPrompt);
        ASSERT_TRUE(viewModel.currentError().has_value());
        // The tray shows the delegate's waiting-for-keyring error, with the attention icon and
        // matching accessible text and menu state, rather than a sign-in error.
        EXPECT_EQ(*viewModel.currentError(), AppDelegate::kWaitingForKeyring);
        EXPECT_EQ(viewModel.iconState(), StatusBarIconState::attention);
        EXPECT_TRUE(viewModel.statusAccessibilityText(viewModel.statusTitle(), now()).contains(u"Waiting for the keyring"));
        EXPECT_EQ(viewModel.menuState().currentError, AppDelegate::kWaitingForKeyring);

        // Reads succeed from here on, so whichever trigger follows finds a readable configuration.
        harness.keychain->setReadFailure(std::nullopt);
        QElapsedTimer sinceUnlock;
        sinceUnlock.start();
        c.unlock(harness, keyring);
        // The reading's title is the sign that polling started; the elapsed time is only printed,
        // not asserted.
        ASSERT_TRUE(waitUntil([&] { return viewModel.statusTitle() == QStringLiteral("117 →"); }));
        std::cout << "[ measure  ] " << c.name << ": keyring unlocked to the reading shown in " << sinceUnlock.elapsed()
                  << " ms" << std::endl;
        harness.waitForAccountTask();
        EXPECT_FALSE(harness.configurationManager->configurationLoadFailed());
        // One client and one request after the unlock: nothing was made or polled while the
        // keyring was locked.
        EXPECT_EQ(harness.clientsMade, 1);
        EXPECT_EQ(harness.dexcom.requestCount(FakeDexcomServer::kReadingsPath), 1u);
        EXPECT_TRUE(harness.app->pollingCoordinator().isUpdateLoopRunning());
        EXPECT_TRUE(harness.app->feedbackPromptController().canPresentPrompt);
        EXPECT_FALSE(viewModel.currentError().has_value());
    }
}

// A damaged or missing item is no keyring to wait for: the tray asks for a sign-in as before.
TEST(AppDelegate, DamagedOrMissingConfigurationAsksForASignIn)
{
    for (const bool damaged : {true, false}) {
        SCOPED_TRACE(damaged ? "damaged" : "missing");
        AppHarness harness;
        harness.setOnboardingCompleted(true);
        harness.acceptTerms();
        if (damaged) {
            // A truncated JSON document is stored as damaged; the missing case stores nothing.
            harness.keychain->setStoredBytes("{\"account\":");
        }
        harness.build();
        harness.launch();
        harness.waitForAccountTask();
        // Neither a damaged nor a missing item puts the manager into waiting for the keyring.
        EXPECT_FALSE(harness.configurationManager->isWaitingForKeyring());
        const auto error = harness.app->statusBarViewModel().currentError();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->title, "Sign in required");
        EXPECT_EQ(harness.clientsMade, 0);
    }
}

TEST(AppDelegate, ReopenShowsOnboardingOnlyWhileItIsIncomplete)
{
    AppHarness harness;
    harness.build();
    harness.launch();
    AppDelegate &delegate = harness.app->appDelegate();
    // Closing the window before onboarding is complete ends the program: nothing else of it
    // would be on screen.
    int terminations = 0;
    // Replaced so that closing the window counts a termination instead of ending the test process.
    delegate.terminateAction = [&] { ++terminations; };
    delegate.onboardingCoordinator()->window()->close();
    EXPECT_EQ(terminations, 1);
    // Reopen after that close shows the onboarding window again, since onboarding is still
    // incomplete.
    EXPECT_TRUE(delegate.applicationShouldHandleReopen());
    EXPECT_TRUE(delegate.onboardingCoordinator()->window()->isVisible());

}

// Without a tray host the status window holds the reading; a person who closed it gets it back
// by opening the application again (a second launch asks the running one to reopen).
TEST(AppDelegate, ReopenWithoutTrayHostShowsTheStatusWindowAgain)
{
    AppHarness ready;
    launchReady(ready);
    auto &controller = static_cast<StatusBarController &>(ready.app->statusBarViewModel().controller());
    ASSERT_TRUE(controller.hasStatusItem());
    // The test session has no tray host, so the controller holds the reading in its status window
    // instead of docking it.
    ASSERT_FALSE(controller.isDocked()) << "the test session has no tray host";
    ASSERT_TRUE(controller.statusWindow()->isVisible());
    controller.statusWindow()->close();
    ASSERT_FALSE(controller.statusWindow()->isVisible());

    // Reopen answers true and shows the closed status window again.
    EXPECT_TRUE(ready.app->appDelegate().applicationShouldHandleReopen());
    EXPECT_TRUE(controller.statusWindow()->isVisible());
}

TEST(AppDelegate, FeedbackPromptResponses)
{
    AppHarness harness;
    harness.build();
    AppDelegate &delegate = harness.app->appDelegate();

    // A glucose alert's default action and the prompt's dismiss action open no window and record
    // no dismissal.
    delegate.didReceiveNotificationResponse(QStringLiteral("glucose-alert-1"), DesktopNotifications::kDefaultAction);
    delegate.didReceiveNotificationResponse(FeedbackPromptController::kPromptIdentifier, QStringLiteral("dismiss"));
    EXPECT_EQ(harness.app->feedbackWindowController().showCount(), 0);
    EXPECT_FALSE(defaults::readDate(*harness.defaults, FeedbackPromptController::kDismissedKey).has_value());

    // The prompt's default action and its provide action each open the feedback window once, hence
    // two shows.
    delegate.didReceiveNotificationResponse(FeedbackPromptController::kPromptIdentifier, DesktopNotifications::kDefaultAction);
    delegate.didReceiveNotificationResponse(FeedbackPromptController::kPromptIdentifier, FeedbackPromptController::kProvideAction);
    EXPECT_EQ(harness.app->feedbackWindowController().showCount(), 2);

    // Only the never-show action stores the dismissal date.
    delegate.didReceiveNotificationResponse(FeedbackPromptController::kPromptIdentifier, FeedbackPromptController::kNeverShowAction);
    EXPECT_TRUE(defaults::readDate(*harness.defaults, FeedbackPromptController::kDismissedKey).has_value());
}

TEST(QuillbyApp, InsightsIsToldWhichReadingsComeOnAFixedCadence)
{
    AppHarness harness;
    harness.build();
    // The launcher's services hold exactly the readingIsOnFixedCadence function.
    EXPECT_EQ(harness.app->insightsLauncher().services().fixedCadence, &readingIsOnFixedCadence);
}

TEST(QuillbyApp, MenuHooksOpenSettingsAndSnoozeAlerts)
{
    AppHarness harness;
    harness.build();
    StatusBarViewModel &viewModel = harness.app->statusBarViewModel();

    viewModel.settingsAction();
    ASSERT_NE(harness.app->settingsLauncher().navigation(), nullptr);
    EXPECT_EQ(harness.app->settingsLauncher().navigation()->selection(), SettingsTab::account);

    // manageHistoryAction returns a callable; invoking it moves the open Settings to the Insights
    // tab.
    harness.app->insightsLauncher().manageHistoryAction()();
    EXPECT_EQ(harness.app->settingsLauncher().navigation()->selection(), SettingsTab::insights);

    const double before = now();
    // A snooze of 1800 seconds is set from now; the 5-second tolerance absorbs the time between
    // before and the call.
    viewModel.snoozeAlertsAction(1800);
    const auto until = harness.app->pollingCoordinator().alertsSnoozedUntil();
    ASSERT_TRUE(until.has_value());
    EXPECT_NEAR(*until - before, 1800, 5);
    viewModel.clearSnoozeAlertsAction();
    EXPECT_FALSE(harness.app->pollingCoordinator().alertsSnoozedUntil().has_value());
}

} // namespace
} // namespace quillby::test

namespace quillby::test {
namespace {

struct NotificationActionCase {
    const char *name;
    const char *identifier;
    const char *actionKey;
    int feedbackWindowShows;
    bool dismissalRecorded;
};

class NotificationAction : public ::testing::TestWithParam<NotificationActionCase> {};

// Actions chosen on our notifications in the desktop's notification service reach the
// delegate: the feedback prompt's open the feedback window or record the dismissal; those of
// glucose alerts do nothing here.
TEST_P(NotificationAction, ReachesTheDelegateFromTheNotificationService)
{
    // The fake notification server needs a session bus; without one the test is skipped rather
    // than failed.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs a session bus";
    }
    const NotificationActionCase &c = GetParam();
    FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    AppHarness harness;
    // Notifications go to the fake server's service on the session bus instead of the desktop's.
    harness.notificationCenter = std::make_shared<DesktopNotifications>(QDBusConnection::sessionBus(), server.service());
    harness.build();
    harness.launch();

    DesktopNotificationRequest request;
    request.identifier = QString::fromLatin1(c.identifier);
    request.title = QStringLiteral("Quillby");
    // Every case posts the prompt's two actions, including the glucose alert, so only the
    // identifier and the chosen key tell the cases apart.
    request.actions = {{FeedbackPromptController::kProvideAction, QStringLiteral("Give feedback")},
                       {FeedbackPromptController::kNeverShowAction, QStringLiteral("Never show this notification again")}};
    const quint32 id = runTask(harness.notificationCenter->notify(request));
    // The spy is made after the notification is posted and before the server emits the action, so
    // the wait sees this action's signal.
    QSignalSpy invoked(harness.notificationCenter.get(), &DesktopNotifications::actionInvoked);
    server.emitActionInvoked(id, QString::fromLatin1(c.actionKey));
    ASSERT_TRUE(invoked.wait(scaledTimeoutMs(5000)));

    EXPECT_EQ(harness.app->feedbackWindowController().showCount(), c.feedbackWindowShows);
    EXPECT_EQ(defaults::readDate(*harness.defaults, FeedbackPromptController::kDismissedKey).has_value(),
              c.dismissalRecorded);
}

INSTANTIATE_TEST_SUITE_P(
    AppDelegate, NotificationAction,
    ::testing::Values(
        NotificationActionCase{"promptClicked", "quillby-feedback-prompt", "default", 1, false},
        NotificationActionCase{"promptGiveFeedback", "quillby-feedback-prompt", "quillby-feedback-provide", 1, false},
        NotificationActionCase{"promptNeverShow", "quillby-feedback-prompt", "quillby-feedback-never-show", 0, true},
        NotificationActionCase{"glucoseAlertClicked", "glucose-alert-1", "default", 0, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A settings file that cannot be written is told to the person once, by a desktop notification;
// the program runs on.
TEST(AppDelegate, SettingsThatCannotBeSavedAreReportedOnce)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs a session bus";
    }
    FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    AppHarness harness;
    // A plain file named "config" stands where the settings directory would go, so the settings
    // file below cannot be written.
    QFile blocker(harness.directory.filePath(QStringLiteral("config")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    harness.defaults = std::make_shared<QSettings>(harness.directory.filePath(QStringLiteral("config/Quillby.conf")),
                                                   QSettings::IniFormat);
    harness.notificationCenter = std::make_shared<DesktopNotifications>(QDBusConnection::sessionBus(), server.service());
    harness.buildOnboarded();
    harness.launch();

    // The first write after launch fails to save and leads to the report.
    harness.defaults->setValue(ConfigurationManager::kOnboardingCompletedKey, true);
    const auto reports = [&] {
        return std::count_if(server.notifications.begin(), server.notifications.end(), [](const auto &n) {
            return n.summary == QStringLiteral("Quillby cannot save its settings");
        });
    };
    // Exactly one notification with this summary is awaited.
    ASSERT_TRUE(waitUntil([&] { return reports() == 1; }));
    const auto report = std::find_if(server.notifications.begin(), server.notifications.end(), [](const auto &n) {
        return n.summary == QStringLiteral("Quillby cannot save its settings");
    });
    // The report names the settings file's path in its body.
    EXPECT_TRUE(report->body.contains(harness.defaults->fileName())) << report->body.toStdString();

    // A second failing write, with events and the account task run, adds no second report.
    harness.defaults->setValue(QStringLiteral("another"), 1);
    QCoreApplication::processEvents();
    harness.waitForAccountTask();
    EXPECT_EQ(reports(), 1);
}

// logind's PrepareForSleep(false) after launch reaches the poller as a wake: one more fetch.
TEST(AppDelegate, WakeFromLogindRefreshesOnce)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs a session bus";
    }
    StandInLogind logind;
    ASSERT_TRUE(logind.registered);
    AppHarness harness;
    harness.dexcom.setReadings({FakeDexcomServer::record(100, "Flat", now() - 30)});
    harness.sleepWakeMonitor = &logind.monitor;
    launchReady(harness);
    ASSERT_EQ(harness.dexcom.requestCount(FakeDexcomServer::kReadingsPath), 1u);

    QDBusMessage wake = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                   QStringLiteral("org.freedesktop.login1.Manager"),
                                                   QStringLiteral("PrepareForSleep"));
    // PrepareForSleep's argument false marks the end of a sleep, a wake.
    wake << false;
    logind.connection.send(wake);
    // The wake's fetch is awaited, then queued events are run so that any second fetch would show
    // up before the count is checked.
    EXPECT_TRUE(waitUntil([&] { return harness.dexcom.requestCount(FakeDexcomServer::kReadingsPath) >= 2; }));
    processQueuedEvents();
    EXPECT_EQ(harness.dexcom.requestCount(FakeDexcomServer::kReadingsPath), 2u);
}

} // namespace
} // namespace quillby::test
