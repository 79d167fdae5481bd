/*
 * Holds what the status item presents: title, colour style, empty-state icon, error and staleness
 * warning, reading history, retry and snooze times, and clock note. It pushes these to a
 * StatusItemControlling controller created lazily through the factory. present() works out the
 * reading's age and freshness, sets title and style, and schedules a coroutine that presents the
 * reading again when its freshness can next change. A generation UUID together with a stop token
 * discards outdated checks. menuState() snapshots the state for StatusBarMenuModel, and
 * performMenuAction() routes chosen entries to the hook callbacks or the update checker. Public
 * methods assert they run on the main thread.
 */
#include "menubar/StatusBarViewModel.h"
#include "core/async/RunDetached.h"

#include "core/GlucoseThresholdSetting.h"
#include "core/async/EventLoopTurn.h"
#include "menubar/MainThread.h"
#include "menubar/StatusBarController.h"

#include <QGuiApplication>
#include <QPalette>

#include <cmath>

namespace quillby {

// With no factory given, a StatusBarController is used. The status item is set up only once
// onboarding is complete. Update signals arrive queued.
StatusBarViewModel::StatusBarViewModel(ConfigurationManager &configurationManager,
                                       UpdateAvailabilityProviding &updateChecker, std::shared_ptr<Clock> clock,
                                       std::shared_ptr<Sleeper> sleeper, ControllerFactory makeController,
                                       QObject *parent)
    : QObject(parent),
      configurationManager_(configurationManager),
      updateChecker_(updateChecker),
      clock_(std::move(clock)),
      sleeper_(std::move(sleeper)),
      makeController_(std::move(makeController))
{
    requireMainThread("StatusBarViewModel");
    if (!makeController_) {
        makeController_ = [](StatusBarViewModel &model) -> std::unique_ptr<StatusItemControlling> {
            return std::make_unique<StatusBarController>(model);
        };
    }
    if (configurationManager_.hasCompletedOnboarding() && !controller().hasStatusItem()) {
        controller().setUp();
    }
    // Every change of update availability, and the current value once at subscription, reach
    // the badge and the menu on a later turn of the loop, after the change has taken effect.
    auto onAvailability = [this] {
        updateIndicatorState();
        rebuildMenu();
    };
    connect(&updateChecker_, &UpdateAvailabilityProviding::updateAvailabilityChanged, this, onAvailability,
            Qt::QueuedConnection);
    connect(&updateChecker_, &UpdateAvailabilityProviding::updateInstallFailureChanged, this, onAvailability,
            Qt::QueuedConnection);
    // Queues one delivery of the current update state, the same way later changes arrive.
    QMetaObject::invokeMethod(this, onAvailability, Qt::QueuedConnection);
}

// Stops a sleeping freshness check first. A check that wakes later also finds its QPointer cleared
// once the model is gone.
StatusBarViewModel::~StatusBarViewModel()
{
    cancelFreshnessCheck();
    // The controller refers back to this model; it goes first.
    controller_.reset();
}

// Low and high readings use fixed red and orange. Normal uses the application palette's window
// text colour.
QColor StatusBarViewModel::titleColor() const
{
    switch (titleStyle_) {
    case StatusStyle::low:
        return QColor(255, 59, 48);
    case StatusStyle::high:
        return QColor(255, 149, 0);
    case StatusStyle::normal:
        break;
    }
    return QGuiApplication::palette().color(QPalette::WindowText);
}

// Created on first use. It receives the stored reduce-motion choice, so a late-made controller
// still follows earlier setReduceMotion calls.
StatusItemControlling &StatusBarViewModel::controller()
{
    if (!controller_) {
        controller_ = makeController_(*this);
        controller_->setReduceMotion(reduceMotion_);
    }
    return *controller_;
}

// Stored even without a controller, and applied when controller() creates one.
void StatusBarViewModel::setReduceMotion(bool reduce)
{
    requireMainThread("StatusBarViewModel::setReduceMotion");
    reduceMotion_ = reduce;
    if (controller_) {
        controller_->setReduceMotion(reduce);
    }
}

GlucoseUnits StatusBarViewModel::displayUnit() const
{
    return units::fromMeasurementUnit(configurationManager_.appSettings().measurementUnit);
}

// Falls back to the default low and high thresholds while no configuration is loaded.
std::pair<double, double> StatusBarViewModel::thresholds() const
{
    const auto &configuration = configurationManager_.configuration();
    if (!configuration) {
        return {GlucoseThresholds::low.defaultValue, GlucoseThresholds::high.defaultValue};
    }
    return {configuration->app.lowGlucoseThreshold, configuration->app.highGlucoseThreshold};
}

// Never creates the controller, and does nothing until the controller has a menu.
void StatusBarViewModel::rebuildMenu()
{
    if (controller_ && controller_->hasMenu()) {
        controller_->rebuildMenu();
    }
}

void StatusBarViewModel::rebuildMenuIfBuilt()
{
    requireMainThread("StatusBarViewModel::rebuildMenuIfBuilt");
    rebuildMenu();
}

// Clearing the error through setError also drops the retry time and refreshes the indicator. The
// reading already presented, or else the newest in history, is then presented again. With neither,
// the waiting icon is shown.
void StatusBarViewModel::setActivity(std::optional<StatusBarActivity> activity, Date now)
{
    requireMainThread("StatusBarViewModel::setActivity");
    activity_ = activity;
    setError(std::nullopt);
    std::optional<GlucoseReading> reading = presentedReading_;
    if (!reading && !glucoseHistory_.empty()) {
        reading = glucoseHistory_.back();
    }
    if (reading) {
        present(*reading, now);
    } else {
        showEmptyState(StatusBarIconState::waiting);
        rebuildMenu();
    }
    emit stateChanged();
}

// Setting an error clears any activity. If no reading has been presented yet, the attention icon
// or the newest reading is shown. Clearing the error also drops the retry time.
void StatusBarViewModel::setError(std::optional<ErrorInfo> error)
{
    requireMainThread("StatusBarViewModel::setError");
    currentError_ = std::move(error);
    hasWarning_ = currentError_.has_value() || freshnessWarning_.has_value();
    if (!currentError_) {
        nextRetryAt_.reset();
    } else {
        activity_.reset();
        if (!presentedReading_) {
            if (glucoseHistory_.empty()) {
                showEmptyState(StatusBarIconState::attention);
            } else {
                present(glucoseHistory_.back(), clock_->now());
            }
        }
    }
    updateIndicatorState();
    rebuildMenu();
    emit stateChanged();
}

void StatusBarViewModel::present(const GlucoseReading &reading, Date now)
{
    requireMainThread("StatusBarViewModel::present");
    presentedReading_ = reading;
    // Arrival is recorded on the monotonic clock only the first time a reading date is presented.
    // Later presentations of the same reading measure its age from that arrival.
    if (!presentedArrival_ || presentedArrival_->first != reading.date) {
        presentedArrival_ = std::make_pair(reading.date, clock_->monotonicNow());
    }
    now = judgingTime(reading.date, now);
    const QString value = valueText(displayUnit(), reading.mgdL);
    const double age = readingAge(reading.date, now);
    const Freshness freshness = freshnessForAge(age);

    statusTitle_ = quillby::statusTitle(reading, displayUnit(), now);
    // Cleared before applyAppearance, which forces the normal style while an empty-state icon is
    // set.
    iconState_.reset();
    StatusItemControlling &item = controller();

    // Any freshness other than fresh, unavailable included, sets a staleness warning and the
    // normal style, and speaks the stale text.
    if (freshness == Freshness::fresh) {
        freshnessWarning_.reset();
        applyAppearance(QString::fromStdString(reading.trendString), reading.mgdL);
    } else {
        const QString ageWords = relativeAgeText(age);
        freshnessWarning_ = staleReadingWarning(age);
        titleStyle_ = StatusStyle::normal;
        if (item.hasStatusItem()) {
            item.setAccessibilityValue(statusAccessibilityText(QStringLiteral("Stale glucose reading. Last known value ")
                                                                   + value + QStringLiteral(", received ") + ageWords
                                                                   + QStringLiteral(" ago."),
                                                               now));
        }
    }
    // The style is decided before the title reaches the icon, which draws title and colour together.
    item.updateTitle(statusTitle_);
    // Recomputed here because the branch above may have set or cleared the freshness warning.
    hasWarning_ = currentError_.has_value() || freshnessWarning_.has_value();
    updateIndicatorState();
    rebuildMenu();
    scheduleFreshnessCheck(reading, freshness, now);
    emit stateChanged();
}

// For example, a reading dated 1000 that arrived at monotonic 50, with monotonic now 350, is
// judged at max(now, 1300). A wall clock set back cannot make it look younger. A non-finite
// elapsed time falls back to now.
Date StatusBarViewModel::judgingTime(Date readingDate, Date now) const
{
    if (!presentedArrival_ || presentedArrival_->first != readingDate) {
        return now;
    }
    const double sinceArrival = clock_->monotonicNow() - presentedArrival_->second;
    return std::isfinite(sinceArrival) ? std::max(now, readingDate + sinceArrival) : now;
}

// Style comes from trend, value and the low and high thresholds, unless an empty-state icon is
// showing.
void StatusBarViewModel::applyAppearance(const QString &trend, double value)
{
    const auto [low, high] = thresholds();
    titleStyle_ = iconState_ ? StatusStyle::normal : decideStatusAppearance(trend, value, low, high);
}

// Clears any activity and turns a waiting icon into the attention icon, then refreshes the spoken
// value and the menu.
void StatusBarViewModel::refreshStatusItem()
{
    requireMainThread("StatusBarViewModel::refreshStatusItem");
    activity_.reset();
    if (iconState_ == StatusBarIconState::waiting) {
        showEmptyState(StatusBarIconState::attention);
    }
    controller().setAccessibilityValue(statusAccessibilityText(statusTitle_, clock_->now()));
    rebuildMenu();
    emit stateChanged();
}

// A non-empty list is stored but not presented here. Only an empty list clears the presented
// reading, the staleness warning and its pending check.
void StatusBarViewModel::updateGlucoseHistory(GlucoseReadings readings)
{
    requireMainThread("StatusBarViewModel::updateGlucoseHistory");
    // The list is moved in and shared from here on by the menu, the graph and the spoken status.
    glucoseHistory_ = SharedGlucoseReadings(std::move(readings));
    if (glucoseHistory_.empty()) {
        presentedReading_.reset();
        cancelFreshnessCheck();
        // A new generation also discards a check that has already woken but not yet run.
        freshnessGeneration_ = QUuid::createUuid();
        freshnessWarning_.reset();
        hasWarning_ = currentError_.has_value();
        updateIndicatorState();
    }
    controller().refreshGraph();
    // The menu's reading line shows the newest reading of this list.
    rebuildMenu();
    emit stateChanged();
}

// Only stores the time and signals the change. The menu is not rebuilt here.
void StatusBarViewModel::setNextRetryAt(std::optional<Date> date)
{
    requireMainThread("StatusBarViewModel::setNextRetryAt");
    nextRetryAt_ = date;
    emit stateChanged();
}

void StatusBarViewModel::setAlertsSnoozedUntil(std::optional<Date> date)
{
    requireMainThread("StatusBarViewModel::setAlertsSnoozedUntil");
    alertsSnoozedUntil_ = date;
    emit stateChanged();
}

// An unchanged note returns early, with no rebuild and no signal.
void StatusBarViewModel::setClockNote(std::optional<std::string> note)
{
    requireMainThread("StatusBarViewModel::setClockNote");
    if (note == clockNote_) {
        return;
    }
    clockNote_ = std::move(note);
    if (controller_ && controller_->hasStatusItem()) {
        controller_->setAccessibilityValue(statusAccessibilityText(statusTitle_, clock_->now()));
    }
    rebuildMenu();
    emit stateChanged();
}

// An empty title together with the icon state is what the controller shows when there is no
// reading to present.
void StatusBarViewModel::showEmptyState(StatusBarIconState state)
{
    requireMainThread("StatusBarViewModel::showEmptyState");
    statusTitle_.clear();
    iconState_ = state;
    titleStyle_ = StatusStyle::normal;
    controller().updateTitle(statusTitle_);
    updateIndicatorState();
    emit stateChanged();
}

// A warning takes priority over an available update. Either one takes priority over no indicator.
void StatusBarViewModel::updateIndicatorState()
{
    if (hasWarning_) {
        indicatorState_ = StatusIndicator::warning;
    } else if (updateChecker_.isUpdateAvailable()) {
        indicatorState_ = StatusIndicator::updateAvailable;
    } else {
        indicatorState_ = StatusIndicator::none;
    }
    controller().updateIndicator();
}

// Any earlier check is stopped and a new generation taken, even when no new check follows. Fresh
// readings are checked again when they reach kFreshReadingSeconds of age, stale ones at
// kStaleReadingSeconds. A deadline already past gives a delay of 0.
void StatusBarViewModel::scheduleFreshnessCheck(const GlucoseReading &reading, Freshness freshness, Date now)
{
    cancelFreshnessCheck();
    const QUuid generation = QUuid::createUuid();
    freshnessGeneration_ = generation;
    if (freshness == Freshness::unavailable) {
        return;
    }
    const double deadline = reading.date + (freshness == Freshness::fresh ? kFreshReadingSeconds : kStaleReadingSeconds);
    if (!std::isfinite(deadline - now)) {
        return;   // a reading without a usable date never turns stale on its own
    }
    const double delay = std::max(0.0, deadline - now);
    // The source is kept so cancelFreshnessCheck can stop this sleep.
    std::stop_source stop;
    freshnessStop_ = stop;
    runDetached(runFreshnessCheck(QPointer<StatusBarViewModel>(this), generation, delay, reading, sleeper_, stop.get_token()));
}

void StatusBarViewModel::cancelFreshnessCheck()
{
    if (freshnessStop_) {
        freshnessStop_->request_stop();
        freshnessStop_.reset();
    }
}

// Arguments are taken by value because the coroutine outlives its caller. The QPointer reports
// whether the model still exists after the waits.
QCoro::Task<void> StatusBarViewModel::runFreshnessCheck(QPointer<StatusBarViewModel> self, QUuid generation,
                                                        double delay, GlucoseReading reading,
                                                        std::shared_ptr<Sleeper> sleeper, std::stop_token stop)
{
    co_await sleeper->sleep(delay, stop);
    // Present on a turn of the event loop of its own, even when the sleep returned at once,
    // so a check can never run inside the presentation that scheduled it.
    co_await nextEventLoopTurn();
    if (stop.stop_requested() || !self || self->freshnessGeneration_ != generation) {
        co_return;
    }
    // Cleared first, so the present call below, which schedules the next check, does not stop this
    // finished check's source.
    self->freshnessStop_.reset();
    self->present(reading, self->clock_->now());
}

void StatusBarViewModel::wallClockDidChange()
{
    requireMainThread("StatusBarViewModel::wallClockDidChange");
    if (presentedReading_) {
        // Copied because present() overwrites presentedReading_, which a reference would point
        // into.
        const GlucoseReading reading = *presentedReading_;
        present(reading, clock_->now());
    } else {
        rebuildMenu();   // times shown in the menu are read on the clock as set now
    }
}

void StatusBarViewModel::appSettingsDidUpdate()
{
    requireMainThread("StatusBarViewModel::appSettingsDidUpdate");
    runDetached(runSettingsUpdate(QPointer<StatusBarViewModel>(this)));
}

// The configuration is reloaded only when it is absent or its last load failed. Only after that
// wait can the model be gone, hence the check. The newest reading is then presented again under
// the current unit and thresholds.
QCoro::Task<void> StatusBarViewModel::runSettingsUpdate(QPointer<StatusBarViewModel> self)
{
    ConfigurationManager &manager = self->configurationManager_;
    if (!manager.configuration() || manager.configurationLoadFailed()) {
        co_await manager.loadConfiguration();
        if (!self) {
            co_return;
        }
    }
    self->controller().refreshGraph();
    if (!self->glucoseHistory_.empty()) {
        self->present(self->glucoseHistory_.back(), self->clock_->now());
    }
    self->rebuildMenu();
}

// Gathers the shown state into a StatusSpeechInput judged at the newest reading's time, and
// appends the clock note when one is set.
QString StatusBarViewModel::statusAccessibilityText(const QString &title, Date now) const
{
    StatusSpeechInput input;
    input.title = title;
    input.glucoseHistory = glucoseHistory_;
    input.activity = activity_;
    input.currentError = currentError_;
    input.isUpdateAvailable = updateChecker_.isUpdateAvailable();
    input.unit = displayUnit();
    std::tie(input.lowThreshold, input.highThreshold) = thresholds();
    QString text = quillby::statusAccessibilityText(input, newestReadingTime(now));
    if (clockNote_) {
        text += QLatin1Char(' ') + QString::fromStdString(*clockNote_);
    }
    return text;
}

// Without readings, the given now is used unchanged.
Date StatusBarViewModel::newestReadingTime(Date now) const
{
    return glucoseHistory_.empty() ? now : judgingTime(glucoseHistory_.back().date, now);
}

// Without a configuration, alerts count as enabled and all alert kinds as snoozed, following the
// struct defaults. The snooze label shows "Alerts" only when all three snooze settings are on.
StatusBarMenuState StatusBarViewModel::menuState() const
{
    StatusBarMenuState state;
    state.glucoseHistory = glucoseHistory_;
    state.newestReadingTime = newestReadingTime(clock_->now());
    state.unit = displayUnit();
    state.currentError = currentError_;
    state.freshnessWarning = freshnessWarning_;
    state.nextRetryAt = nextRetryAt_;
    state.alertsSnoozedUntil = alertsSnoozedUntil_;
    if (clockNote_) {
        state.clockNote = QString::fromStdString(*clockNote_);
    }
    state.isUpdateAvailable = updateChecker_.isUpdateAvailable();
    state.updateInstallFailure = updateChecker_.updateInstallFailure();
    if (const auto &configuration = configurationManager_.configuration()) {
        const AppSettings &settings = configuration->app;
        state.alertsEnabled = settings.alertsEnabled;
        state.allAlertKindsSnooze = settings.snoozeLowAlerts && settings.snoozeHighAlerts
            && settings.snoozeRapidChangeAlerts;
    }
    return state;
}

void StatusBarViewModel::performMenuAction(StatusBarMenuAction action)
{
    requireMainThread("StatusBarViewModel::performMenuAction");
    // Unset hooks are skipped, so an action without a handler does nothing.
    auto call = [](const std::function<void()> &hook) {
        if (hook) {
            hook();
        }
    };
    switch (action) {
    case StatusBarMenuAction::none:
        break;
    case StatusBarMenuAction::settings:
        call(settingsAction);
        break;
    case StatusBarMenuAction::insights:
        call(insightsAction);
        break;
    case StatusBarMenuAction::quit:
        call(quitAction);
        break;
    case StatusBarMenuAction::snooze30Minutes:
        if (snoozeAlertsAction) {
            // 1800 seconds is 30 minutes. Below, 7200 seconds is 2 hours, matching the entry
            // labels.
            snoozeAlertsAction(1800);
        }
        break;
    case StatusBarMenuAction::snooze2Hours:
        if (snoozeAlertsAction) {
            snoozeAlertsAction(7200);
        }
        break;
    case StatusBarMenuAction::resumeAlerts:
        call(clearSnoozeAlertsAction);
        break;
    case StatusBarMenuAction::downloadUpdate:
        // A pending update is installed if installPendingUpdate succeeds. Otherwise a new update
        // check starts.
        if (!updateChecker_.installPendingUpdate()) {
            updateChecker_.checkForUpdates();
        }
        break;
    }
}

// Presenting the newest reading again brings its age-based title, warning and menu up to date
// before the menu shows.
void StatusBarViewModel::prepareForMenuOpen()
{
    requireMainThread("StatusBarViewModel::prepareForMenuOpen");
    if (!glucoseHistory_.empty()) {
        present(glucoseHistory_.back(), clock_->now());
    }
}

} // namespace quillby
