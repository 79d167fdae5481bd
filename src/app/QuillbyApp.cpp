/*
 * Builds the program's object graph. `QuillbyEnvironment::production` assembles the real services:
 * clock, sleeper, a configuration manager over the keyring item and `QSettings`, saved history and
 * desktop notifications. It keeps the ones it owns alive through `ownedServices` while handing out
 * raw pointers. The `QuillbyApp` constructor fills whatever the environment leaves empty and
 * builds the server-facing services. It then makes the tray view model, the poller, the feedback
 * prompt and window, and the Settings and Insights launchers. Finally it wires the status item's
 * actions and passes everything to `AppDelegate` through `configure`. The raw pointers stay valid
 * because `QuillbyApp` owns these objects, and its destructor frees the users before what they
 * use.
 */
#include "app/QuillbyApp.h"

#include "app/UpdateCheckerSettingsAdapter.h"

#include "core/AppNotifications.h"
#include "core/ConfigurationManager.h"
#include "core/NetworkReachabilityMonitoring.h"
#include "core/ProductWebSite.h"
#include "core/SecretServiceWatcher.h"
#include "core/ServiceClock.h"
#include "history/GlucoseHistoryStore.h"
#include "history/HistoryCoordinator.h"
#include "insights/InsightsCollectionProgress.h"
#include "insights/LocalCalendar.h"
#include "insights_window/InsightsLauncher.h"
#include "platform/AccessibleNotificationAnnouncer.h"
#include "platform/DesktopNotifications.h"
#include "platform/ReducedMotionMonitor.h"
#include "platform/WallClockChangeMonitor.h"
#include "polling/StatusBarPollingCoordinator.h"
#include "polling/UserNotificationGlucoseAlertDelivery.h"
#include "providers/GlucoseAPIClientFactory.h"
#include "providers/GlucoseProviderDescription.h"
#include "core/KeychainItemStore.h"
#include "core/async/AsyncSerialQueue.h"
#include "core/async/RunDetached.h"
#include "services/AlivePingService.h"
#include "services/AppServerAuthProvider.h"
#include "platform/PackageKitClient.h"
#include "services/AppcastUpdateController.h"
#include "services/FeedbackPromptController.h"
#include "services/FeedbackSubmissionService.h"
#include "services/KeychainAliveAuthCredentialsStore.h"
#include "services/UpdateChecker.h"
#include "services/UserDefaultsAlivePingScheduleStore.h"
#include "services/UserDefaultsInstallationIDProvider.h"
#include "services_window/FeedbackWindowController.h"
#include "platform/LogindSleepDelay.h"
#include "services_window/UpdateCheckResultDialog.h"
#include "widgets/ButtonKeys.h"
#include "settings/SettingsLauncher.h"
#include "settings_window/SettingsView.h"

#include <QApplication>
#include <QStandardPaths>
#include <QThreadPool>
#include <QPointer>
#include <QTimer>

// Both addresses come from the build (CMake cache variables of the same names, with their
// defaults there); nothing else in the program knows them.
#if !defined(QUILLBY_SERVER_URL) || !defined(QUILLBY_UPDATE_FEED_URL) || !defined(QUILLBY_PACKAGEKIT_ORIGIN)
#error "QUILLBY_SERVER_URL, QUILLBY_UPDATE_FEED_URL and QUILLBY_PACKAGEKIT_ORIGIN are defined by the build"
#endif

