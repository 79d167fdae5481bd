/*
 * Hosts the Insights content: a toolbar, an error banner and a stack of pages (loading,
 * calculating, history unavailable, collecting, empty period and the scrolling report), with a
 * page fade and a progress overlay. Signals from the history coordinator, configuration,
 * presentation and calculation state only schedule a rebuild. rebuildNow turns the current
 * snapshot, period, dates and time zone into a key, starts a new calculation when the key changes,
 * and then renders. Each calculation and refresh runs as a detached coroutine that holds QPointers
 * and a stop token. Starting a new calculation stops the old one, and the destructor stops the
 * clock tick and the snapshot refresh.
 */
#include "insights_window/InsightsView.h"
#include "core/async/RunDetached.h"

#include "core/ConfigurationManager.h"
#include "history/HistoryCoordinator.h"
#include "insights_window/HistoryEnableDisclosureView.h"
#include "insights_window/InsightsCollectingView.h"
#include "insights_window/InsightsCollectionProgressView.h"
#include "insights_window/InsightsExplanationView.h"
#include "insights_window/InsightsFormat.h"
#include "insights_window/InsightsMotion.h"
#include "insights_window/InsightsPageFade.h"
#include "insights_window/InsightsPresentation.h"
#include "insights_window/InsightsReportQuality.h"
#include "insights_window/InsightsReportView.h"
#include "insights_window/InsightsSurfaces.h"
#include "insights_window/InsightsTextSelection.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillby {

InsightsView::InsightsView(HistoryCoordinator *history, ConfigurationManager *configurationManager,
                           InsightsPresentation *presentation, std::function<void()> manageHistoryAction,
                           std::function<void(bool)> reportAvailabilityChanged,
                           std::function<void(std::optional<int>)> reportContentHeightChanged, Services services,
                           QWidget *parent)
    : QWidget(parent)
    , history_(history)
    , configurationManager_(configurationManager)
    , presentation_(presentation)
    , manageHistoryAction_(std::move(manageHistoryAction))
    , reportAvailabilityChanged_(std::move(reportAvailabilityChanged))
    , reportContentHeightChanged_(std::move(reportContentHeightChanged))
    , services_(std::move(services))
    , tickDate_(services_.clock->now())
    , calculation_(std::make_unique<InsightsCalculationState>(services_.calculate))
{
    setObjectName(QStringLiteral("insightsView"));
    // The Insights window is light whatever the desktop's scheme; so is this view wherever it is put.
    useInsightsAppearance(this);
    buildLayout();

    // A plain change only re-renders, since the input key stays the same.
    const auto schedule = [this] { scheduleRebuild(); };
    // Moving the generation changes the input key, so the next rebuild makes a fresh calculation
    // input even when dates and period are unchanged.
    const auto snapshotMoved = [this] {
        ++snapshotGeneration_;
        scheduleRebuild();
    };
    if (history_) {
        connect(history_, &HistoryCoordinator::snapshotChanged, this, snapshotMoved);
        connect(history_, &HistoryCoordinator::selectedScopeChanged, this, snapshotMoved);
        connect(history_, &HistoryCoordinator::errorMessageChanged, this, schedule);
        connect(history_, &HistoryCoordinator::isBusyChanged, this, schedule);
    }
    if (configurationManager_) {
        connect(configurationManager_, &ConfigurationManager::configurationChanged, this, snapshotMoved);
    }
    if (presentation_) {
        connect(presentation_, &InsightsPresentation::referenceDateChanged, this, schedule);
    }
    // The calculation state's own changes also come back as a coalesced rebuild.
    connect(calculation_.get(), &InsightsCalculationState::resultChanged, this, schedule);
    connect(calculation_.get(), &InsightsCalculationState::publishedInputChanged, this, schedule);

    // The first rebuild runs at once, so the view shows a page before any signal arrives.
    rebuildNow();
    // The QPointer lets each coroutine notice that the view is gone, and the lifetime token ends
    // both loops when the destructor runs.
    runDetached(runTimeline(QPointer<InsightsView>(this), services_.sleeper, lifetimeStop_.get_token()));
    runDetached(runSnapshotRefresh(QPointer<InsightsView>(this), history_, services_.sleeper, lifetimeStop_.get_token()));
}

InsightsView::~InsightsView()
{
    // Both tokens are stopped here; the coroutines check them after every await and end without
    // touching the view.
    lifetimeStop_.request_stop();
    calculationStop_.request_stop();
}

// ---------------------------------------------------------------------------------------------
// Layout

