// The Insights window over a real history coordinator (in-memory store): its states, the report
// it shows compared with the engine's own report, the period picker, the minute timeline, the
// launcher, and the consent sheet over the real store in a temporary folder.

#include "InsightsWindowTestSupport.h"
#include "VirtualAnimationClock.h"
#include "insights/InsightsCollectionProgress.h"

#include "FakeKeychainItemStore.h"
#include "RecordingAnnouncer.h"
#include "insights_window/InsightsParagraphLabel.h"
#include "HistoryKeyringItems.h"
#include "core/AppNotifications.h"
#include "history/GlucoseHistoryStore.h"
#include "insights/InsightsCalculation.h"
#include "insights_window/HistoryEnableDisclosureView.h"
#include "insights_window/InsightsAGPView.h"
#include "insights_window/InsightsCollectingView.h"
#include <functional>
#include <QAccessible>
#include "insights_window/InsightsCollectionProgressView.h"
#include "insights_window/InsightsExplanationView.h"
#include "insights_window/InsightsFormat.h"
#include "insights_window/InsightsReportView.h"
#include "widgets/AmbientBackgroundView.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScopeGuard>
#include <QScreen>
#include <QWindow>
#include <xcb/xcb.h>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace quillby::test {
namespace {

constexpr double kDay = 86400;

QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const auto *label : root->findChildren<QLabel *>()) {
        if (label->isVisibleTo(root->window())) {
            texts << label->text();
        }
    }
    return texts;
}

const QWidget *shownPage(const InsightsView &view)
{
    return view.findChild<QStackedWidget *>()->currentWidget();
}

struct InsightsScenario {
    InsightsHarness h;

    // An account with saving on, collection started `collectedDays` ago, readings every five
    // minutes over the last `readingDays`, and the unlock recorded when asked.
    std::string seed(double collectedDays, double readingDays, bool unlocked, bool saving = true, int retention = 90)
    {
        const std::string scope = h.signIn();
        const Date now = h.clock->now();
        auto &account = h.store->seed(scope, readingDays > 0 ? waveReadings(now - readingDays * kDay, now) : GlucoseReadings{},
                                      saving);
        account.configuration.collectionStartedAt = now - collectedDays * kDay;
        account.configuration.retentionDays = retention;
        if (unlocked) {
            account.configuration.insightsUnlockedAt = now - 1;
        }
        return scope;
    }
};

class InsightsViewTest : public ::testing::Test, public InsightsScenario {};

TEST_F(InsightsViewTest, ShowsOneStatePerHistorySituation)
{
    struct Case {
        const char *name;
        std::function<void(InsightsScenario &)> arrange;
        InsightsViewState state;
        QString shownText;   // a text the page shows
    };
    const std::vector<Case> cases = {
        {"history cannot be read", [](InsightsScenario &t) {
             t.h.signIn();
             t.h.store->failNext(FakeHistoryStore::Op::activateAccount, GlucoseHistoryError::Case::unreadableHistory, 3);
         }, InsightsViewState::historyUnavailable, "History unavailable"},
        {"saving off, nothing saved", [](InsightsScenario &t) { t.seed(0, 0, false, false); },
         InsightsViewState::collecting, "Get started with Insights"},
        {"collecting, 1.5 days", [](InsightsScenario &t) { t.seed(1.5, 1.5, false); }, InsightsViewState::collecting,
         "Building your insights"},
        {"ready", [](InsightsScenario &t) { t.seed(20, 20, true); }, InsightsViewState::report, "Glucose ranges"},
        {"period with too little coverage", [](InsightsScenario &t) { t.seed(20, 2, true); }, InsightsViewState::report,
         "Needs 70% coverage"},
        {"no reading in the period", [](InsightsScenario &t) {
             const std::string scope = t.seed(40, 0, true);
             const Date now = t.h.clock->now();
             t.h.store->accounts[scope].readings = waveReadings(now - 40 * kDay, now - 20 * kDay);
         }, InsightsViewState::emptyPeriod,
         "Choose a longer period to see older readings, or keep Quillby running to collect more."},
        {"unlocked, nothing saved", [](InsightsScenario &t) { t.seed(20, 0, true); }, InsightsViewState::emptyPeriod,
         "No readings in this period"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InsightsScenario fresh;
        c.arrange(fresh);
        auto view = fresh.h.makeView();
        view->show();
        ASSERT_TRUE(InsightsHarness::settle(*view));
        ASSERT_TRUE(waitUntil([&] { return view->state() == c.state; })) << static_cast<int>(view->state());
        EXPECT_TRUE(labelTexts(shownPage(*view)).contains(c.shownText)) << labelTexts(shownPage(*view)).join(" | ").toStdString();
    }
}

TEST_F(InsightsViewTest, LoadingUntilTheFirstRefreshReturns)
{
    h.signIn();
    h.store->hold(FakeHistoryStore::Op::activateAccount);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(waitUntil([&] { return h.store->heldCount(FakeHistoryStore::Op::activateAccount) == 1; }));
    EXPECT_EQ(view->state(), InsightsViewState::loading);
    EXPECT_TRUE(view->isRefreshing());
    h.store->release(FakeHistoryStore::Op::activateAccount);
    ASSERT_TRUE(InsightsHarness::settle(*view));
    EXPECT_NE(view->state(), InsightsViewState::loading);
}

TEST_F(InsightsViewTest, ReportShowsTheEnginesNumbers)
{
    seed(20, 20, true);
    std::vector<std::optional<int>> heights;
    std::vector<bool> availability;
    auto view = h.makeView({}, [&](bool a) { availability.push_back(a); }, [&](std::optional<int> v) { heights.push_back(v); });
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::report);

    // The input tells the engine which readings come on a fixed cadence, as the providers say.
    EXPECT_EQ(view->calculation().publishedInput()->fixedCadence, &readingIsOnFixedCadence);
    // The engine's own report of the same input, formatted independently here.
    const auto expected = InsightsCalculationResult::calculate(*view->calculation().publishedInput()).summary;
    ASSERT_TRUE(expected.meanMgdl && expected.standardDeviationMgdl && expected.gmi.percent());
    const auto *report = view->reportView();
    ASSERT_TRUE(report);
    const auto cardValue = [&](const char *id) {
        return report->findChild<QWidget *>(QStringLiteral("insightsHighlight_") + id)->findChild<QLabel *>("value")->text();
    };
    EXPECT_EQ(cardValue("mean"), QString::number(std::lround(*expected.meanMgdl)));
    EXPECT_EQ(cardValue("standardDeviation"), QString::number(std::lround(*expected.standardDeviationMgdl)));
    EXPECT_EQ(cardValue("gmi"), QString::number(std::round(*expected.gmi.percent() * 10) / 10, 'f', 1));
    for (const auto &band : expected.bands) {
        SCOPED_TRACE(rawValue(band.band));
        auto *row = report->findChild<QWidget *>(QStringLiteral("insightsBand_") + QString::fromStdString(rawValue(band.band)));
        ASSERT_TRUE(row);
        const double percent = std::round(band.fraction * 1000) / 10;
        QString text = QString::number(percent, 'f', 1);
        if (text.endsWith(QStringLiteral(".0"))) {
            text.chop(2);
        }
        EXPECT_EQ(row->findChild<QLabel *>("percent")->text(), text + QLatin1Char('%'));
    }
    auto *chart = report->findChild<InsightsAGPChart *>();
    ASSERT_TRUE(chart);
    EXPECT_EQ(chart->points(), InsightsAGPPlot::points(expected.agp.bins));
    // 20 days of history, all covered: no notice; the disclaimer closes the report.
    EXPECT_EQ(view->findChild<QWidget *>("insightsEarlyDataNotice"), nullptr);
    EXPECT_EQ(view->findChild<QWidget *>("insightsLimitedDataNotice"), nullptr);
    EXPECT_TRUE(labelTexts(view.get()).contains(QStringLiteral(
        "Calculated on this computer. Insights are supplementary and don’t replace your sensor app or your clinician’s "
        "advice.")));
    // The window learns that a report is there and how tall it is.
    ASSERT_FALSE(availability.empty());
    EXPECT_TRUE(availability.back());
    ASSERT_FALSE(heights.empty());
    ASSERT_TRUE(heights.back());
    EXPECT_GT(*heights.back(), 400);
}

