/*
 * GoogleTest checks for the menu-bar glucose graph: how a settings hour count picks a time window,
 * unit conversion and value text, which readings a window keeps, the plot's geometry, the spoken
 * label, and a real GlucoseGraphView checked pixel by pixel, plus the accessibility roles of the
 * graph and of an alert row. Every test measures time from the fixed kNow and formats with an
 * English, UTC formatter, so label text and dates come out the same on any machine.
 */
#include "FakeClock.h"
#include "menubar/GlucoseGraphView.h"
#include "menubar/StatusBarAlertMenuItemView.h"

#include <QAccessible>

#include <QImage>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace quillby;
using namespace quillby::test;

namespace {

// Readings are placed at offsets from this instant, so time-window and staleness results never
// depend on the wall clock.
constexpr Date kNow = 1'773'324'300.0;   // 2026-03-12 14:05:00 UTC

// A fixed locale and UTC keep date strings such as "Mar 12, 2026 2:00 PM" stable across machines.
StatusDateFormatter englishUtc()
{
    return StatusDateFormatter(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
}

// Only the history and unit are set; everything else keeps its default, which the first
// accessibility label shows to be the 6-hour window.
GlucoseGraphModel modelWith(GlucoseReadings readings, const char *unit = "mg/dL")
{
    GlucoseGraphModel model;
    model.glucoseHistory = std::move(readings);
    model.measurementUnit = QString::fromUtf8(unit);
    return model;
}

} // namespace

TEST(GlucoseGraph, TimeWindowFromSettingsHours)
{
    // The five supported counts map straight through; nullopt, 5 and 0 all fall back to the 6-hour
    // window.
    const std::pair<std::optional<int>, GraphTimeWindow> cases[] = {
        {1, GraphTimeWindow::hours1},   {3, GraphTimeWindow::hours3},  {6, GraphTimeWindow::hours6},
        {12, GraphTimeWindow::hours12}, {24, GraphTimeWindow::hours24}, {std::nullopt, GraphTimeWindow::hours6},
        {5, GraphTimeWindow::hours6},   {0, GraphTimeWindow::hours6},
    };
    for (const auto &[hours, window] : cases) {
        // value_or(-1) lets the nullopt case print as -1 in a failure message.
        EXPECT_EQ(graph_window::fromHours(hours), window) << hours.value_or(-1);
    }
    EXPECT_EQ(graph_window::axisLabel(GraphTimeWindow::hours1), "1hr");
    EXPECT_EQ(graph_window::axisLabel(GraphTimeWindow::hours24), "24hr");
    // 12 h × 3600 s = 43200 s.
    EXPECT_DOUBLE_EQ(graph_window::span(GraphTimeWindow::hours12), 43200);
}

TEST(GlucoseGraph, DisplayValuesAndCurrentValueText)
{
    // Conversion divides by 18: 99 mg/dL gives 5.5 mmol/L, while mg/dL values pass through
    // unrounded.
    EXPECT_DOUBLE_EQ(GlucoseGraphRenderer::displayValue(99, GlucoseUnits::mmolL), 5.5);
    EXPECT_DOUBLE_EQ(GlucoseGraphRenderer::displayValue(99.4, GlucoseUnits::mgdL), 99.4);
    // Text rounds mg/dL to a whole number (99.5 gives "100") and always gives mmol/L one decimal
    // (10 gives "10.0").
    EXPECT_EQ(GlucoseGraphRenderer::displayValueText(99.5, GlucoseUnits::mgdL), "100");
    EXPECT_EQ(GlucoseGraphRenderer::displayValueText(10, GlucoseUnits::mmolL), "10.0");

    // 180 mg/dL is 10.0 mmol/L; a reading 30 s ahead of now still counts as current and shows its
    // arrow, while one 900 s old shows "?" in place of the trend.
    EXPECT_EQ(GlucoseGraphRenderer::currentValueText(GlucoseReading(180, "SingleUp", kNow + 30), GlucoseUnits::mmolL, kNow),
              "10.0 ↑");
    EXPECT_EQ(GlucoseGraphRenderer::currentValueText(GlucoseReading(180, "SingleUp", kNow - 900), GlucoseUnits::mgdL, kNow),
              "180 ?");
}

TEST(GlucoseGraph, VisibleReadingsStartAtTheWindowEdge)
{
    // The reading at exactly kNow − 3600 is kept and the one a second older is dropped, so the
    // lower edge is inclusive; the reading 60 s ahead is kept too.
    const GlucoseReadings readings = {GlucoseReading(100, "Flat", kNow - 3601), GlucoseReading(101, "Flat", kNow - 3600),
                                      GlucoseReading(102, "Flat", kNow + 60)};
    const GlucoseReadings visible = GlucoseGraphRenderer::visibleReadings(readings, GraphTimeWindow::hours1, kNow);
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_DOUBLE_EQ(visible[0].mgdL, 101);
    EXPECT_DOUBLE_EQ(visible[1].mgdL, 102);   // no upper bound
}

TEST(GlucoseGraph, PlotBandIsCappedAndRangeHasAFloor)
{
    const QSizeF size(280, 200);
    // The range spans the thresholds 72–270 even though the only reading is 120.
    GlucoseGraphRenderer::Plot plot = GlucoseGraphRenderer::makePlot({GlucoseReading(120, "Flat", kNow)}, 72, 270,
                                                                      GlucoseUnits::mgdL, size);
    EXPECT_DOUBLE_EQ(plot.minValue, 72);
    EXPECT_DOUBLE_EQ(plot.maxValue, 270);
    EXPECT_DOUBLE_EQ(plot.targetLowDisplay, 72);
    // The green band stops at 180 although the high threshold is 270.
    EXPECT_DOUBLE_EQ(plot.effectiveTargetHighDisplay, 180);
    EXPECT_EQ(plot.maxText, "270");
    EXPECT_DOUBLE_EQ(plot.layout.graphRect.left(), 15);
    EXPECT_DOUBLE_EQ(plot.layout.graphRect.top(), 30);
    EXPECT_DOUBLE_EQ(plot.layout.graphRect.height(), 100);
    // The plot starts 15 px in and 30 px down and is 100 px tall; its width is 280 less 30, 8 and
    // the width of the top label.
    EXPECT_DOUBLE_EQ(plot.layout.graphRect.width(), 280 - 30 - 8 - plot.maxTextSize.width());

    // In mmol/L the 400 mg/dL reading tops the range at 22.2, the low threshold 72 becomes 4.0 and
    // the band cap 180 becomes 10.0.
    plot = GlucoseGraphRenderer::makePlot({GlucoseReading(400, "Flat", kNow)}, 72, 270, GlucoseUnits::mmolL, size);
    EXPECT_DOUBLE_EQ(plot.targetLowDisplay, 4.0);
    EXPECT_DOUBLE_EQ(plot.effectiveTargetHighDisplay, 10.0);
    EXPECT_EQ(plot.maxText, "22.2");
    EXPECT_EQ(plot.minText, "4.0");

    // Every value on both thresholds: the range falls back to its floor and no band is drawn.
    plot = GlucoseGraphRenderer::makePlot({GlucoseReading(90, "Flat", kNow)}, 90, 90, GlucoseUnits::mgdL, size);
    EXPECT_DOUBLE_EQ(plot.range, GlucoseGraphRenderer::kMinimumRange);
    EXPECT_FALSE(plot.targetLowDisplay < plot.effectiveTargetHighDisplay);

    // A view too small for the plot gets an empty plot area, never a negative one.
    plot = GlucoseGraphRenderer::makePlot({}, 72, 270, GlucoseUnits::mgdL, QSizeF(20, 50));
    EXPECT_DOUBLE_EQ(plot.layout.graphRect.width(), 0);
    EXPECT_DOUBLE_EQ(plot.layout.graphRect.height(), 0);
}

TEST(GlucoseGraph, AccessibilityLabel)
{
    GlucoseGraphModel model = modelWith({});
    EXPECT_EQ(GlucoseGraphRenderer::accessibilityLabel(model, kNow, kNow, englishUtc()),
              "Glucose graph, last 6 hours. No glucose readings available.");

    // The reading at kNow − 7200 lies outside the 1-hour window, so one reading is counted; the
    // current one is 70 at kNow − 300, which formats as 2:00 PM, and SingleDown is spoken as
    // "falling".
    model = modelWith({GlucoseReading(60, "Flat", kNow - 7200), GlucoseReading(70, "SingleDown", kNow - 300)});
    model.timeWindow = GraphTimeWindow::hours1;
    EXPECT_EQ(GlucoseGraphRenderer::accessibilityLabel(model, kNow, kNow, englishUtc()),
              "Glucose graph, last 1 hour. Current glucose: 70 milligrams per deciliter, at or below the low "
              "threshold, falling. 1 reading in this time window. Last reading: Mar 12, 2026 2:00 PM.");

    // With a 3-hour window both readings count; judged at kNow + 600 the newest is 900 s old, so
    // it is called stale, and 70 mg/dL reads as 3.9 mmol/L.
    model.timeWindow = GraphTimeWindow::hours3;
    model.measurementUnit = QStringLiteral("mmol/L");
    EXPECT_EQ(GlucoseGraphRenderer::accessibilityLabel(model, kNow + 600, kNow + 600, englishUtc()),
              "Glucose graph, last 3 hours. Stale glucose reading. Last known glucose: 3.9 millimoles per liter. "
              "Trend unavailable. 2 readings in this time window. Last reading: Mar 12, 2026 2:00 PM.");
    // The newest reading is judged at its own time; the window still ends now.
    EXPECT_EQ(GlucoseGraphRenderer::accessibilityLabel(model, kNow, kNow + 3700, englishUtc()),
              "Glucose graph, last 3 hours. Current glucose unavailable. Last known glucose: 3.9 millimoles per "
              "liter. Trend unavailable. 2 readings in this time window. Last reading: Mar 12, 2026 2:00 PM.");
}

TEST(GlucoseGraph, ViewKeepsItsLabelCurrentAndDraws)
{
    // The view takes its "now" from this clock, so the drawn window ends at kNow.
    auto clock = std::make_shared<FakeClock>(kNow);
    GlucoseGraphView view(clock, englishUtc());
    EXPECT_EQ(view.objectName(), "glucoseGraphView");
    EXPECT_EQ(view.accessibleDescription(),
              "Displays your glucose readings over time with high and low threshold lines");
    // 280×200 is the view's own default size, matching the plot sizes used above.
    EXPECT_EQ(view.size(), QSize(280, 200));

    // An empty list draws the black background only.
    QImage empty = view.grab().toImage();
    // Both loops stop at the first pixel that isn't black.
    bool allBlack = true;
    for (int y = 0; y < empty.height() && allBlack; ++y) {
        for (int x = 0; x < empty.width() && allBlack; ++x) {
            allBlack = empty.pixelColor(x, y) == QColor(Qt::black);
        }
    }
    EXPECT_TRUE(allBlack);

    view.setMeasurementUnit(QStringLiteral("mg/dL"));
    // The older reading is exactly 6 h old, on the inclusive window edge, so both are drawn.
    view.setGlucoseHistory(GlucoseReadings{GlucoseReading(72, "Flat", kNow - 21600), GlucoseReading(126, "Flat", kNow)});
    EXPECT_TRUE(view.accessibleName().contains("2 readings in this time window"));
    // Lowering the high threshold to 120 puts the 126 reading at or above it.
    view.setHighThreshold(120);
    EXPECT_TRUE(view.accessibleName().contains("at or above the high threshold"));

    // The newest reading is a white dot at the right edge of the plot, at the top of the range.
    const GlucoseGraphRenderer::Plot plot = GlucoseGraphRenderer::makePlot(
        view.visibleReadings(kNow), 72, 120, GlucoseUnits::mgdL, QSizeF(view.size()));
    const QImage image = view.grab().toImage();
    // yFor is subtracted from the 200-pixel height to get the widget row.
    const QPoint dot = QPointF(plot.layout.graphRect.right(), 200 - plot.yFor(126)).toPoint();
    int brightest = 0;
    // A 3×3 patch absorbs rounding in toPoint(); taking the smallest channel means only a
    // near-white pixel passes the >200 check.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QColor c = image.pixelColor(dot + QPoint(dx, dy));
            brightest = std::max(brightest, std::min({c.red(), c.green(), c.blue()}));
        }
    }
    EXPECT_GT(brightest, 200) << dot.x() << "," << dot.y();
    // Between the low line and 120 mg/dL the band shows green over black.
    const QColor band = image.pixelColor(QPoint(60, int(200 - plot.yFor(100))));
    EXPECT_GT(band.green(), band.red());
    EXPECT_GT(band.green(), 0);
}