void InsightsView::buildLayout()
{
    // A single column: toolbar, error banner, then the stack, which takes all the remaining
    // height.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    toolbar_ = buildToolbar();
    column->addWidget(toolbar_);
    errorBanner_ = buildErrorBanner();
    errorBanner_->installEventFilter(this);
    column->addWidget(errorBanner_);

    stack_ = new QStackedWidget(this);
    loadingPage_ = buildProgressPage(QStringLiteral("insightsLoading"), QStringLiteral("Loading history…"));
    calculatingPage_ = buildProgressPage(QStringLiteral("insightsCalculating"), QStringLiteral("Calculating insights…"));
    unavailablePage_ = buildCard(QStringLiteral("insightsHistoryUnavailable"), QStringLiteral("History unavailable"),
                                 QStringLiteral("Your saved history could not be read. You can try again or manage it "
                                                "in Insights settings."),
                                 nullptr);
    emptyPage_ = buildCard(QStringLiteral("insightsEmptyPeriod"), QStringLiteral("No readings in this period"), QString(),
                           &emptyMessage_);
    // The callbacks capture a QPointer, so a callback that fires after the view is destroyed does
    // nothing.
    const QPointer<InsightsView> self(this);
    collectingView_ = new InsightsCollectingView(
        [self] {
            if (self) {
                self->showEnableNotice();
            }
        },
        [self] {
            if (self && self->manageHistoryAction_) {
                self->manageHistoryAction_();
            }
        },
        [self] {
            if (self) {
                self->retryHistoryLoad();
            }
        },
        stack_);
    reportScroll_ = new QScrollArea(stack_);
    reportScroll_->setObjectName(QStringLiteral("insightsReport"));
    reportScroll_->setWidgetResizable(true);
    reportScroll_->setFrameShape(QFrame::NoFrame);
    reportScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    reportScroll_->viewport()->setAutoFillBackground(false);
    // Reached with Tab for scrolling by keyboard; a click in the report (selecting its text)
    // leaves the keyboard focus where it was.
    reportScroll_->setFocusPolicy(Qt::TabFocus);
    reportScroll_->setAccessibleName(QStringLiteral("Insights report"));
    // The pages enter the stack in this order.
    for (QWidget *page : {loadingPage_, calculatingPage_, unavailablePage_, static_cast<QWidget *>(collectingView_),
                          emptyPage_, static_cast<QWidget *>(reportScroll_)}) {
        stack_->addWidget(page);
    }
    column->addWidget(stack_, 1);
    pageFade_ = new InsightsPageFade(this);
    // Over the content, outside the layout: placed by placeProgressOverlay.
    progressIndicator_ = new InsightsCollectionProgressView(presentation_->collectionStatus(), services_.sleeper, this);
}

// ---------------------------------------------------------------------------------------------
// Input and calculation

GlucoseUnits InsightsView::unit() const
{
    // Without a configuration manager, glucose is shown in mmol/L.
    return configurationManager_ ? units::fromMeasurementUnit(configurationManager_->measurementUnit()) : GlucoseUnits::mmolL;
}

bool InsightsView::isSignedIn() const
{
    // Signed in needs a loaded configuration whose account is complete.
    return configurationManager_ && configurationManager_->configuration() &&
           configurationManager_->configuration()->account.isComplete();
}

void InsightsView::selectPeriod(int days)
{
    const auto *snapshot = history_ ? currentHistorySnapshot(*history_) : nullptr;
    // With a snapshot, any period up to its retention is allowed; without one, only periods under
    // 91 days. With a retention of 30, a request for 90 is refused.
    const bool allowed = snapshot ? days <= snapshot->configuration.retentionDays : days < 91;
    if (allowed && days != selectedDays_) {
        selectedDays_ = days;
        rebuildNow();
    } else {
        // A refused or unchanged period redraws the picker from the snapshot, so it shows the
        // selection that stands.
        updatePeriodPicker(snapshot);
    }
}

bool InsightsView::needsUnlockRefresh() const
{
    const auto *snapshot = history_ ? currentHistorySnapshot(*history_) : nullptr;
    std::optional<InsightsHistorySnapshotIdentity> identity;
    if (snapshot) {
        // The identity is the account scope, the history epoch and whether there are any readings.
        identity = InsightsHistorySnapshotIdentity{snapshot->configuration.accountScope, snapshot->configuration.epoch,
                                                   !snapshot->readings.empty()};
    }
    const auto progress = calculation_->collectionProgress(identity);
    // A refresh is due once progress passes the readiness gates while the history is missing or
    // not yet marked unlocked.
    return progress && progress->meetsReadinessGates() && (!snapshot || !snapshot->configuration.insightsUnlocked());
}

void InsightsView::scheduleRebuild()
{
    // Many signals in one event-loop turn give one rebuild. rebuildNow clears the flag, so a
    // direct rebuild before the timer fires turns the timer's callback into a no-op.
    if (rebuildScheduled_) {
        return;
    }
    rebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        if (rebuildScheduled_) {
            rebuildNow();
        }
    });
}