// What a screen reader finds in a report (the tree Qt hands the accessibility bus): each
// headline card and each range row as one element with its combined text, the ranges' heading
// as a heading, and nothing decorative (symbols, swatches, range tracks, the idle collection
// indicator).
TEST_F(InsightsViewTest, ScreenReaderFindsOneElementPerCardAndNoDecoration)
{
    seed(20, 20, true);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::report);
    // A banner with its symbol, too.
    h.coordinator->setErrorMessage(std::string("History could not be read."));
    ASSERT_TRUE(waitUntil([&] { return view->findChild<QWidget *>("insightsHistoryError")->isVisibleTo(view.get()); }));

    struct Node {
        QAccessible::Role role;
        QString name;
        QObject *object;
        int children;
    };
    std::vector<Node> nodes;
    std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        ASSERT_NE(node, nullptr);
        if (node->role() == QAccessible::ScrollBar) {
            return;
        }
        nodes.push_back({node->role(), node->text(QAccessible::Name), node->object(), node->childCount()});
        for (int i = 0; i < node->childCount(); ++i) {
            visit(node->child(i));
        }
    };
    visit(QAccessible::queryAccessibleInterface(view.get()));
    const auto find = [&](const QString &name) {
        return std::find_if(nodes.begin(), nodes.end(), [&](const Node &n) { return n.name == name; });
    };
    const auto *report = view->reportView();
    const auto mean = report->findChild<QWidget *>("insightsHighlight_mean");
    const QString meanText = mean->findChild<QLabel *>("value")->text();
    const auto card = find(QStringLiteral("Average ") + meanText + QStringLiteral(" mg/dL"));
    ASSERT_NE(card, nodes.end());
    EXPECT_EQ(card->object, mean);
    EXPECT_EQ(card->children, 0);
    const QString inRange = report->findChild<QWidget *>("insightsBand_inRange")->findChild<QLabel *>("percent")->text();
    const auto row = find(QStringLiteral("In range 70–180 mg/dL, ") + inRange);
    ASSERT_NE(row, nodes.end());
    EXPECT_EQ(row->children, 0);
    const auto heading = find(QStringLiteral("Glucose ranges"));
    ASSERT_NE(heading, nodes.end());
    EXPECT_EQ(heading->role, QAccessible::Heading);
    for (const auto &node : nodes) {
        SCOPED_TRACE(node.name.toStdString());
        // The card's and the row's own texts are not read again one by one.
        EXPECT_NE(node.name, QStringLiteral("Average"));
        EXPECT_NE(node.name, meanText);
        EXPECT_NE(node.object, static_cast<QObject *>(view->progressIndicator()));
        EXPECT_FALSE(node.object && node.object->inherits("quillby::InsightsRangeTrack"));
        // Nothing unnamed at the end of a branch: that is a symbol or a swatch.
        if (node.children == 0 && node.role != QAccessible::Separator) {
            EXPECT_FALSE(node.name.isEmpty()) << "role " << node.role << " "
                                              << (node.object ? node.object->metaObject()->className() : "");
        }
    }
}

// A quarter hour chosen on the profile stays chosen while the card stays in the report: through
// the minute's tick, new saved readings and another period, by click and by keyboard alike,
// and the chart keeps the keyboard focus.
TEST_F(InsightsViewTest, ChartSelectionSurvivesNewDataAndPeriods)
{
    const std::string scope = seed(40, 40, true);
    auto view = h.makeView();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::report);
    InsightsAGPChart *chart = view->reportView()->profileView()->chart();
    ASSERT_TRUE(chart);
    chart->toggleSelection(QPointF(chart->xPosition(487.5), chart->plotFrame().center().y()));
    ASSERT_EQ(chart->selectedMinute(), 480);
    const InsightsAGP before = chart->profile();

    const auto stillChosen = [&](int minute, const char *after) {
        SCOPED_TRACE(after);
        ASSERT_TRUE(InsightsHarness::settle(*view));
        ASSERT_EQ(view->state(), InsightsViewState::report);
        InsightsAGPChart *shown = view->reportView()->profileView()->chart();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->selectedMinute(), minute);
        ASSERT_TRUE(shown->activeBin());
        EXPECT_EQ(shown->activeBin()->startMinute, minute);
        EXPECT_TRUE(shown->calloutRect());
        chart = shown;
    };
    h.sleeper->runFor(61);
    stillChosen(480, "the minute's tick");
    h.clock->advance(600);
    h.store->accounts[scope].readings = waveReadings(h.clock->now() - 40 * kDay, h.clock->now(), 60);
    runTask(h.coordinator->requestSnapshotRefresh());
    stillChosen(480, "new saved readings");
    EXPECT_NE(chart->profile(), before);   // the card shows the new profile
    view->selectPeriod(30);
    stillChosen(480, "another period");

    chart->setFocus(Qt::TabFocusReason);
    QTest::keyClick(chart, Qt::Key_Right);
    ASSERT_EQ(chart->selectedMinute(), 495);
    view->selectPeriod(90);
    stillChosen(495, "another period, chosen by keyboard");
    h.sleeper->runFor(60);
    stillChosen(495, "the next tick, chosen by keyboard");
    EXPECT_TRUE(chart->hasFocus());
    // Cleared only where the user clears it.
    QTest::keyClick(chart, Qt::Key_Escape);
    EXPECT_EQ(chart->selectedMinute(), std::nullopt);
}