TEST(GlucoseGraph, GraphIsOneImageAndTheAlertRowOneGroup)
{
    auto clock = std::make_shared<FakeClock>(kNow);
    GlucoseGraphView view(clock, englishUtc());
    QAccessibleInterface *graph = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->role(), QAccessible::Graphic);
    EXPECT_EQ(graph->text(QAccessible::Name), "Glucose graph, last 6 hours. No glucose readings available.");
    EXPECT_EQ(graph->text(QAccessible::Description),
              "Displays your glucose readings over time with high and low threshold lines");
    // The Value text is empty, so a reader announces only the name and description.
    EXPECT_TRUE(graph->text(QAccessible::Value).isEmpty());

    // The row is read out once, by its label, not again line by line.
    StatusBarAlertMenuItemView row({"Network error", "Unable to connect to Dexcom servers.", "Check your connection"},
                                   QStringLiteral("Next retry at 2:09:32 PM"));
    QAccessibleInterface *group = QAccessible::queryAccessibleInterface(&row);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    // No children means the row's lines are never exposed one by one.
    EXPECT_EQ(group->childCount(), 0);
    EXPECT_EQ(group->text(QAccessible::Name), "Network error. Unable to connect to Dexcom servers.. Check your "
                                              "connection. Next retry at 2:09:32 PM");
}