void InsightsView::setReduceMotion(bool reduce)
{
    reduceMotion_ = reduce;
    collectingView_->setReduceMotion(reduce);
    progressIndicator_->setReduceMotion(reduce);
    if (reduce) {
        pageFade_->finish();
        if (reportView_) {
            reportView_->finishAnimations();
        }
    }
}

void InsightsView::rebuildNow()
{
    rebuildScheduled_ = false;
    rebuildInput();
    // Once the latest three days pass the gates, one refresh lets the store record the unlock.
    const bool needsRefresh = needsUnlockRefresh();
    // A refresh runs only when the need turns from false to true; staying true does not repeat it,
    // but falling back and rising again runs another.
    if (needsRefresh != lastNeedsUnlockRefresh_) {
        lastNeedsUnlockRefresh_ = needsRefresh;
        if (needsRefresh) {
            runDetached(runUnlockRefresh(history_));
        }
    }
    render();
}

void InsightsView::reactToSnapshot(const GlucoseHistorySnapshot *snapshot)
{
    // New saved readings move the period's end to the moment they arrive.
    ReadingsFingerprint fingerprint;
    // The fingerprint records presence, count, the first and last dates and the last value, so any
    // change among these counts as new readings.
    if (snapshot) {
        fingerprint.present = true;
        fingerprint.count = snapshot->readings.size();
        if (!snapshot->readings.empty()) {
            fingerprint.first = snapshot->readings.front().date;
            fingerprint.last = snapshot->readings.back().date;
            fingerprint.lastValue = snapshot->readings.back().mgdL;
        }
    }
    // The first call only stores the fingerprint; later differences move the reference date to
    // now.
    if (readingsFingerprint_ && *readingsFingerprint_ != fingerprint && presentation_) {
        presentation_->setReferenceDate(services_.clock->now());
    }
    readingsFingerprint_ = fingerprint;

    // A lower retention narrows the period with it.
    const std::optional<int> retention =
        snapshot ? std::optional<int>(snapshot->configuration.retentionDays) : std::nullopt;
    // The period is cut only when the retention changes and drops below it: going from 90 to 30
    // selects 30, while a higher retention never widens the period.
    if (retention != lastRetention_ && retention && *retention < selectedDays_) {
        selectedDays_ = *retention;
    }
    lastRetention_ = retention;
}

void InsightsView::rebuildInput()
{
    const auto *snapshot = history_ ? currentHistorySnapshot(*history_) : nullptr;
    reactToSnapshot(snapshot);

    const Date reference = presentation_ ? presentation_->referenceDate() : tickDate_;
    const LocalCalendar calendar = services_.calendar();
    // The key holds everything the input depends on: snapshot generation, reference date, tick
    // date, period length and time zone.
    const InputKey key{snapshotGeneration_, reference, tickDate_, selectedDays_, calendar.timeZoneIdentifier()};
    // With no earlier request, the first rebuild always starts a calculation.
    if (inputKey_ == key && request_) {
        return;   // nothing the input is made of has changed
    }
    inputKey_ = key;
    // The period ends at the later of the reference date and the latest tick.
    const Date end = std::max(reference, tickDate_);
    // A new key is a new input: the snapshot only signals when its content changed. The input
    // shares the snapshot's list of readings; nothing is copied on the way to the calculation.
    InsightsCalculationInput input;
    if (snapshot) {
        input.readings = snapshot->readings;
        input.collectionStartedAt = snapshot->configuration.collectionStartedAt;
        input.accountScope = snapshot->configuration.accountScope;
        input.historyEpoch = snapshot->configuration.epoch;
    }
    // The period reaches back selectedDays × 86400 seconds: 14 days gives 1,209,600 seconds before
    // the end.
    input.interval = DateInterval(end - selectedDays_ * 86400.0, end);
    input.calendar = calendar;
    input.fixedCadence = services_.fixedCadence;
    // Keeps just what summaryLookupInput needs to rebuild the lookup input later, without holding
    // the readings.
    request_ = Request{input.interval, input.collectionStartedAt, input.accountScope, input.historyEpoch,
                       !input.readings.empty()};
    startCalculation(std::move(input));
}

InsightsCalculationInput InsightsView::summaryLookupInput() const
{
    // What the calculation state needs to match its published report: the history identity and
    // whether the input holds readings (one stands for all of them).
    InsightsCalculationInput input;
    if (request_) {
        input.interval = request_->interval;
        input.collectionStartedAt = request_->collectionStartedAt;
        input.accountScope = request_->accountScope;
        input.historyEpoch = request_->historyEpoch;
        if (request_->hasReadings) {
            // A single default reading marks that readings exist; its values do not matter.
            input.readings = GlucoseReadings(1);
        }
    }
    return input;
}