// What a screen reader finds in the report besides the cards: the report opens with the focus
// on the period picker, which is one choice of three (radio buttons, the shown period checked),
// and the report's scroll area, a Tab stop, has a name.
TEST_F(InsightsViewTest, PeriodPickerIsOneChoiceAndTheReportIsNamed)
{
    seed(40, 40, true);
    auto view = h.makeView();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::report);
    // The window opens on the loading page, which has nothing to focus; the report that follows
    // takes the focus at the period shown, so it is read and Tab goes on from there.
    EXPECT_EQ(QApplication::focusWidget(), view->findChild<QToolButton *>(QStringLiteral("insightsPeriod14")));
    view->selectPeriod(30);
    ASSERT_TRUE(InsightsHarness::settle(*view));
    for (const int days : {14, 30, 90}) {
        SCOPED_TRACE(days);
        auto *button = view->findChild<QToolButton *>(QStringLiteral("insightsPeriod%1").arg(days));
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->role(), QAccessible::RadioButton);
        EXPECT_EQ(node->text(QAccessible::Name), QStringLiteral("%1 days").arg(days));
        EXPECT_EQ(node->state().checked, days == 30);
        EXPECT_TRUE(node->state().checkable);
    }
    // The press action chooses the period.
    QAccessibleInterface *ninety =
        QAccessible::queryAccessibleInterface(view->findChild<QToolButton *>(QStringLiteral("insightsPeriod90")));
    ninety->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(view->selectedDays(), 90);
    auto *scroll = view->findChild<QScrollArea *>(QStringLiteral("insightsReport"));
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(scroll)->text(QAccessible::Name), QStringLiteral("Insights report"));
}

// The collecting card without an action is read as the window opens: its title takes the focus
// and carries the message (what is missing, how long collection still takes); Tab goes on to
// the progress, read with its share.
TEST_F(InsightsViewTest, CollectingCardIsReadOnOpeningAndReachedByTab)
{
    seed(1.5, 1.5, false);
    auto view = h.makeView();
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::collecting);
    auto *title = view->findChild<QLabel *>(QStringLiteral("insightsCollectingTitle"));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == title; }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    QAccessibleInterface *titleNode = QAccessible::queryAccessibleInterface(title);
    EXPECT_EQ(titleNode->text(QAccessible::Name), QStringLiteral("Building your insights"));
    EXPECT_TRUE(titleNode->text(QAccessible::Description).contains(QStringLiteral("more days remain")))
        << titleNode->text(QAccessible::Description).toStdString();
    EXPECT_TRUE(titleNode->state().focused);
    // The card draws the focus frame around its stop: not for the focus it gave the title itself
    // (a mouse user would see a box around a text nobody can click), but once the keyboard moves.
    const auto framePixels = [&](QWidget *stop) {
        const QImage card = stop->parentWidget()->grab().toImage();
        const QColor highlight = stop->palette().color(QPalette::Active, QPalette::Highlight);
        const QRect outer = stop->geometry().adjusted(-10, -7, 10, 7);
        int count = 0;
        for (int y = outer.top(); y <= outer.bottom(); ++y) {
            for (int x = outer.left(); x <= outer.right(); ++x) {
                const QColor pixel = card.pixelColor(x * card.devicePixelRatio(), y * card.devicePixelRatio());
                count += !stop->geometry().contains(x, y) && std::abs(pixel.red() - highlight.red()) < 40 &&
                         std::abs(pixel.green() - highlight.green()) < 40 && std::abs(pixel.blue() - highlight.blue()) < 40;
            }
        }
        return count;
    };
    EXPECT_EQ(framePixels(title), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget *ring = view->findChild<QWidget *>(QStringLiteral("insightsCollectionRing"));
    ASSERT_EQ(QApplication::focusWidget(), ring);
    EXPECT_GT(framePixels(ring), 20);
    QAccessibleInterface *ringNode = QAccessible::queryAccessibleInterface(ring);
    EXPECT_EQ(ringNode->text(QAccessible::Name), QStringLiteral("History collection progress"));
    EXPECT_TRUE(ringNode->text(QAccessible::Description).endsWith(QStringLiteral(" collected")));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), title);
    EXPECT_GT(framePixels(title), 20);
    EXPECT_EQ(framePixels(ring), 0);
}

// The window takes the height the view reports: at that height the whole report shows, without
// a scroll bar, at first and after every rebuild (another period, new readings, the error
// banner).
TEST_F(InsightsViewTest, ReportFitsTheReportedHeightAfterEveryRebuild)
{
    const std::string scope = seed(20, 20, true, true, 90);
    // The numbers count to each new result; their width settles when the count ends, and the
    // height that follows from it counts too.
    VirtualAnimationClock clock;
    std::optional<int> reported;
    auto view = h.makeView({}, {}, [&](std::optional<int> v) { reported = v; });
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::report);
    auto *scroll = view->findChild<QScrollArea *>("insightsReport");
    ASSERT_TRUE(scroll);
    const auto fitsAtReportedHeight = [&] {
        clock.run(2000);
        QCoreApplication::processEvents();
        if (!reported) {
            return false;
        }
        view->resize(980, *reported);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        return scroll->verticalScrollBar()->maximum() == 0 && !scroll->verticalScrollBar()->isVisible();
    };
    EXPECT_TRUE(fitsAtReportedHeight()) << "at first, " << reported.value_or(-1);

    view->selectPeriod(30);
    ASSERT_TRUE(InsightsHarness::settle(*view));
    EXPECT_TRUE(fitsAtReportedHeight()) << "after a change of period, " << reported.value_or(-1);

    h.clock->advance(600);
    h.store->accounts[scope].readings = waveReadings(h.clock->now() - 20 * kDay, h.clock->now());
    runTask(h.coordinator->requestSnapshotRefresh());
    ASSERT_TRUE(InsightsHarness::settle(*view));
    EXPECT_TRUE(fitsAtReportedHeight()) << "after new readings, " << reported.value_or(-1);

    h.coordinator->setErrorMessage(std::string("History could not be read. ") + std::string(300, 'x'));
    ASSERT_TRUE(waitUntil([&] { return view->findChild<QWidget *>("insightsHistoryError")->isVisibleTo(view.get()); }));
    ASSERT_TRUE(InsightsHarness::settle(*view));
    EXPECT_TRUE(fitsAtReportedHeight()) << "under the error banner, " << reported.value_or(-1);
}