namespace quillby {

namespace {
// Passed to the feedback prompt controller as its eligibility period in days.
constexpr int kFeedbackEligibilityDays = 90;

// The long-lived services of a real run. Members are destroyed in reverse order: each goes
// before what it uses.
struct ProductionServices {
    // The notifications object is passed by reference to the configuration manager. It is declared
    // before the manager, so it is destroyed after it.
    AppNotifications notifications;
    NetworkMonitor networkMonitor{NetworkMonitor::Source::system};
    WallClockChangeMonitor wallClockChanges;
    // Tells the configuration manager when the keyring may have become readable.
    SecretServiceWatcher keyringWatcher;
    std::unique_ptr<ConfigurationManager> configurationManager;
    // `historyCoordinator` holds a reference to the configuration manager. Being declared last, it
    // is destroyed first.
    std::unique_ptr<HistoryCoordinator> historyCoordinator;
};
} // namespace

namespace {

// The `QPointer` lets a destroyed checker be skipped; in that case the application quits at once.
QCoro::Task<void> quitAfterWaitingInstall(QPointer<UpdateChecker> checker)
{
    // A second Quit while the install runs finds nothing waiting and quits at once.
    if (checker) {
        co_await checker->installDownloadedUpdateBeforeQuit();
    }
    QApplication::quit();
}

} // namespace

QuillbyEnvironment QuillbyEnvironment::production()
{
    QuillbyEnvironment environment;
    environment.clock = std::make_shared<SystemClock>();
    environment.sleeper = std::make_shared<EventLoopSleeper>();
    // Held as a `shared_ptr` in `environment.ownedServices`, so every raw pointer stored below
    // stays valid for as long as any copy of the environment lives.
    auto services = std::make_shared<ProductionServices>();
    // The real keyring item (service "Quillby", account "configuration"), the user's settings
    // file and the system locale.
    services->configurationManager = std::make_unique<ConfigurationManager>(
        std::make_shared<KeychainItemStore>(QString::fromLatin1(ConfigurationKeychainStore::kService),
                                            QString::fromLatin1(ConfigurationKeychainStore::kAccount)),
        std::make_shared<QSettings>(QStringLiteral("Quillby"), QStringLiteral("Quillby")), QLocale::system(),
        environment.clock, environment.sleeper, services->notifications);
    // Lets the watcher tell the manager when the keyring may have become readable.
    services->configurationManager->watchKeyring(&services->keyringWatcher);
    // Saved history over the user's data folder.
    services->historyCoordinator =
        std::make_unique<HistoryCoordinator>(makeUserHistoryStore(&insightsMinimumDatasetReached),
                                             *services->configurationManager, environment.clock, environment.sleeper);
    environment.notifications = &services->notifications;
    environment.configurationManager = services->configurationManager.get();
    environment.historyCoordinator = services->historyCoordinator.get();
    environment.networkMonitor = &services->networkMonitor;
    environment.wallClockChanges = &services->wallClockChanges;
    environment.ownedServices = std::move(services);
    environment.productServerURL = QStringLiteral(QUILLBY_SERVER_URL);
    environment.updateFeedURL = QStringLiteral(QUILLBY_UPDATE_FEED_URL);
    environment.applicationVersion = QCoreApplication::applicationVersion();
    environment.updatePackageOrigin = QStringLiteral(QUILLBY_PACKAGEKIT_ORIGIN);
    environment.keychainItemStores = KeychainItemStore::factory();
    environment.notificationCenter = std::make_shared<DesktopNotifications>();
    environment.alertDelivery = std::make_shared<UserNotificationGlucoseAlertDelivery>(environment.notificationCenter);
    environment.makeAPIClient = &makeGlucoseAPIClient;
    // The defaults come from the manager, so the manager, poller, prompt and auth providers all
    // share one settings object.
    environment.defaults = environment.configurationManager->defaultsPointer();
    return environment;
}

QuillbyApp::QuillbyApp(QuillbyEnvironment environment, QObject *parent)
    : QObject(parent)
    , environment_(std::move(environment))
{
    auto &env = environment_;
    // Every window, message boxes included.
    pressFocusedButtonsOnReturn();
    // These five are required of any environment. The remaining fields may be empty and are filled
    // in below.
    Q_ASSERT(env.notifications && env.configurationManager && env.networkMonitor && env.clock && env.sleeper);
    // The computer's time zone is read on a worker meanwhile: the calendars that the feedback
    // prompt, the Insights window and the Settings window make later on this thread find it read.
    QThreadPool::globalInstance()->start([] { (void)LocalCalendar::current(); });
    // An environment that leaves these empty gets the same defaults as production.
    if (!env.makeAPIClient) {
        env.makeAPIClient = &makeGlucoseAPIClient;
    }
    if (!env.defaults) {
        env.defaults = env.configurationManager->defaultsPointer();
    }
    if (!env.announcer) {
        // When the environment provides no announcer, one is created here and owned by
        // `ownedAnnouncer_`.
        ownedAnnouncer_ = std::make_unique<AccessibleNotificationAnnouncer>();
        env.announcer = ownedAnnouncer_.get();
    }
    // This must run before the view model is built: `StatusBarViewModel` dereferences
    // `env.updateChecker`, which `buildServerServices` sets when it is missing.
    buildServerServices();

    appDelegate_ = std::make_unique<AppDelegate>();
    // Readings are judged, in the tray and by the poller alike, on the service's time once its
    // replies tell it: this computer's clock may be wrong.
    const auto readingClock = std::make_shared<ServiceClock>(env.clock);
    statusBarViewModel_ = std::make_unique<StatusBarViewModel>(*env.configurationManager, *env.updateChecker,
                                                               readingClock, env.sleeper, env.makeStatusItemController);
    if (env.wallClockChanges) {
        StatusBarViewModel *viewModel = statusBarViewModel_.get();
        // The view model is passed as the context, so its destruction ends the observation.
        env.wallClockChanges->observeWallClockChanges(viewModel, [viewModel] { viewModel->wallClockDidChange(); });
    }

    StatusBarPollingCoordinator::Dependencies pollerDependencies;
    pollerDependencies.configurationManager = env.configurationManager;
    pollerDependencies.statusBar = statusBarViewModel_.get();
    pollerDependencies.makeAPIClient = env.makeAPIClient;
    pollerDependencies.networkMonitor = env.networkMonitor;
    pollerDependencies.alertDelivery = env.alertDelivery;
    pollerDependencies.historyCoordinator = env.historyCoordinator;
    pollerDependencies.clock = env.clock;
    pollerDependencies.serviceClock = readingClock;
    pollerDependencies.sleeper = env.sleeper;
    pollerDependencies.defaults = env.defaults;
    pollerDependencies.wallClockChanges = env.wallClockChanges;
    // The poller receives the same API factory, defaults and history coordinator that the delegate
    // uses.
    pollingCoordinator_ = std::make_unique<StatusBarPollingCoordinator>(std::move(pollerDependencies));

    FeedbackPromptController::Dependencies promptDependencies;
    promptDependencies.defaults = env.defaults;
    promptDependencies.feedbackEligibilityDays = kFeedbackEligibilityDays;
    promptDependencies.notificationCenter = env.notificationCenter;
    promptDependencies.clock = env.clock;
    promptDependencies.sleeper = env.sleeper;
    feedbackPromptController_ = std::make_unique<FeedbackPromptController>(std::move(promptDependencies));
    FeedbackPromptController *prompt = feedbackPromptController_.get();
    feedbackWindowController_ =
        std::make_unique<FeedbackWindowController>(feedbackService_, [prompt] { prompt->recordSubmission(); });

    settingsEnvironment_.configurationManager = env.configurationManager;
    settingsEnvironment_.historyCoordinator = env.historyCoordinator;
    settingsEnvironment_.notifications = env.notifications;
    // Settings talk to the update checker only through this adapter.
    settingsEnvironment_.updateChecker = std::make_shared<UpdateCheckerSettingsAdapter>(*env.updateChecker);
    settingsEnvironment_.loginItemManager = env.loginItemManager;
    settingsEnvironment_.notificationCenter = env.notificationCenter;
    settingsEnvironment_.makeAPIClient = env.makeSettingsAPIClient;
    settingsEnvironment_.options.sleeper = env.sleeper;
    settingsEnvironment_.options.clock = env.clock;
    // The windows' links lead to the product's web site at the server's address.
    const ProductWebSite webSite(env.productServerURL);
    // A default Settings view factory is built only when the environment supplies none. It
    // captures `services` by value and the update checker by raw pointer.
    if (!env.makeSettingsView) {
        SettingsWindowServices services;
        services.webSite = webSite;
        services.configurationManager = env.configurationManager;
        services.historyCoordinator = env.historyCoordinator;
        services.announcer = env.announcer;
        UpdateChecker *updateChecker = env.updateChecker;
        services.checkForUpdates = [updateChecker] { updateChecker->checkForUpdates(); };
        // `installSupportNeeded` runs before the support is read, so opening Settings also starts
        // finding out how updates install.
        services.updateInstallSupport = [updateChecker] {
            updateChecker->installSupportNeeded();
            return updateChecker->updateInstallSupport();
        };
        services.updateInstallSupportChanged = [updateChecker](QObject *receiver, std::function<void()> changed) {
            connect(updateChecker, &UpdateChecker::updateInstallSupportChanged, receiver, std::move(changed));
        };
        services.updateInstallAuthorization = [updateChecker] { return updateChecker->updateInstallAuthorization(); };
        env.makeSettingsView = [services](SettingsViewModel &model, SettingsNavigation &navigation,
                                          std::function<void()> submitFeedbackAction) {
            return makeSettingsView(model, navigation, std::move(submitFeedbackAction), services);
        };
    }
    // The launcher and the onboarding factory capture the address of the member
    // `settingsEnvironment_`, and read it at call time. It lives as long as `QuillbyApp`.
    const SettingsEnvironment *settingsEnvironment = &settingsEnvironment_;
    settingsLauncher_ = std::make_unique<SettingsLauncher>(
        [settingsEnvironment] { return makeSettingsViewModel(*settingsEnvironment); }, env.makeSettingsView);
    FeedbackWindowController *feedbackWindow = feedbackWindowController_.get();
    settingsLauncher_->submitFeedbackAction = [feedbackWindow] { feedbackWindow->show(); };
    SettingsLauncher *settings = settingsLauncher_.get();
    InsightsView::Services insightsServices;
    insightsServices.clock = env.clock;
    insightsServices.sleeper = env.sleeper;
    insightsServices.fixedCadence = &readingIsOnFixedCadence;
    insightsServices.webSite = webSite;
    insightsServices.announcer = env.announcer;
    insightsLauncher_ = std::make_unique<InsightsLauncher>(env.historyCoordinator, env.configurationManager,
                                                           [settings] { settings->show(SettingsTab::insights); },
                                                           std::move(insightsServices));

    // The status item's action hooks.
    InsightsLauncher *insights = insightsLauncher_.get();
    // Held as a `QPointer`, so the snooze actions do nothing once the poller has been destroyed.
    QPointer<StatusBarPollingCoordinator> poller(pollingCoordinator_.get());
    statusBarViewModel_->settingsAction = [settings] { settings->show(std::nullopt); };
    statusBarViewModel_->insightsAction = [insights] { insights->show(); };
    // Quit installs a waiting update first where that needs no password.
    QPointer<UpdateChecker> checker(env.updateChecker);
    statusBarViewModel_->quitAction = [checker] { runDetached(quitAfterWaitingInstall(checker)); };
    statusBarViewModel_->snoozeAlertsAction = [poller](double seconds) {
        if (poller) {
            poller->snoozeAlerts(seconds);
        }
    };
    statusBarViewModel_->clearSnoozeAlertsAction = [poller] {
        if (poller) {
            poller->cancelAlertSnooze();
        }
    };
    StatusBarViewModel *viewModel = statusBarViewModel_.get();
    // Each of the three gets the current setting first and then follows the signal. Without a
    // monitor, none of them is ever told to reduce motion.
    if (env.reducedMotionMonitor) {
        viewModel->setReduceMotion(env.reducedMotionMonitor->reduceMotion());
        connect(env.reducedMotionMonitor, &ReducedMotionMonitor::reduceMotionChanged, viewModel,
                &StatusBarViewModel::setReduceMotion);
        insights->setReduceMotion(env.reducedMotionMonitor->reduceMotion());
        connect(env.reducedMotionMonitor, &ReducedMotionMonitor::reduceMotionChanged, insights,
                &InsightsLauncher::setReduceMotion);
        feedbackWindowController_->setReduceMotion(env.reducedMotionMonitor->reduceMotion());
        connect(env.reducedMotionMonitor, &ReducedMotionMonitor::reduceMotionChanged, feedbackWindowController_.get(),
                &FeedbackWindowController::setReduceMotion);
    }
    connect(env.notifications, &AppNotifications::appSettingsDidUpdate, viewModel,
            &StatusBarViewModel::appSettingsDidUpdate);
    // Whether updates install here (package records, PackageKit) is found out once the first
    // value is on screen, never on the way to it.
    auto firstValue = std::make_shared<QMetaObject::Connection>();
    *firstValue = connect(viewModel, &StatusBarViewModel::stateChanged, viewModel, [viewModel, checker, firstValue] {
        if (!viewModel->presentedReading()) {
            return;
        }
        disconnect(*firstValue);
        QTimer::singleShot(0, viewModel, [checker] {
            if (checker) {
                checker->installSupportNeeded();
            }
        });
    });

    AppDelegateDependencies dependencies;
    dependencies.notifications = env.notifications;
    dependencies.configurationManager = env.configurationManager;
    dependencies.feedbackPromptController = prompt;
    dependencies.feedbackWindowController = feedbackWindow;
    dependencies.statusBarViewModel = viewModel;
    dependencies.pollingCoordinator = pollingCoordinator_.get();
    dependencies.settingsLauncher = settings;
    dependencies.updateChecker = env.updateChecker;
    dependencies.notificationCenter = env.notificationCenter.get();
    dependencies.onboarding.makeSettingsViewModel = [settingsEnvironment] {
        return makeSettingsViewModel(*settingsEnvironment);
    };
    dependencies.onboarding.announcer = env.announcer;
    // The address of the member `activationPolicy_` is used by `finishLaunching` to make the
    // program a tray accessory.
    dependencies.onboarding.window.activationPolicy = &activationPolicy_;
    dependencies.onboarding.window.reducedMotion = env.reducedMotionMonitor;
    dependencies.onboarding.window.webSite = webSite;
    // Configuring does not launch anything; `finishLaunching` is called separately.
    // `setSleepWakeMonitor` runs before it, so the observers it installs use this monitor.
    appDelegate_->configure(dependencies, env.historyCoordinator, env.makeAPIClient);
    appDelegate_->setSleepWakeMonitor(env.sleepWakeMonitor);
}

void QuillbyApp::buildServerServices()
{
    auto &env = environment_;
    // This one manager carries the server connection, the update feed and the feedback service.
    network_ = std::make_unique<QNetworkAccessManager>();
    // One registration at a time in the whole program: the heartbeat's and the feedback
    // service's providers share the identifier and the keyring item.
    registrationLock_ = std::make_shared<AsyncSerialQueue>();
    const KeychainItemStoreFactory itemStores =
        env.keychainItemStores ? env.keychainItemStores : KeychainItemStore::factory();
    AppServerConnection connection;
    connection.network = network_.get();
    // Captures by reference and is called only inside this function. Each call makes a new
    // provider with its own installation-ID provider and credential store, but all share
    // `registrationLock_`. It is called twice when a server address is set: once for the heartbeat
    // and once for feedback.
    const auto makeAuthProvider = [&] {
        AppServerAuthProvider::Dependencies auth;
        auth.connection = connection;
        auth.registrationURL = app_server::endpointURL(env.productServerURL, app_server::kRegisterPath);
        auth.installationIDProvider = std::make_shared<UserDefaultsInstallationIDProvider>(env.defaults);
        auth.credentialsStore = std::make_shared<KeychainAliveAuthCredentialsStore>(itemStores);
        auth.registrationLock = registrationLock_;
        auth.clock = env.clock;
        return std::make_shared<AppServerAuthProvider>(std::move(auth));
    };

    // An update checker is built only when the environment lacks one.
    if (!env.updateChecker) {
        UpdateChecker::Dependencies checker;
        checker.clock = env.clock;
        checker.sleeper = env.sleeper;
        checker.shortVersion = env.applicationVersion;
        // With an empty feed URL, no appcast controller is made and the checker gets no
        // `sparkleController`.
        if (!env.updateFeedURL.isEmpty()) {
            AppcastUpdateController::Dependencies updates;
            updates.network = network_.get();
            updates.feedURL = QUrl(env.updateFeedURL);
            updates.currentVersion = env.applicationVersion;
            updates.defaults = env.defaults;
            updates.clock = env.clock;
            updates.sleeper = env.sleeper;
            updates.presentUserCheckResult = [](const UpdateCheckOutcome &outcome) { showUpdateCheckResult(outcome); };
            updates.presentFailedDownload = [](const AppcastItem &item, const UpdateFailure &failure) {
                showUpdateFailed(item, failure);
            };
            updates.presentListsNotRefreshed = [](const AppcastItem &item, const UpdateFailure &failure) {
                showListsNotRefreshed(item, failure);
            };
            // The PackageKit fields are filled only when a package origin is configured.
            if (!env.updatePackageOrigin.isEmpty()) {
                // Installed through PackageKit from the Quillby repository, where the package
                // added its apt source.
                updates.packageName = QStringLiteral("quillby");
                updates.packageOrigin = env.updatePackageOrigin;
                updates.legacyDownloadFolder =
                    QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Quillby/updates");
                updates.packageKit = std::make_shared<PackageKitClient>();
                updates.executablePath = QCoreApplication::applicationFilePath();
                updates.relaunch = env.relaunch;
            }
            checker.sparkleController = std::make_unique<AppcastUpdateController>(std::move(updates));
        }
        // The heartbeat service exists only when a server address is set.
        if (!env.productServerURL.isEmpty()) {
            AlivePingService::Dependencies heartbeat;
            heartbeat.connection = connection;
            heartbeat.aliveURL = app_server::endpointURL(env.productServerURL, app_server::kAlivePath);
            heartbeat.authProvider = makeAuthProvider();
            heartbeat.scheduleStore = std::make_shared<UserDefaultsAlivePingScheduleStore>(env.defaults);
            heartbeat.clock = env.clock;
            heartbeat.sleeper = env.sleeper;
            heartbeat.randomUInt64 = &UpdateChecker::randomUInt64;
            heartbeat.systemLanguageProvider = &UpdateChecker::systemLanguage;
            checker.alivePingService = std::make_shared<AlivePingService>(std::move(heartbeat));
        }
        ownedUpdateChecker_ = std::make_unique<UpdateChecker>(std::move(checker));
        // An install of our package through PackageKit takes about 20 s: it starts at system
        // sleep only where logind lets the sleep wait that long.
        ownedUpdateChecker_->setSleepDelay(std::make_shared<LogindSleepDelay>(), std::chrono::seconds(30));
        // From here on, `env.updateChecker` points at the owned checker.
        env.updateChecker = ownedUpdateChecker_.get();
    }

    FeedbackSubmissionService::Dependencies feedback;
    feedback.connection = connection;
    // An empty server address leaves the feedback URL empty. Otherwise the feedback path is
    // appended directly to the address.
    feedback.feedbackURL = env.productServerURL.isEmpty() ? QString() : env.productServerURL + app_server::kFeedbackPath;
    feedback.authProvider = makeAuthProvider();
    feedback.appVersion = env.applicationVersion;
    feedbackService_ = std::make_shared<FeedbackSubmissionService>(std::move(feedback));
}

QuillbyApp::~QuillbyApp()
{
    // The delegate's tasks go first, then the poller, then what the poller writes into.
    appDelegate_.reset();
    pollingCoordinator_.reset();
    insightsLauncher_.reset();
    settingsLauncher_.reset();
    statusBarViewModel_.reset();
    feedbackWindowController_.reset();
    feedbackPromptController_.reset();
    // The update checker goes last: the view model, the Settings adapter and the delegate all hold
    // pointers to it.
    ownedUpdateChecker_.reset();
}

} // namespace quillby