void InsightsView::startCalculation(InsightsCalculationInput input)
{
    // The old run is stopped before a new source replaces it, so the old coroutine sees its own
    // token stopped and never schedules a rebuild.
    calculationStop_.request_stop();
    calculationStop_ = std::stop_source();
    runDetached(runCalculation(QPointer<InsightsView>(this), QPointer<InsightsCalculationState>(calculation_.get()),
                   std::move(input), calculationStop_.get_token()));
}

QCoro::Task<void> InsightsView::runCalculation(QPointer<InsightsView> self, QPointer<InsightsCalculationState> state,
                                               InsightsCalculationInput input, std::stop_token stop)
{
    // If the calculation state is already gone, there is nothing to update.
    if (!state) {
        co_return;
    }
    // The newest request alone publishes; a superseded one is dropped by the state.
    co_await state->update(std::move(input), {}, stop);
    // A run stopped while it awaited leaves rebuilding to the run that replaced it.
    if (self && !stop.stop_requested()) {
        self->scheduleRebuild();
    }
}

QCoro::Task<void> InsightsView::runTimeline(QPointer<InsightsView> self, std::shared_ptr<Sleeper> sleeper,
                                            std::stop_token stop)
{
    // Every kTimelineInterval the tick date moves to now and the view rebuilds at once, so a
    // period ending now keeps moving forward.
    while (!stop.stop_requested()) {
        co_await sleeper->sleep(kTimelineInterval, stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
        self->tickDate_ = self->services_.clock->now();
        self->rebuildNow();
    }
}

QCoro::Task<void> InsightsView::runSnapshotRefresh(QPointer<InsightsView> self, QPointer<HistoryCoordinator> history,
                                                   std::shared_ptr<Sleeper> sleeper, std::stop_token stop)
{
    // Only the first completed refresh ends the initial refreshing state; later rounds just move
    // the reference date.
    bool first = true;
    while (!stop.stop_requested()) {
        if (history) {
            co_await history->requestSnapshotRefresh();
        }
        if (!self || stop.stop_requested()) {
            co_return;
        }
        if (self->presentation_) {
            // Each refresh moves the period's end to the moment it completed.
            self->presentation_->setReferenceDate(self->services_.clock->now());
        }
        if (first) {
            first = false;
            self->isRefreshing_ = false;
            self->scheduleRebuild();
        }
        // Waits before the next refresh; a stop during the wait ends the loop.
        co_await sleeper->sleep(kSnapshotRefreshInterval, stop);
        if (!self || stop.stop_requested()) {
            co_return;
        }
    }
}

QCoro::Task<void> InsightsView::runRetry(QPointer<InsightsView> self, QPointer<HistoryCoordinator> history)
{
    if (history) {
        co_await history->requestSnapshotRefresh();
    }
    if (self) {
        // Ends the refreshing state that retryHistoryLoad set, and renders again.
        self->isRefreshing_ = false;
        self->scheduleRebuild();
    }
}

QCoro::Task<void> InsightsView::runUnlockRefresh(QPointer<HistoryCoordinator> history)
{
    // Only the refresh is awaited; this coroutine holds no view pointer and touches nothing on the
    // view.
    if (history) {
        co_await history->requestSnapshotRefresh();
    }
}

void InsightsView::retryHistoryLoad()
{
    if (presentation_) {
        presentation_->setReferenceDate(services_.clock->now());
    }
    // The refreshing state is rendered before the load starts, so the retry shows at once.
    isRefreshing_ = true;
    render();
    runDetached(runRetry(QPointer<InsightsView>(this), history_));
}

// ---------------------------------------------------------------------------------------------
// Sheets

void InsightsView::showExplanation()
{
    // Only one explanation sheet at a time: a second request raises the open one.
    if (explanation_) {
        explanation_->raise();
        return;
    }
    auto *sheet = new InsightsExplanationView(unit(), services_.webSite.privacyPolicy(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    explanation_ = sheet;
    sheet->open();
}

void InsightsView::showEnableNotice()
{
    // As with the explanation, a second request raises the open notice instead of opening another.
    if (enableNotice_) {
        enableNotice_->raise();
        return;
    }
    auto *sheet = new HistoryEnableDisclosureView(history_, isSignedIn(), services_.webSite.privacyPolicy(), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The button that opened the sheet goes once saving is on; the focus must not go with it.
    connect(sheet, &QDialog::accepted, this, [this] { focusAfterEnable_ = true; });
    enableNotice_ = sheet;
    sheet->open();
}

} // namespace quillby