// The collection status overlay sits in the top trailing corner of the content, 12 points in,
// above it, and clear of the toolbar's buttons.
TEST_F(InsightsViewTest, CollectionOverlayStandsInTheTopTrailingCornerBelowTheToolbar)
{
    const std::string scope = seed(3, 3, false);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    h.store->accounts[scope].configuration.insightsUnlockedAt = h.clock->now();
    runTask(h.coordinator->requestSnapshotRefresh());
    ASSERT_TRUE(waitUntil([&] { return view->state() == InsightsViewState::report; }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto *indicator = view->progressIndicator();
    ASSERT_TRUE(indicator->isVisibleTo(view.get()));
    ASSERT_EQ(indicator->parentWidget(), view.get());
    const QRect placed = indicator->geometry();
    auto *toolbar = view->findChild<QWidget *>("insightsToolbar");
    EXPECT_EQ(placed.right(), view->width() - 12 - 1);
    EXPECT_EQ(placed.top(), toolbar->geometry().bottom() + 1 + 12);
    for (const char *name : {"insightsAboutButton", "insightsSettingsButton"}) {
        auto *button = view->findChild<QWidget *>(name);
        EXPECT_FALSE(QRect(button->mapTo(view.get(), QPoint(0, 0)), button->size()).intersects(placed)) << name;
    }
    // Above the content: the topmost child of the view where it stands.
    EXPECT_EQ(view->childAt(placed.center()), indicator);
}

// The calculation reads the snapshot's own list of readings: handing a long history to the
// engine copies no reading.
TEST_F(InsightsViewTest, CalculationInputSharesTheSnapshotsReadings)
{
    seed(20, 20, true);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    const auto snapshot = h.coordinator->snapshot();
    ASSERT_TRUE(snapshot);
    ASSERT_FALSE(snapshot->readings.empty());
    const auto &input = view->calculation().publishedInput();
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->readings.sharesListWith(snapshot->readings));
}

TEST_F(InsightsViewTest, PeriodPickerFollowsRetention)
{
    seed(40, 30, true, true, 30);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    auto *ninety = view->findChild<QToolButton *>("insightsPeriod90");
    ASSERT_TRUE(ninety);
    EXPECT_FALSE(ninety->isEnabled());
    EXPECT_EQ(view->selectedDays(), 14);
    view->selectPeriod(90);
    EXPECT_EQ(view->selectedDays(), 14);
    view->selectPeriod(30);
    EXPECT_EQ(view->selectedDays(), 30);
    EXPECT_DOUBLE_EQ(view->currentRequest()->interval.duration(), 30 * kDay);

    // Lowering the retention below the selected period narrows the period with it.
    view->selectPeriod(14);
    h.store->accounts.begin()->second.configuration.retentionDays = 90;
    runTask(h.coordinator->requestSnapshotRefresh());
    view->rebuildNow();
    view->selectPeriod(90);
    EXPECT_EQ(view->selectedDays(), 90);
    h.store->accounts.begin()->second.configuration.retentionDays = 30;
    runTask(h.coordinator->requestSnapshotRefresh());
    view->rebuildNow();
    EXPECT_EQ(view->selectedDays(), 30);
}

TEST_F(InsightsViewTest, TimelineRebuildsTheInputEveryMinuteAndOnlyTheNewestIsShown)
{
    seed(20, 20, true);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    const Date firstEnd = view->currentRequest()->interval.end;

    // The tick at one minute moves the period's end to the tick.
    h.sleeper->runFor(61);
    ASSERT_TRUE(InsightsHarness::settle(*view));
    EXPECT_DOUBLE_EQ(view->currentRequest()->interval.end, firstEnd + 60);
    EXPECT_EQ(view->calculation().publishedInput()->interval.end, firstEnd + 60);

    // Showing the window again moves the end at once, between ticks.
    h.clock->advance(10);
    h.presentation->setReferenceDate(h.clock->now());
    ASSERT_TRUE(waitUntil([&] { return view->currentRequest()->interval.end == firstEnd + 71; }));
    ASSERT_TRUE(InsightsHarness::settle(*view));
    EXPECT_EQ(view->calculation().publishedInput()->interval.end, firstEnd + 71);
}

// The period's end follows the clock minute by minute for as long as the window is open, and
// each minute's input is the one calculated and shown.
TEST_F(InsightsViewTest, TimelineKeepsRecalculatingEveryMinute)
{
    seed(20, 20, true);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    const Date firstEnd = view->currentRequest()->interval.end;
    for (int minute = 1; minute <= 3; ++minute) {
        SCOPED_TRACE(minute);
        h.sleeper->runFor(60);
        ASSERT_TRUE(InsightsHarness::settle(*view));
        EXPECT_DOUBLE_EQ(view->currentRequest()->interval.end, firstEnd + 60 * minute);
        EXPECT_DOUBLE_EQ(view->calculation().publishedInput()->interval.end, firstEnd + 60 * minute);
    }
}

// An open window asks for a fresh snapshot at once and every five minutes after, each moving the
// period's reference to that moment; once closed, it asks no more.
TEST_F(InsightsViewTest, SnapshotIsRefreshedEveryFiveMinutesWhileOpen)
{
    seed(20, 20, true);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    const auto refreshes = [&] {
        return h.store->count(FakeHistoryStore::Op::snapshot) + h.store->count(FakeHistoryStore::Op::activateAccount);
    };
    const int first = refreshes();
    ASSERT_GE(first, 1);
    const Date opened = h.clock->now();

    h.sleeper->runFor(299);
    ASSERT_TRUE(InsightsHarness::settle(*view));
    EXPECT_EQ(refreshes(), first);
    for (int period = 1; period <= 2; ++period) {
        SCOPED_TRACE(period);
        h.sleeper->runUntil(opened + 300 * period);
        ASSERT_TRUE(waitUntil([&] { return refreshes() == first + period; }));
        ASSERT_TRUE(InsightsHarness::settle(*view));
        EXPECT_DOUBLE_EQ(h.presentation->referenceDate(), opened + 300 * period);
        EXPECT_DOUBLE_EQ(view->currentRequest()->interval.end, opened + 300 * period);
    }

    view.reset();
    h.sleeper->runFor(3600);
    EXPECT_EQ(refreshes(), first + 2);
}

TEST_F(InsightsViewTest, ComputedTextsArePlainText)
{
    const std::string scope = seed(20, 20, true);
    h.coordinator->setErrorMessage(std::string("<b>Disk</b> full &amp; <i>more</i>"));
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    h.coordinator->setErrorMessage(std::string("<b>Disk</b> full &amp; <i>more</i>"));
    ASSERT_TRUE(waitUntil([&] {
        auto *text = view->findChild<QLabel *>("insightsHistoryErrorText");
        return text && text->isVisibleTo(view.get());
    }));
    for (const auto *label : view->findChildren<QLabel *>()) {
        if (label->text().contains(QStringLiteral("<b>Disk</b>"))) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    }
    auto *text = view->findChild<QLabel *>("insightsHistoryErrorText");
    EXPECT_EQ(text->text(), QStringLiteral("<b>Disk</b> full &amp; <i>more</i>"));
    EXPECT_EQ(text->textFormat(), Qt::PlainText);
    // Every label of the report (numbers, notices, band texts) is plain text.
    for (const auto *label : view->reportView()->findChildren<QLabel *>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST_F(InsightsViewTest, ErrorBannerRetriesOnceAndAddsItsHeight)
{
    seed(20, 20, true);
    std::vector<std::optional<int>> heights;
    auto view = h.makeView({}, {}, [&](std::optional<int> v) { heights.push_back(v); });
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_FALSE(heights.empty());
    const int reportOnly = heights.back().value_or(0);

    h.coordinator->setErrorMessage(std::string("History could not be read."));
    ASSERT_TRUE(waitUntil([&] { return view->findChild<QWidget *>("insightsHistoryError")->isVisibleTo(view.get()); }));
    ASSERT_TRUE(heights.back());
    EXPECT_GT(*heights.back(), reportOnly);   // the banner's height is added to the report's

    h.store->hold(FakeHistoryStore::Op::snapshot);
    h.clock->advance(30);
    auto *retry = view->findChild<QPushButton *>("insightsRetryButton");
    retry->click();
    EXPECT_TRUE(view->isRefreshing());   // at once
    EXPECT_EQ(h.presentation->referenceDate(), h.clock->now());   // the period ends at the retry
    EXPECT_FALSE(retry->isEnabled());    // one retry at a time
    ASSERT_TRUE(waitUntil([&] { return h.store->heldCount(FakeHistoryStore::Op::snapshot) == 1; }));
    h.store->release(FakeHistoryStore::Op::snapshot);
    ASSERT_TRUE(waitUntil([&] { return !view->isRefreshing(); }));
    // The refresh stored a snapshot, which clears the error: the banner goes.
    ASSERT_TRUE(waitUntil([&] { return !view->findChild<QWidget *>("insightsHistoryError")->isVisibleTo(view.get()); }));
    EXPECT_EQ(view->state(), InsightsViewState::report);
}

// A batch that could not be written stays told: the window opened (or shown again) refreshes,
// and the collecting card still shows the failure until a write succeeds.
TEST_F(InsightsViewTest, AWriteFailureShowsOnTheCollectingCardWheneverTheWindowOpens)
{
    const std::string scope = seed(1.5, 1.5, false);
    runTask(h.coordinator->selectAccountScope());
    const auto saveBatch = [&] {
        h.clock->advance(300);
        h.coordinator->enqueue({GlucoseReading(120, "Flat", h.clock->now() - 30)}, h.clock->now(),
                               *h.coordinator->collectionToken(scope));
        ASSERT_TRUE(waitUntil([&] { return !h.coordinator->isDraining(); }));
    };
    h.store->failNext(FakeHistoryStore::Op::append, GlucoseHistoryError::Case::storageFailure);
    saveBatch();
    const QString failure = QString::fromUtf8(GlucoseHistoryError::message(GlucoseHistoryError::Case::storageFailure));

    InsightsLauncher launcher(h.coordinator.get(), h.configurationManager.get(), [] {}, h.services());
    const auto shownFailure = [&]() -> std::optional<QString> {
        InsightsView *view = launcher.view();
        if (!view || !InsightsHarness::settle(*view) || view->state() != InsightsViewState::collecting) {
            ADD_FAILURE() << "the collecting card is not shown";
            return std::nullopt;
        }
        auto *block = view->collectingView()->findChild<QWidget *>(QStringLiteral("insightsHistoryError"));
        auto *text = view->collectingView()->findChild<QLabel *>(QStringLiteral("insightsHistoryErrorText"));
        if (!block || !text || !block->isVisibleTo(view)) {
            return std::nullopt;
        }
        return text->text();
    };
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        const int refreshes = h.store->count(FakeHistoryStore::Op::snapshot);
        launcher.show();
        ASSERT_TRUE(waitUntil([&] { return h.store->count(FakeHistoryStore::Op::snapshot) > refreshes; }));
        EXPECT_EQ(shownFailure(), failure);
        launcher.window()->close();
        ASSERT_TRUE(waitUntil([&] { return launcher.window() == nullptr; }));
    }

    launcher.show();
    saveBatch();
    ASSERT_TRUE(waitUntil([&] { return !shownFailure(); }));
}

TEST_F(InsightsViewTest, CollectingCardOffersTheConsentSheetAndTheRingFollows)
{
    seed(1.5, 1.5, false, true);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::collecting);
    auto *ring = view->findChild<InsightsProgressRing *>();
    ASSERT_TRUE(ring);
    EXPECT_NEAR(ring->fraction(), 0.5, 0.01);
    EXPECT_EQ(ring->accessibleDescription(), QStringLiteral("50% collected"));
    auto *enable = view->findChild<QPushButton *>("enableInsightsHistoryButton");
    EXPECT_FALSE(enable->isVisibleTo(view.get()));
    // The toolbar and the indicator stay away before the unlock.
    EXPECT_FALSE(view->findChild<QWidget *>("insightsToolbar")->isVisibleTo(view.get()));
    // What a screen reader finds: the card's title as a heading, no hidden button, no unnamed
    // layered pane.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(view->findChild<QLabel *>("insightsCollectingTitle"))->role(),
              QAccessible::Heading);
    std::function<void(QAccessibleInterface *)> visit = [&](QAccessibleInterface *node) {
        ASSERT_NE(node, nullptr);
        EXPECT_NE(node->object(), static_cast<QObject *>(enable)) << "a hidden button in the tree";
        EXPECT_FALSE(node->role() == QAccessible::LayeredPane && node->text(QAccessible::Name).isEmpty());
        for (int i = 0; i < node->childCount(); ++i) {
            visit(node->child(i));
        }
    };
    visit(QAccessible::queryAccessibleInterface(view.get()));
}

