// State, construction, teardown and the account-editing side effects of the settings model.

#include "settings/SettingsViewModel.h"
#include "core/async/RunDetached.h"

#include "core/ConfigurationManager.h"
#include "core/async/EventLoopTurn.h"
#include "core/async/AsyncEvent.h"
#include "polling/GlucoseAlertNotificationDelivering.h"
#include "providers/GlucoseProviderDescription.h"
#include "settings/LoginItemSettingsService.h"
#include "settings/SettingsCoordinating.h"
#include "settings/SettingsViewModelSupport.h"
#include "settings/UpdateChecking.h"

#include <QCoreApplication>

namespace quillby {

SettingsViewModel::SettingsViewModel(ConfigurationManager &configManager,
                                     std::shared_ptr<SettingsCoordinating> coordinator,
                                     std::shared_ptr<UpdateChecking> updateChecker,
                                     std::shared_ptr<LoginItemSettingsService> loginItemService,
                                     std::shared_ptr<GlucoseAlertNotificationDelivering> alertNotificationDelivery,
                                     Options options, QObject *parent)
    : QObject(parent)
    , configManager_(configManager)
    , coordinator_(std::move(coordinator))
    , updateChecker_(std::move(updateChecker))
    , loginItemService_(std::move(loginItemService))
    , alertNotificationDelivery_(std::move(alertNotificationDelivery))
    , sleeper_(std::move(options.sleeper))
    , clock_(std::move(options.clock))
    , calendar_(options.calendar ? std::move(*options.calendar) : LocalCalendar::current())
{
    // Both sleeper and clock must be supplied in Options. Q_ASSERT checks this only in debug
    // builds.
    Q_ASSERT(sleeper_ && clock_);
    measurementUnit_ = configManager_.measurementUnit();
    // The last unit symbol starts equal to the stored unit.
    lastMeasurementUnitSymbol_ = measurementUnit_;
    if (updateChecker_) {
        // Without an update checker, automatic installation stays false.
        automaticallyInstallUpdates_ = updateChecker_->automaticallyDownloadsUpdates();
    }
    refreshUpdateStatus();

    // The three start-up tasks hold the model weakly.
    refreshStartAtLogin();
    // The task holds a QPointer, so if the model is destroyed before the task resumes, the pointer
    // reads null.
    runDetached(runPermissionRefresh(QPointer<SettingsViewModel>(this)));
    // The connection is kept so that the destructor can cut it before teardown. Later
    // configurations go straight into apply().
    configurationObservation_ =
        connect(&configManager_, &ConfigurationManager::configurationChanged, this,
                [this](const std::optional<AppConfiguration> &configuration) { apply(configuration); });
    // Connecting first means that no configuration published after construction is missed. The
    // current one is applied a turn later by observeFirstConfiguration.
    runDetached(observeFirstConfiguration(QPointer<SettingsViewModel>(this)));

    // Set directly without a signal, because no view can be connected to this model yet.
    isConfigurationValid_ = storedAccountIsComplete();

    // Skipped when the options turn it off or when no application object exists. With `this` as
    // context, the connection ends with the model.
    if (options.flushOnQuit && QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                [this] { flushPendingAppSettings(); });
    }
}

SettingsViewModel::~SettingsViewModel()
{
    // Views may still be connected while the window goes; they learn nothing more.
    blockSignals(true);
    // Stopping a source only requests a stop; each task sees it through its stop token.
    if (saveDebounceTask_) {
        saveDebounceTask_->request_stop();
    }
    if (currentAuthTask_) {
        currentAuthTask_->request_stop();
    }
    // Cut here so that no configuration is applied to a model being torn down.
    disconnect(configurationObservation_);
    if (loginItemSyncTask_) {
        loginItemSyncTask_->request_stop();
    }
    startPendingWriteOnRelease();
}

QCoro::Task<void> SettingsViewModel::observeFirstConfiguration(QPointer<SettingsViewModel> self)
{
    // The current value first, as the published stream gives it; later values come from the
    // configurationChanged connection.
    co_await nextEventLoopTurn();
    // The pointer is checked after the await, because the model may have been destroyed during the
    // event-loop turn.
    if (self) {
        self->apply(self->configManager_.configuration());
    }
}

bool SettingsViewModel::storedAccountIsComplete() const
{
    const auto &configuration = configManager_.configuration();
    // Returns false when there is no configuration at all.
    return configuration && configuration->account.isComplete();
}

