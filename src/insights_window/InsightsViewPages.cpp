// The pages of the Insights window (one per state), the history error banner, the choice of
// the page to show and the content height the window fits itself to.

#include "insights_window/InsightsView.h"

#include <QAbstractButton>
#include <QButtonGroup>

#include "history/HistoryCoordinator.h"
#include "platform/Announcer.h"
#include "insights_window/InsightsCollectingView.h"
#include "insights_window/InsightsCollectionProgressView.h"
#include "insights_window/InsightsExplanationView.h"
#include "insights_window/InsightsFormat.h"
#include "insights_window/InsightsMotion.h"
#include "insights_window/InsightsPageFade.h"
#include "insights_window/InsightsReportView.h"
#include "insights_window/InsightsSurfaces.h"
#include "widgets/AccessibilityMarks.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace quillby {

QWidget *InsightsView::buildErrorBanner()
{
    auto *banner = new QWidget(this);
    auto *column = new QVBoxLayout(banner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *rowWidget = new QWidget(banner);
    rowWidget->setObjectName(QStringLiteral("insightsHistoryError"));
    rowWidget->setAutoFillBackground(true);
    rowWidget->setBackgroundRole(QPalette::AlternateBase);
    auto *row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(8);
    auto *icon = new QLabel(rowWidget);
    icon->setPixmap(insightsSymbol(QStringLiteral("exclamationmark.triangle"), InsightsColors::orange()).pixmap(16, 16));
    hideFromAccessibility(icon);
    row->addWidget(icon, 0, Qt::AlignTop);
    errorText_ = plainLabel(QString(), rowWidget);
    errorText_->setObjectName(QStringLiteral("insightsHistoryErrorText"));
    errorText_->setWordWrap(true);
    row->addWidget(errorText_, 1, Qt::AlignTop);
    errorRetry_ = new QPushButton(QStringLiteral("Try again"), rowWidget);
    errorRetry_->setObjectName(QStringLiteral("insightsRetryButton"));
    connect(errorRetry_, &QPushButton::clicked, this, &InsightsView::retryHistoryLoad);
    row->addWidget(errorRetry_, 0, Qt::AlignTop);
    column->addWidget(rowWidget);
    column->addWidget(makeSeparator(Qt::Horizontal, banner));
    banner->hide();
    return banner;
}

QWidget *InsightsView::buildCard(const QString &objectName, const QString &title, const QString &description,
                                 QLabel **descriptionLabel)
{
    auto *page = new QWidget(this);
    page->setObjectName(objectName);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(48, 32, 48, 32);
    column->setSpacing(10);
    column->addStretch(1);
    auto *icon = new QLabel(page);
    icon->setPixmap(insightsSecondarySymbol(QStringLiteral("chart.bar.xaxis")).pixmap(40, 40));
    hideFromAccessibility(icon);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *heading = plainLabel(title, page);
    scaleFont(heading, 1.4, QFont::Bold);
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto *text = plainLabel(description, page);
    text->setObjectName(objectName + QStringLiteral("Description"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    text->setMaximumWidth(460);
    useSecondaryText(text);
    column->addWidget(text, 0, Qt::AlignHCenter);
    if (descriptionLabel) {
        *descriptionLabel = text;
    }
    auto *button = new QPushButton(QStringLiteral("Insights settings"), page);
    button->setObjectName(objectName + QStringLiteral("SettingsButton"));
    connect(button, &QPushButton::clicked, this, [this] {
        if (manageHistoryAction_) {
            manageHistoryAction_();
        }
    });
    column->addSpacing(6);
    column->addWidget(button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget *InsightsView::buildProgressPage(const QString &objectName, const QString &text)
{
    auto *page = new QWidget(this);
    page->setObjectName(objectName);
    auto *column = new QVBoxLayout(page);
    column->addStretch(1);
    auto *bar = new QProgressBar(page);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(160);
    column->addWidget(bar, 0, Qt::AlignHCenter);
    auto *label = plainLabel(text, page);
    useSecondaryText(label);
    column->addWidget(label, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

void InsightsView::showPage(QWidget *page)
{
    QWidget *current = stack_->currentWidget();
    if (page == current) {
        return;
    }
    // The collecting card and the report come and go with a fade; the other pages switch at once.
    const auto fades = [this](const QWidget *p) { return p == collectingView_ || p == reportScroll_; };
    const auto curve = InsightsMotion::forWidget(stack_, reduceMotion_, InsightsMotion::easeInOut());
    if (!curve || (!fades(current) && !fades(page))) {
        pageFade_->finish();
        stack_->setCurrentWidget(page);
        return;
    }
    QPixmap leaving;
    QRect leavingRect;
    double leavingOpacity = 1;
    if (current && fades(current)) {
        // As it is shown now: a page still fading in leaves from where it got to.
        if (pageFade_->isRunning() && pageFade_->arrivingPage() == current) {
            leavingOpacity = pageFade_->arrivingOpacity();
        }
        leaving = current->grab();
        leavingRect = QRect(current->mapTo(this, QPoint(0, 0)), current->size());
    }
    stack_->setCurrentWidget(page);
    pageFade_->start(leaving, leavingRect, leavingOpacity, fades(page) ? page : nullptr,
                     InsightsColors::windowBackground(palette()), curve);
}

void InsightsView::reportHeight(std::optional<int> height)
{
    if (heightReported_ && height == reportedHeight_) {
        return;
    }
    heightReported_ = true;
    reportedHeight_ = height;
    if (reportContentHeightChanged_) {
        reportContentHeightChanged_(height);
    }
}

void InsightsView::render()
{
    const auto *snapshot = history_ ? currentHistorySnapshot(*history_) : nullptr;
    const bool unlocked = snapshot && snapshot->configuration.insightsUnlocked();
    const bool saving = snapshot && snapshot->configuration.isEnabled;
    const bool hasSavedReadings = snapshot && !snapshot->readings.empty();
    const int retention = snapshot ? snapshot->configuration.retentionDays : 90;
    const bool busy = history_ && history_->isBusy();
    const std::optional<QString> errorMessage =
        history_ && history_->errorMessage() ? std::optional<QString>(QString::fromStdString(*history_->errorMessage()))
                                             : std::nullopt;
    std::optional<InsightsHistorySnapshotIdentity> identity;
    if (snapshot) {
        identity = InsightsHistorySnapshotIdentity{snapshot->configuration.accountScope, snapshot->configuration.epoch,
                                                   hasSavedReadings};
    }
    const auto progress = calculation_->collectionProgress(identity);
    const auto summary = request_ ? calculation_->summary(summaryLookupInput()) : std::nullopt;

    InsightsStateFacts facts;
    facts.hasSnapshot = snapshot != nullptr;
    facts.busy = busy;
    facts.refreshing = isRefreshing_;
    facts.hasProgress = progress.has_value();
    facts.unlocked = unlocked;
    facts.snapshotHasReadings = hasSavedReadings;
    if (summary) {
        facts.summaryReadingCount = summary->readingCount;
    }
    const InsightsViewState state = selectInsightsViewState(facts);

    // Unlock flag: availability for the window, and the explanation goes with the report.
    if (lastUnlocked_ != unlocked) {
        lastUnlocked_ = unlocked;
        if (!unlocked) {
            if (explanation_) {
                explanation_->close();
            }
            reportHeight(std::nullopt);
        }
        if (reportAvailabilityChanged_) {
            reportAvailabilityChanged_(unlocked);
        }
    }

    toolbar_->setVisible(unlocked);
    updatePeriodPicker(snapshot);
    InsightsCollectionProgressView::Input indicatorInput;
    indicatorInput.progress = progress;
    if (snapshot) {
        indicatorInput.accountScope = snapshot->configuration.accountScope;
        indicatorInput.historyEpoch = snapshot->configuration.epoch;
    }
    indicatorInput.hasUnlockedInsights = unlocked;
    // Seen, clicked and read only once the report is unlocked (and on screen before its input,
    // so the checkmark that the unlock brings fades in).
    progressIndicator_->setVisible(unlocked);
    progressIndicator_->setInput(indicatorInput, saving);

    const bool banner = showsInsightsErrorBanner(errorMessage.has_value(), unlocked, progress.has_value());
    errorBanner_->setVisible(banner);
    errorText_->setText(errorMessage.value_or(QString()));
    errorRetry_->setEnabled(!isRefreshing_ && !busy);

    switch (state) {
    case InsightsViewState::loading:
        showPage(loadingPage_);
        break;
    case InsightsViewState::historyUnavailable:
        showPage(unavailablePage_);
        break;
    case InsightsViewState::calculating:
        showPage(calculatingPage_);
        break;
    case InsightsViewState::collecting: {
        InsightsCollectingView::Model model;
        model.presentation = InsightsReadinessPresentation{progress, saving, hasSavedReadings};
        model.canEnableHistory = isSignedIn() && !busy && !isRefreshing_;
        model.errorMessage = errorMessage;
        model.isRetrying = isRefreshing_ || busy;
        collectingView_->setModel(model);
        showPage(collectingView_);
        break;
    }
    case InsightsViewState::emptyPeriod:
        emptyMessage_->setText(insightsEmptyPeriodMessage(snapshot != nullptr, saving, selectedDays_, retention));
        showPage(emptyPage_);
        break;
    case InsightsViewState::report:
        shownSavingOff_ = snapshot && !saving;
        renderReport(*summary, unit());
        showPage(reportScroll_);
        break;
    }

    // The content height: the report's full height plus the banner's, or none without a report.
    reportHeight(state == InsightsViewState::report ? std::optional<int>(contentHeight(banner)) : std::nullopt);

    placeProgressOverlay();
    focusAfterEnablingSaving(snapshot, state);
    // Opened on the card or the report, or come to it from a page that had nothing to focus
    // (loading, calculating): it takes the focus, so a screen reader reads it and Tab goes on
    // from there. The report starts at the period shown.
    if (QWidget *focus = window()->focusWidget(); !focus || !focus->isVisible()) {
        if (state == InsightsViewState::collecting) {
            collectingView_->takeFocus();
        } else if (QAbstractButton *period = periodButtons_->checkedButton();
                   state == InsightsViewState::report && period && period->isVisibleTo(window())) {
            period->setFocus(Qt::OtherFocusReason);
        }
    }

    if (state != state_) {
        state_ = state;
        emit stateChanged();
    }
}

bool InsightsView::eventFilter(QObject *watched, QEvent *event)
{
    // The report or the banner laid out again after the page was shown (a count that ended and
    // gave its number its final width, a message that wraps once the banner has its width): the
    // window is told the height that fits now, on the next turn, once the layout has settled.
    if (event->type() == QEvent::LayoutRequest && (watched == reportContainer_ || watched == errorBanner_)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (state_ == InsightsViewState::report) {
                    reportHeight(contentHeight(errorBanner_->isVisibleTo(this)));
                }
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

int InsightsView::contentHeight(bool withBanner) const
{
    // Measured at the width the content has once the window fits it: the view's whole width
    // (no scroll bar then), whatever the scroll area's viewport is at this moment. A bar or a
    // report whose wrapped texts were just set is measured from its layout, not from its last
    // geometry.
    constexpr int kWindowWidth = 980;   // before the first layout
    const int width = this->width() > 0 ? this->width() : kWindowWidth;
    const auto heightOf = [width](const QWidget *widget) {
        QLayout *layout = widget->layout();
        if (!layout) {
            return widget->sizeHint().height();
        }
        layout->activate();
        const int forWidth = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : 0;
        return std::max({forWidth, layout->totalSizeHint().height() * (layout->hasHeightForWidth() ? 0 : 1),
                         layout->totalMinimumSize().height()});
    };
    int height = reportContainer_ ? heightOf(reportContainer_) : 0;
    if (withBanner) {
        height += heightOf(errorBanner_);
    }
    if (toolbar_->isVisibleTo(this)) {
        height += heightOf(toolbar_);
    }
    return height;
}

void InsightsView::focusAfterEnablingSaving(const GlucoseHistorySnapshot *snapshot, InsightsViewState state)
{
    if (!focusAfterEnable_ || !snapshot || !snapshot->configuration.isEnabled) {
        return;   // not asked for, or saving is not on yet
    }
    if (state == InsightsViewState::loading || state == InsightsViewState::calculating) {
        // A passing page (the history reloads, the report is worked out again): the focus
        // would go with it. It waits for the page that stays.
        return;
    }
    focusAfterEnable_ = false;
    QWidget *page = stack_->currentWidget();
    if (page == collectingView_) {
        collectingView_->takeFocus();
    } else if (!focusFirstControlIn(page)) {
        // A card without a control of its own (saving on, readings awaited) takes the focus
        // itself, so Tab goes on from there.
        page->setFocusPolicy(Qt::TabFocus);
        page->setFocus(Qt::OtherFocusReason);
    }
    if (state == InsightsViewState::collecting && services_.announcer && collectingView_->model()) {
        services_.announcer->announce(collectingView_->model()->presentation.title());
    }
}

} // namespace quillby