// The card's message keeps 3 points between its lines, in its height and as drawn, and stays a
// plain static text that takes no focus.
TEST_F(InsightsViewTest, CollectingMessageKeepsThreePointsBetweenItsLines)
{
    seed(0, 0, false, false);   // the longest message: "Explore your glucose patterns..."
    auto view = h.makeView();
    view->resize(980, 620);
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::collecting);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto *message = view->findChild<InsightsParagraphLabel *>("insightsCollectingMessage");
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("Explore your glucose patterns")));
    const int width = message->contentsRect().width();
    const int lines = message->lineCountForWidth(width);
    ASSERT_GE(lines, 2) << "the message wraps at " << width;
    const QFontMetricsF metrics(message->font());
    // Each line as tall as the font (whole points), 3 points between two lines.
    const int lineHeight = static_cast<int>(std::ceil(metrics.height()));
    EXPECT_EQ(message->height(), lines * lineHeight + 3 * (lines - 1));

    // As drawn: every line inside the label, one band of ink each, with clear rows between.
    const QImage image = message->grab().toImage();
    const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
    std::vector<int> bandTops;
    bool inBand = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x) {
            const QColor c = image.pixelColor(x, y);
            ink = std::abs(c.lightness() - background.lightness()) > 60;
        }
        if (ink && !inBand) {
            bandTops.push_back(y);
        }
        inBand = ink;
    }
    ASSERT_EQ(static_cast<int>(bandTops.size()), lines);

    // Still a label: one static text with the message, out of the Tab order.
    EXPECT_EQ(message->focusPolicy(), Qt::NoFocus);
    auto *node = QAccessible::queryAccessibleInterface(message);
    EXPECT_EQ(node->role(), QAccessible::StaticText);
    EXPECT_EQ(node->text(QAccessible::Name), message->text());
}