std::string SettingsViewModel::storedUsername() const
{
    const auto &configuration = configManager_.configuration();
    return configuration ? configuration->account.username : std::string();
}

// --- Account being edited ---

void SettingsViewModel::setProvider(GlucoseProvider provider)
{
    // Choosing the same provider again returns here and clears nothing.
    if (!assign(provider_, provider, &SettingsViewModel::providerChanged)) {
        return;
    }
    // The current sign-in no longer matches the edited account. The fields are then cleared and
    // the region reset to the new provider's default.
    invalidateAuthentication();
    assign(username_, std::string(), &SettingsViewModel::usernameChanged);
    assign(password_, std::string(), &SettingsViewModel::passwordChanged);
    assign(region_, describeProvider(provider).defaultRegion,
           &SettingsViewModel::regionChanged);
    setPatientName(std::nullopt);
    setStatusCategory(StatusMessageCategory::none());
}

void SettingsViewModel::setUsername(const std::string &username)
{
    // Only a real change invalidates authentication; typing the same value again keeps it.
    if (assign(username_, username, &SettingsViewModel::usernameChanged)) {
        invalidateAuthentication();
    }
}

void SettingsViewModel::setPassword(const std::string &password)
{
    if (assign(password_, password, &SettingsViewModel::passwordChanged)) {
        invalidateAuthentication();
    }
}

void SettingsViewModel::setRegion(const std::string &region)
{
    if (assign(region_, region, &SettingsViewModel::regionChanged)) {
        invalidateAuthentication();
    }
}

void SettingsViewModel::setLibreConnections(const std::vector<LibreConnection> &connections)
{
    // Unlike the credential setters, the person list and the chosen person do not invalidate
    // authentication.
    assign(libreConnections_, connections, &SettingsViewModel::libreConnectionsChanged);
}

void SettingsViewModel::setSelectedPatientID(const std::string &patientID)
{
    assign(selectedPatientID_, patientID, &SettingsViewModel::selectedPatientIDChanged);
}

void SettingsViewModel::setPatientName(const std::optional<std::string> &name)
{
    assign(patientName_, name, &SettingsViewModel::patientNameChanged);
}

void SettingsViewModel::renewAuthenticationAttempt()
{
    // Each call makes a new identifier, so the signal always fires. A result tagged with an older
    // attempt can then be told apart in finishAuthentication.
    authenticationAttempt_ = QUuid::createUuid();
    emit authenticationAttemptChanged();
}

// --- Status ---

void SettingsViewModel::setIsLoading(bool loading)
{
    assign(isLoading_, loading, &SettingsViewModel::isLoadingChanged);
}

void SettingsViewModel::setIsShowingTerms(bool showing)
{
    assign(isShowingTerms_, showing, &SettingsViewModel::isShowingTermsChanged);
}

void SettingsViewModel::setStatusCategory(const StatusMessageCategory &category)
{
    assign(statusCategory_, category, &SettingsViewModel::statusCategoryChanged);
    // The message is derived from the category. Each assign emits only when its own value changed.
    assign(statusMessage_, statusText(category), &SettingsViewModel::statusMessageChanged);
}

void SettingsViewModel::setIsConfigurationValid(bool valid)
{
    assign(isConfigurationValid_, valid, &SettingsViewModel::isConfigurationValidChanged);
}

bool SettingsViewModel::canSignIn() const
{
    // An empty or all-blank user name, an empty password, a running operation, an open terms sheet
    // or an already valid configuration all refuse. For example, a user name of "   " trims to
    // empty.
    if (trimmedWhitespace(username_).empty() || password_.empty() || isLoading_ || isShowingTerms_ ||
        isConfigurationValid_) {
        return false;
    }
    // With no person list, the credentials are enough. Otherwise the selected ID must match a
    // listed connection. For example, IDs "a" and "b" with "" selected refuse.
    if (libreConnections_.empty()) {
        return true;
    }
    for (const LibreConnection &connection : libreConnections_) {
        if (connection.id == selectedPatientID_) {
            return true;
        }
    }
    return false;
}

// --- App settings ---