// "Enable Insights", the consent sheet, accept: the button that had the focus goes away with
// saving on. The focus lands on the card that replaced it, and its new state is spoken once.
TEST_F(InsightsViewTest, EnablingSavingKeepsTheFocusInTheCardAndAnnouncesItsStateOnce)
{
    seed(0, 0, false, false);
    RecordingAnnouncer announcer;
    auto services = h.services();
    services.announcer = &announcer;
    auto view = std::make_unique<InsightsView>(h.coordinator.get(), h.configurationManager.get(), h.presentation.get(),
                                               nullptr, nullptr, nullptr, services);
    view->resize(980, 620);
    view->show();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::collecting);
    auto *enable = view->findChild<QPushButton *>("enableInsightsHistoryButton");
    ASSERT_TRUE(waitUntil([&] { return enable->isVisible() && enable->isEnabled(); }));
    enable->setFocus(Qt::TabFocusReason);
    enable->click();
    auto *sheet = view->enableNoticeSheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(waitUntil([&] { return sheet->enableButton()->isEnabled(); }));
    sheet->enableButton()->click();
    ASSERT_TRUE(waitUntil([&] {
        return view->collectingView()->model() && view->collectingView()->model()->presentation.isSaving;
    }));
    ASSERT_TRUE(waitUntil([&] { return !view->isRebuildScheduled(); }));
    EXPECT_FALSE(enable->isVisible());
    // The window's focus (the one it has whenever it is active again).
    QWidget *focus = view->focusWidget();
    ASSERT_TRUE(focus) << "the focus is nowhere";
    EXPECT_TRUE(focus->isVisible()) << focus->metaObject()->className() << " " << focus->objectName().toStdString();
    EXPECT_TRUE(focus == view->collectingView() || view->collectingView()->isAncestorOf(focus));
    EXPECT_EQ(announcer.announcements, QStringList{QStringLiteral("Waiting for readings")});
    // Later renders say nothing more.
    view->rebuildNow();
    EXPECT_EQ(announcer.announcements.size(), 1);
}

TEST_F(InsightsViewTest, UnlockWhileOpenShowsTheCheckmarkForTwoSeconds)
{
    const std::string scope = seed(3, 3, false);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    ASSERT_EQ(view->state(), InsightsViewState::collecting);
    // Before the unlock the indicator follows the collection but stays out of sight.
    auto *indicator = view->progressIndicator();
    EXPECT_TRUE(indicator->isIndicatorVisible());
    EXPECT_FALSE(indicator->isVisibleTo(view.get()));

    h.store->accounts[scope].configuration.insightsUnlockedAt = h.clock->now();
    runTask(h.coordinator->requestSnapshotRefresh());
    ASSERT_TRUE(waitUntil([&] { return view->state() == InsightsViewState::report; }));
    ASSERT_TRUE(indicator->completionID());
    EXPECT_TRUE(indicator->isIndicatorVisible());
    EXPECT_TRUE(indicator->isVisibleTo(view.get()));
    EXPECT_TRUE(indicator->helpText().startsWith(QStringLiteral("Initial 3-day collection complete\n")));
    h.sleeper->runFor(2.1);
    EXPECT_FALSE(indicator->completionID());
    EXPECT_FALSE(indicator->isIndicatorVisible());
}

TEST(InsightsLauncherTest, ShowingAMinimisedWindowRestoresTheSameWindow)
{
    InsightsHarness h;
    h.signIn();
    int manage = 0;
    InsightsLauncher launcher(h.coordinator.get(), h.configurationManager.get(), [&] { ++manage; }, h.services());
    launcher.show();
    QPointer<QWidget> first = launcher.window();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Insights"));
    EXPECT_EQ(first->width(), 980);
    EXPECT_EQ(first->height(), 620);
    // The size is fixed: the window cannot be dragged taller or narrower, and a new content
    // height moves both bounds.
    EXPECT_EQ(first->minimumSize(), first->maximumSize());
    launcher.reportContentHeightChanged(500);
    EXPECT_EQ(first->minimumSize(), QSize(980, 500));
    EXPECT_EQ(first->maximumSize(), QSize(980, 500));
    launcher.reportContentHeightChanged(std::nullopt);

    first->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(first->isMinimized());
    launcher.show();
    EXPECT_EQ(launcher.window(), first.data());
    EXPECT_FALSE(first->isMinimized());
    int insightsWindows = 0;
    for (auto *widget : QApplication::topLevelWidgets()) {
        insightsWindows += widget->objectName() == QStringLiteral("insightsWindow") ? 1 : 0;
    }
    EXPECT_EQ(insightsWindows, 1);

    // Reduced motion reaches the window's only animation, the collecting card's background.
    launcher.setReduceMotion(true);
    auto *background = launcher.window()->findChild<AmbientBackgroundView *>();
    ASSERT_TRUE(background);
    EXPECT_FALSE(background->isAnimating());

    // Closing drops the window and its view; the next show starts afresh at 14 days.
    launcher.view()->selectPeriod(30);
    first->close();
    ASSERT_TRUE(waitUntil([&] { return first.isNull(); }));
    EXPECT_EQ(launcher.window(), nullptr);
    launcher.show();
    ASSERT_TRUE(launcher.view());
    EXPECT_EQ(launcher.view()->selectedDays(), 14);
    EXPECT_EQ(launcher.window()->height(), 620);

    EXPECT_EQ(InsightsLauncher::fittedContentHeight(640.2, 2000, 0), 641);
    EXPECT_EQ(InsightsLauncher::fittedContentHeight(std::nullopt, 500, 30), 470);
    EXPECT_EQ(InsightsLauncher::fittedContentHeight(std::nan(""), std::nullopt, 0), 620);
}

// Run with two screens by its own ctest entry; on one screen there is nothing to move to.
TEST(InsightsLauncherScreensTest, FitsItselfToTheScreenItMovesTo)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.size() < 2) {
        GTEST_SKIP() << "needs two screens";
    }
    const auto byHeight = [](QScreen *a, QScreen *b) {
        return a->availableGeometry().height() < b->availableGeometry().height();
    };
    QScreen *shorter = *std::min_element(screens.begin(), screens.end(), byHeight);
    QScreen *tall = *std::max_element(screens.begin(), screens.end(), byHeight);
    ASSERT_LT(shorter->availableGeometry().height(), 620);
    ASSERT_GT(tall->availableGeometry().height(), 620);
    InsightsHarness h;
    h.signIn();
    InsightsLauncher launcher(h.coordinator.get(), h.configurationManager.get(), [] {}, h.services());
    launcher.show();
    QWidget *window = launcher.window();
    window->windowHandle()->setScreen(tall);
    ASSERT_EQ(window->screen(), tall);
    EXPECT_EQ(window->height(), 620);

    window->windowHandle()->setScreen(shorter);
    ASSERT_EQ(window->screen(), shorter);
    EXPECT_LE(window->frameGeometry().height(), shorter->availableGeometry().height());
    EXPECT_EQ(window->minimumHeight(), window->maximumHeight());

    window->windowHandle()->setScreen(tall);
    EXPECT_EQ(window->height(), 620);
}

namespace {

// Where the X server has the window's frame: the window manager's window that holds it, the
// child of the root. Qt's own idea of the frame can lag behind the server's when the window
// manager's notices of an earlier place arrive late; what the person sees is the server's.
std::optional<QRect> serverFrameGeometry(const QWidget &window)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window.windowHandle()) {
        return std::nullopt;
    }
    xcb_connection_t *connection = x11->connection();
    xcb_window_t current = static_cast<xcb_window_t>(window.windowHandle()->winId());
    for (int depth = 0; depth < 16; ++depth) {
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, current), nullptr), &std::free);
        if (!tree) {
            return std::nullopt;
        }
        if (tree->parent == tree->root) {
            std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
                xcb_get_geometry_reply(connection, xcb_get_geometry(connection, current), nullptr), &std::free);
            if (!geometry) {
                return std::nullopt;
            }
            // Device pixels; the test compares in Qt's, as the screen's available area is given.
            const qreal ratio = window.devicePixelRatioF();
            return QRectF(geometry->x / ratio, geometry->y / ratio,
                          (geometry->width + 2 * geometry->border_width) / ratio,
                          (geometry->height + 2 * geometry->border_width) / ratio)
                .toAlignedRect();
        }
        current = tree->parent;
    }
    return std::nullopt;
}

} // namespace

// On a screen shorter than the window, under a window manager that puts its title bar around the
// window once it shows: the frame, title bar included, fits the screen's available height and
// ends above its bottom, also once it is put lower and grows. Runs on a display of its own (ctest
// entries InsightsLauncherWindowManager.*).
TEST(InsightsLauncherWindowManagerTest, FrameFitsAShortScreen)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display with a window manager";
    }
    InsightsHarness h;
    h.signIn();
    InsightsLauncher launcher(h.coordinator.get(), h.configurationManager.get(), [] {}, h.services());
    launcher.show();
    QWidget *window = launcher.window();
    const QRect available = window->screen()->availableGeometry();
    ASSERT_LT(available.height(), 660) << "meant for a screen shorter than the window";
    // The window manager frames the window after it shows.
    ASSERT_TRUE(waitUntil([&] { return window->frameGeometry().height() > window->height(); }))
        << "no title bar: is a window manager running?";
    ASSERT_TRUE(InsightsHarness::settle(*launcher.view()));
    const auto fitsOnScreen = [&](const QRect &frame) {
        return std::abs(frame.height() - available.height()) <= 1 && frame.top() >= available.top() &&
               frame.bottom() <= available.bottom();
    };
    const auto describe = [&] {
        const QRect frame = window->frameGeometry();
        const QRect server = serverFrameGeometry(*window).value_or(QRect());
        return QStringLiteral("frame %1+%2 (server %3+%4) on a screen %5+%6")
            .arg(frame.top())
            .arg(frame.height())
            .arg(server.top())
            .arg(server.height())
            .arg(available.top())
            .arg(available.height())
            .toStdString();
    };
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<QRect> server = serverFrameGeometry(*window);
        return server && fitsOnScreen(*server);
    })) << describe();
    // And it stays so once everything has settled. The server's place is the one that counts: Qt
    // may still take in a late notice of where the window stood before it moved (seen under load
    // with openbox), though the window stays where it was put.
    QTest::qWait(200);
    const std::optional<QRect> server = serverFrameGeometry(*window);
    ASSERT_TRUE(server);
    EXPECT_TRUE(fitsOnScreen(*server)) << describe();

    // Put lower on the screen, the window that grows moves up as far as it must.
    const int lower = available.top() + available.height() / 4;
    window->move(window->frameGeometry().left(), lower);
    ASSERT_TRUE(waitUntil([&] {
        const std::optional<QRect> moved = serverFrameGeometry(*window);
        return moved && std::abs(moved->top() - lower) <= 1;
    })) << describe();
    launcher.reportContentHeightChanged(available.height() * 2);
    EXPECT_TRUE(waitUntil([&] {
        const std::optional<QRect> grown = serverFrameGeometry(*window);
        return grown && fitsOnScreen(*grown);
    })) << describe();
}