void SettingsViewModel::setMeasurementUnit(const std::string &unit)
{
    // The app-setting setters only store a value and signal. Counting the edit and saving go
    // through editAppSetting() or recordAppSettingsEdit().
    assign(measurementUnit_, unit, &SettingsViewModel::measurementUnitChanged);
}
void SettingsViewModel::setLowGlucoseThreshold(double mgdL)
{
    assign(lowGlucoseThreshold_, mgdL, &SettingsViewModel::lowGlucoseThresholdChanged);
}
void SettingsViewModel::setHighGlucoseThreshold(double mgdL)
{
    assign(highGlucoseThreshold_, mgdL, &SettingsViewModel::highGlucoseThresholdChanged);
}
void SettingsViewModel::setGraphTimeWindowHours(int hours)
{
    assign(graphTimeWindowHours_, hours, &SettingsViewModel::graphTimeWindowHoursChanged);
}
void SettingsViewModel::setAlertsEnabled(bool enabled)
{
    assign(alertsEnabled_, enabled, &SettingsViewModel::alertsEnabledChanged);
}
void SettingsViewModel::setAlertOnLowThreshold(bool enabled)
{
    assign(alertOnLowThreshold_, enabled, &SettingsViewModel::alertOnLowThresholdChanged);
}
void SettingsViewModel::setAlertOnHighThreshold(bool enabled)
{
    assign(alertOnHighThreshold_, enabled, &SettingsViewModel::alertOnHighThresholdChanged);
}
void SettingsViewModel::setAlertOnRapidFall(bool enabled)
{
    assign(alertOnRapidFall_, enabled, &SettingsViewModel::alertOnRapidFallChanged);
}
void SettingsViewModel::setAlertOnRapidRise(bool enabled)
{
    assign(alertOnRapidRise_, enabled, &SettingsViewModel::alertOnRapidRiseChanged);
}
void SettingsViewModel::setQuietHoursEnabled(bool enabled)
{
    assign(quietHoursEnabled_, enabled, &SettingsViewModel::quietHoursEnabledChanged);
}
void SettingsViewModel::setQuietHoursStartMinutes(int minutes)
{
    assign(quietHoursStartMinutes_, minutes, &SettingsViewModel::quietHoursStartMinutesChanged);
}
void SettingsViewModel::setQuietHoursEndMinutes(int minutes)
{
    assign(quietHoursEndMinutes_, minutes, &SettingsViewModel::quietHoursEndMinutesChanged);
}
void SettingsViewModel::setAllowLowAlertsDuringQuietHours(bool allowed)
{
    assign(allowLowAlertsDuringQuietHours_, allowed, &SettingsViewModel::allowLowAlertsDuringQuietHoursChanged);
}
void SettingsViewModel::setLowAlertRepeatMinutes(int minutes)
{
    assign(lowAlertRepeatMinutes_, minutes, &SettingsViewModel::lowAlertRepeatMinutesChanged);
}
void SettingsViewModel::setSnoozeLowAlerts(bool enabled)
{
    assign(snoozeLowAlerts_, enabled, &SettingsViewModel::snoozeLowAlertsChanged);
}
void SettingsViewModel::setSnoozeHighAlerts(bool enabled)
{
    assign(snoozeHighAlerts_, enabled, &SettingsViewModel::snoozeHighAlertsChanged);
}
void SettingsViewModel::setSnoozeRapidChangeAlerts(bool enabled)
{
    assign(snoozeRapidChangeAlerts_, enabled, &SettingsViewModel::snoozeRapidChangeAlertsChanged);
}

// --- Save bookkeeping ---

void SettingsViewModel::setAppSettingsRevision(int revision)
{
    assign(appSettingsRevision_, revision, &SettingsViewModel::appSettingsRevisionChanged);
}

void SettingsViewModel::setSavedAppSettingsRevision(int revision)
{
    // Has no change signal; only the stored number moves.
    savedAppSettingsRevision_ = revision;
}

void SettingsViewModel::setAppSettingsNeedReload(bool needReload)
{
    assign(appSettingsNeedReload_, needReload, &SettingsViewModel::appSettingsNeedReloadChanged);
}

void SettingsViewModel::setLastMeasurementUnitSymbol(const std::string &unit)
{
    lastMeasurementUnitSymbol_ = unit;
}

// --- Loading ---

QCoro::Task<void> SettingsViewModel::loadConfiguration()
{
    QPointer<SettingsViewModel> self(this);
    // Loads only when there is no configuration yet or the last load failed. Otherwise the current
    // configuration is applied at once.
    if (!configManager_.configuration() || configManager_.configurationLoadFailed()) {
        co_await configManager_.loadConfiguration();
        // The model may be gone after the await; return without touching members.
        if (!self) {
            co_return;
        }
    }
    // apply() takes an optional, so an absent configuration after a failed load is passed on as
    // none.
    self->apply(self->configManager_.configuration());
}

} // namespace quillby