// A window manager that frames the window where it stands moves nothing (no Move follows), and
// one that leaves the focus where it is activates nothing: the window learns of its frame only as
// it is shown (exposed) framed, and must fit the screen, frame included, from then on. Here the
// test frames it itself, as a reparenting window manager does, with a title bar 30 pixels high,
// on a display without a window manager (ctest entry InsightsLauncherWindowManager.FramedInPlace).
TEST(InsightsLauncherFramingTest, FitsTheFrameItIsShownIn)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X display without a window manager";
    }
    constexpr int kTitleBar = 30;
    InsightsHarness h;
    h.signIn();
    InsightsLauncher launcher(h.coordinator.get(), h.configurationManager.get(), [] {}, h.services());
    launcher.show();
    QWidget *window = launcher.window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(InsightsHarness::settle(*launcher.view()));
    const QRect available = window->screen()->availableGeometry();
    ASSERT_EQ(window->frameGeometry(), window->geometry()) << "framed already: is a window manager running?";
    ASSERT_GT(window->height() + kTitleBar, available.height()) << "meant for a screen the framed window overflows";

    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    const auto disconnect = qScopeGuard([x] { xcb_disconnect(x); });
    ASSERT_EQ(xcb_connection_has_error(x), 0);
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const auto client = static_cast<xcb_window_t>(window->windowHandle()->winId());
    const QRect at = window->geometry();
    const xcb_window_t frame = xcb_generate_id(x);
    xcb_create_window(x, XCB_COPY_FROM_PARENT, frame, screen->root, static_cast<int16_t>(at.x()),
                      static_cast<int16_t>(at.y() - kTitleBar), static_cast<uint16_t>(at.width()),
                      static_cast<uint16_t>(at.height() + kTitleBar), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // As a window manager frames a window: into the frame, told where it stands on the screen (where
    // it stood: nothing moved), and shown again.
    xcb_map_window(x, frame);
    xcb_unmap_window(x, client);
    xcb_reparent_window(x, client, frame, 0, kTitleBar);
    xcb_configure_notify_event_t where{};
    where.response_type = XCB_CONFIGURE_NOTIFY;
    where.event = client;
    where.window = client;
    where.x = static_cast<int16_t>(at.x());
    where.y = static_cast<int16_t>(at.y());
    where.width = static_cast<uint16_t>(at.width());
    where.height = static_cast<uint16_t>(at.height());
    xcb_send_event(x, 0, client, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&where));
    xcb_map_window(x, client);
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));   // done by the server

    EXPECT_TRUE(waitUntil([&] { return window->height() + kTitleBar <= available.height(); }))
        << "window " << window->height() << " high, " << window->windowHandle()->frameMargins().top() << " of frame above, on a screen "
        << available.height() << " high";
}

TEST_F(InsightsViewTest, SheetsOpenWindowModalWithoutANestedLoop)
{
    seed(20, 20, true);
    auto view = h.makeView();
    view->show();
    ASSERT_TRUE(InsightsHarness::settle(*view));
    view->findChild<QToolButton *>("insightsAboutButton")->click();
    auto *explanation = view->explanationSheet();
    ASSERT_TRUE(explanation);
    EXPECT_TRUE(explanation->isVisible());
    EXPECT_EQ(explanation->windowModality(), Qt::WindowModal);
    EXPECT_EQ(explanation->objectName(), QStringLiteral("insightsExplanation"));
    explanation->findChild<QPushButton *>("insightsExplanationDoneButton")->click();
    ASSERT_TRUE(waitUntil([&] { return view->explanationSheet() == nullptr; }));
}

// Return and Enter press the focused toolbar button, as Space does, though the window is no dialog.
TEST_F(InsightsViewTest, ReturnAndEnterPressTheFocusedToolbarButton)
{
    seed(20, 20, true);
    int settingsOpened = 0;
    auto view = h.makeView([&] { ++settingsOpened; });
    view->show();
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    ASSERT_TRUE(InsightsHarness::settle(*view));
    auto *settings = view->findChild<QToolButton *>("insightsSettingsButton");
    for (const auto &[key, modifiers] : {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
        const int before = settingsOpened;
        settings->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(settings->hasFocus());
        QTest::keyClick(settings, key, modifiers);
        EXPECT_EQ(settingsOpened, before + 1) << "key " << key;
    }
    auto *about = view->findChild<QToolButton *>("insightsAboutButton");
    about->setFocus(Qt::TabFocusReason);
    QTest::keyClick(about, Qt::Key_Return);
    auto *explanation = view->explanationSheet();
    ASSERT_TRUE(explanation);
    explanation->findChild<QPushButton *>("insightsExplanationDoneButton")->click();
    ASSERT_TRUE(waitUntil([&] { return view->explanationSheet() == nullptr; }));
}

// The consent sheet over the real coordinator and store, in a temporary folder.
TEST(HistoryEnableDisclosureTest, EnableSavingTurnsSavingOnThroughTheRealCoordinator)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QTemporaryDir temp;
    const auto root = std::filesystem::path(temp.path().toStdString()) / "Quillby" / "History";
    auto keyring = std::make_shared<FakeKeyring>();
    auto clock = std::make_shared<FakeClock>(1'800'000'000.0);
    AppNotifications notifications;
    ConfigurationManager configurationManager(
        std::make_shared<FakeKeychainItemStore>(),
        std::make_shared<QSettings>(temp.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat),
        QLocale(QLocale::English, QLocale::UnitedStates), clock, std::make_shared<EventLoopSleeper>(), notifications);
    auto store = std::make_shared<GlucoseHistoryStore>(root, legacyHistoryKeychain(keyring), historyKeychainFactory(keyring),
                                                       &insightsMinimumDatasetReached);
    HistoryCoordinator coordinator(store, configurationManager, clock, std::make_shared<VirtualTimeSleeper>(*clock));

    // Before the first snapshot: 90 days, and nothing can be enabled.
    {
        HistoryEnableDisclosureView sheet(&coordinator, true, QUrl());
        EXPECT_EQ(sheet.retentionDays(), 90);
        EXPECT_FALSE(sheet.enableButton()->isEnabled());
    }
    const auto account = testAccount();
    runTask(configurationManager.updateConfiguration([account](const std::optional<AppConfiguration> &c) {
        return ConfigurationManager::configurationWithAccount(c, account, "mg/dL");
    }));
    runTask(coordinator.selectAccountScope());
    ASSERT_TRUE(coordinator.snapshot());
    ASSERT_FALSE(coordinator.snapshot()->configuration.isEnabled);

    // Signed out: disabled; Cancel closes and changes nothing.
    {
        HistoryEnableDisclosureView sheet(&coordinator, false, QUrl());
        EXPECT_FALSE(sheet.enableButton()->isEnabled());
        sheet.open();
        sheet.cancelButton()->click();
        EXPECT_FALSE(sheet.isVisible());
    }
    runTask(coordinator.setRetentionDays(30));
    QWidget parent;
    parent.show();
    auto *sheet = new HistoryEnableDisclosureView(&coordinator, true, QUrl(), &parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<HistoryEnableDisclosureView> guard(sheet);
    EXPECT_TRUE(sheet->findChild<QLabel *>("historyRetentionText")->text().startsWith(QStringLiteral("History is kept for 30 days.")));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->open();
    ASSERT_TRUE(sheet->enableButton()->isEnabled());
    sheet->enableButton()->click();
    EXPECT_FALSE(guard && guard->isVisible());   // closed at once, before saving is on
    ASSERT_TRUE(waitUntil([&] { return coordinator.snapshot() && coordinator.snapshot()->configuration.isEnabled; }));
    EXPECT_EQ(coordinator.errorMessage(), std::nullopt);
    EXPECT_TRUE(coordinator.collectionToken(HistoryCoordinator::accountScope(account)));
    EXPECT_TRUE(std::filesystem::exists(root / "accounts"));
}

} // namespace
} // namespace quillby::test
