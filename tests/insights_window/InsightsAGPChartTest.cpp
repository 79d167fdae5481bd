// The profile chart: y scale, the quarter hour under the pointer, hover and selection, the
// callout's side and texts, keyboard selection and the accessibility texts.

#include "InkMeasure.h"
#include "RecordingAnnouncer.h"
#include "insights_window/InsightsAGPView.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTest>

#include <gtest/gtest.h>

namespace quillby::test {
namespace {

InsightsAGP profile(bool gapAtSix = false)
{
    InsightsAGP agp;
    agp.contributingDayCount = 14;
    agp.timeZoneIdentifier = "UTC";
    for (int i = 0; i < 96; ++i) {
        InsightsAGPBin bin{i * 15, 40, 14, InsightsAGPPercentiles{80, 105, static_cast<double>(130 + i % 7), 160, 210}};
        if (gapAtSix && i == 24) {
            bin.percentiles.reset();
            bin.dayCount = 2;
            bin.readingCount = 6;
        }
        agp.bins.push_back(bin);
    }
    return agp;
}

class InsightsAGPChartTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    InsightsAGPChart chart{profile(true), GlucoseUnits::mgdL};
    // The widget point at a minute of the day, halfway down the plot.
    QPointF at(double minute)
    {
        const QRectF f = chart.plotFrame();
        return {f.left() + minute / 1440.0 * f.width(), f.center().y()};
    }
};

TEST_F(InsightsAGPChartTest, YDomainFollowsThePercentilesAndTheUnit)
{
    struct Case {
        const char *name;
        double p5, p95;
        GlucoseUnits unit;
        double lower, upper;
    };
    const Case cases[] = {
        {"inside the target, mg/dL", 90, 170, GlucoseUnits::mgdL, 50, 200},
        {"inside the target, mmol/L", 90, 170, GlucoseUnits::mmolL, 2, 12},
        {"wide", 40, 300, GlucoseUnits::mgdL, 0, 350},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InsightsAGP agp;
        agp.bins.push_back(InsightsAGPBin{0, 10, 5, InsightsAGPPercentiles{c.p5, 100, 120, 140, c.p95}});
        EXPECT_EQ(InsightsAGPChart::yDomain(agp, c.unit), (InsightsAGPChart::YDomain{c.lower, c.upper}));
    }
    EXPECT_EQ(InsightsAGPChart::yDomain(InsightsAGP{}, GlucoseUnits::mgdL), (InsightsAGPChart::YDomain{50, 200}));
    const auto ticks = InsightsAGPChart::yTicks({0, 350}, GlucoseUnits::mgdL);
    ASSERT_FALSE(ticks.empty());
    EXPECT_LE(ticks.size(), 6u);
}

TEST_F(InsightsAGPChartTest, QuarterHourUnderThePointer)
{
    chart.resize(600, 300);
    const QRectF f = chart.plotFrame();
    struct Case {
        const char *name;
        QPointF point;
        std::optional<int> minute;
    };
    const Case cases[] = {
        {"6:07 marks 6:00", at(367), 360},
        {"23:59 marks 23:45", at(1439.5), 1425},
        {"the left edge belongs to the plot", QPointF(f.left(), f.center().y()), 0},
        {"the right edge does not", QPointF(f.right(), f.center().y()), std::nullopt},
        {"over the x labels", QPointF(f.center().x(), f.bottom() + 5), std::nullopt},
        {"over the y labels", QPointF(f.right() + 10, f.center().y()), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chart.minuteAt(c.point), c.minute);
    }
    // A value just outside the domain is clamped before rounding; non-finite values give none.
    EXPECT_EQ(InsightsAGPChart::quarterHourStart(-0.5), 0);
    EXPECT_EQ(InsightsAGPChart::quarterHourStart(1440.2), 1425);
    EXPECT_EQ(InsightsAGPChart::quarterHourStart(1e300), 1425);
    EXPECT_EQ(InsightsAGPChart::quarterHourStart(std::nan("")), std::nullopt);
    EXPECT_EQ(InsightsAGPChart::quarterHourStart(-INFINITY), std::nullopt);
}

TEST_F(InsightsAGPChartTest, HoverWinsOverSelectionAndClicksToggle)
{
    chart.resize(600, 300);
    const QPointF outside(chart.plotFrame().right() + 10, 10);
    struct Step {
        const char *action;
        std::optional<QPointF> hover;   // hover at a point (nullopt with leave = the pointer left)
        bool leave = false;
        std::optional<QPointF> click;
        std::optional<int> hovered, selected, active;
    };
    const std::vector<Step> steps = {
        {"click 8:00", {}, false, at(480), std::nullopt, 480, 480},
        {"click 9:30", {}, false, at(570), std::nullopt, 570, 570},
        {"hover 12:00 shows the hovered one", at(725), false, {}, 720, 570, 720},
        {"pointer over the axis labels", outside, false, {}, std::nullopt, 570, 570},
        {"hover 1:00", at(61), false, {}, 60, 570, 60},
        {"pointer leaves", std::nullopt, true, {}, std::nullopt, 570, 570},
        {"click the selected one again", {}, false, at(575), std::nullopt, std::nullopt, std::nullopt},
        {"click 7:00", {}, false, at(420), std::nullopt, 420, 420},
        {"click outside the plot", {}, false, outside, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.action);
        if (step.hover || step.leave) {
            chart.updateHover(step.hover);
        }
        if (step.click) {
            chart.toggleSelection(*step.click);
        }
        EXPECT_EQ(chart.hoveredMinute(), step.hovered);
        EXPECT_EQ(chart.selectedMinute(), step.selected);
        const auto active = chart.activeBin();
        EXPECT_EQ(active ? std::optional<int>(active->startMinute) : std::nullopt, step.active);
    }
}

TEST_F(InsightsAGPChartTest, RealPointerEventsReachTheSameRules)
{
    chart.resize(600, 300);
    chart.show();
    const QPointF point = at(485);
    QMouseEvent move(QEvent::MouseMove, point, chart.mapToGlobal(point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&chart, &move);
    EXPECT_EQ(chart.hoveredMinute(), 480);
    QTest::mouseClick(&chart, Qt::LeftButton, {}, at(485).toPoint());
    EXPECT_EQ(chart.selectedMinute(), 480);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&chart, &leave);
    EXPECT_EQ(chart.hoveredMinute(), std::nullopt);
    EXPECT_EQ(chart.activeBin()->startMinute, 480);
}

TEST_F(InsightsAGPChartTest, CalloutSideAndTexts)
{
    chart.resize(700, 300);
    const QRectF f = chart.plotFrame();
    struct Case {
        const char *name;
        double minute;
        bool toTheRight;
        QStringList lines;
    };
    const Case cases[] = {
        {"morning bin: right of its line", 480, true,
         {QStringLiteral("8:00 AM–8:15 AM"), QStringLiteral("134 mg/dL median"), QStringLiteral("Middle 50%\t105–160"),
          QStringLiteral("Middle 90%\t80–210"), QStringLiteral("From 14 days")}},
        {"noon bin: left of its line", 720, false, {}},
        {"bin without percentiles: no median", 360, true,
         {QStringLiteral("6:00 AM–6:15 AM"), QStringLiteral("Readings from 2 days."), QStringLiteral("At least 3 are needed.")}},
        {"last bin reads to midnight", 1425, false, {QStringLiteral("11:45 PM–12:00 AM")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chart.toggleSelection(at(c.minute + 1));
        const auto rect = chart.calloutRect();
        ASSERT_TRUE(rect);
        const double centre = chart.xPosition(c.minute + 7.5);
        if (c.toTheRight) {
            EXPECT_DOUBLE_EQ(rect->left(), centre + 10);
            EXPECT_LE(rect->right(), f.right() + 1e-9);
        } else {
            EXPECT_DOUBLE_EQ(rect->right(), centre - 10);
            EXPECT_GE(rect->left(), f.left() - 1e-9);
        }
        EXPECT_DOUBLE_EQ(rect->top(), f.top() + 6);
        const QStringList lines = chart.calloutLines();
        for (int i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lines.value(i), c.lines[i]);
        }
        chart.toggleSelection(QPointF(-5, -5));   // clear
    }
    InsightsAGP empty;
    empty.bins.push_back(InsightsAGPBin{0, 0, 0, std::nullopt});
    InsightsAGPChart emptyChart(empty, GlucoseUnits::mmolL);
    emptyChart.resize(600, 300);
    emptyChart.toggleSelection(QPointF(emptyChart.plotFrame().left() + 1, 100));
    EXPECT_EQ(emptyChart.calloutLines(), (QStringList{QStringLiteral("12:00 AM–12:15 AM"), QStringLiteral("No readings collected")}));
}

TEST_F(InsightsAGPChartTest, KeyboardMovesTheSelectionAndTellsAssistiveTechnology)
{
    chart.resize(600, 300);
    RecordingAnnouncer announcer;
    chart.setAnnouncer(&announcer);
    const auto press = [&](Qt::Key key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&chart, &event);
    };
    press(Qt::Key_Right);
    EXPECT_EQ(chart.selectedMinute(), 0);
    press(Qt::Key_Right);
    EXPECT_EQ(chart.selectedMinute(), 15);
    press(Qt::Key_Left);
    press(Qt::Key_Left);
    EXPECT_EQ(chart.selectedMinute(), 0);
    press(Qt::Key_End);
    EXPECT_EQ(chart.selectedMinute(), 1425);
    press(Qt::Key_Right);
    EXPECT_EQ(chart.selectedMinute(), 1425);
    EXPECT_EQ(chart.accessibleDescription(),
              QStringLiteral("11:45 PM–12:00 AM: Median 134; middle 50 percent 105 to 160; middle 90 percent 80 to "
                             "210 mg/dL, from 14 days and 40 readings."));
    // Each quarter hour chosen is spoken (a description change alone is not), once per move.
    ASSERT_EQ(announcer.announcements.size(), 4);
    EXPECT_TRUE(announcer.announcements[0].startsWith(QStringLiteral("12:00 AM–12:15 AM: Median ")));
    EXPECT_TRUE(announcer.announcements[1].startsWith(QStringLiteral("12:15 AM–12:30 AM: Median ")));
    EXPECT_EQ(announcer.announcements.last(), chart.accessibleDescription());
    // A bin without percentiles says why.
    chart.toggleSelection(at(361));
    EXPECT_EQ(announcer.announcements.last(),
              QStringLiteral("6:00 AM–6:15 AM: Readings from 2 days. At least 3 are needed."));
    // The pointer passing over the plot is not spoken; a key pressed while it rests there speaks
    // the quarter hour chosen, not the one under the pointer.
    const auto spoken = announcer.announcements.size();
    chart.updateHover(at(700));
    EXPECT_EQ(announcer.announcements.size(), spoken);
    press(Qt::Key_Home);
    EXPECT_TRUE(announcer.announcements.last().startsWith(QStringLiteral("12:00 AM–12:15 AM: Median ")));
    chart.updateHover(std::nullopt);
    press(Qt::Key_Escape);
    EXPECT_EQ(chart.selectedMinute(), std::nullopt);
    EXPECT_EQ(chart.accessibleDescription(), QStringLiteral("14 days combined into a single day, using UTC."));
    EXPECT_EQ(chart.objectName(), QStringLiteral("insightsAGPChart"));
    EXPECT_EQ(chart.accessibleName(), QStringLiteral("Ambulatory glucose profile, from midnight to midnight"));
}

TEST_F(InsightsAGPChartTest, CardShowsPlaceholderAndGapNoteByTheBins)
{
    InsightsAGP none;
    for (int i = 0; i < 96; ++i) {
        none.bins.push_back(InsightsAGPBin{i * 15, 0, 0, std::nullopt});
    }
    struct Case {
        const char *name;
        InsightsAGP agp;
        bool chart;
        bool gapNote;
    };
    const Case cases[] = {
        {"all bins have percentiles", profile(false), true, false},
        {"one bin without", profile(true), true, true},
        {"none has percentiles", none, false, true},
        {"no bins", InsightsAGP{}, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        InsightsAGPView view(c.agp, GlucoseUnits::mmolL);
        EXPECT_EQ(view.chart() != nullptr, c.chart);
        EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("insightsAGPCollecting"))->isVisibleTo(&view), !c.chart);
        auto *note = view.findChild<QLabel *>(QStringLiteral("insightsAGPGapNote"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->isVisibleTo(&view), c.gapNote);
        QStringList texts;
        for (auto *label : view.findChildren<QLabel *>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("Target 3.9–10.0")));
        EXPECT_TRUE(texts.contains(QStringLiteral("mmol/L")));
    }
    InsightsAGP one = profile(false);
    one.contributingDayCount = 1;
    one.timeZoneIdentifier = "Not/AZone";
    EXPECT_EQ(InsightsAGPView::profileHelpText(one), QStringLiteral("1 day combined into a single day, using Not/AZone."));
}

// The target range is one element for screen readers, named with its bounds in the unit, over
// the drawn range; the pointer passes through it to the chart.
TEST(InsightsAGPTargetRange, ScreenReadersFindItWithItsBounds)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const struct {
        GlucoseUnits unit;
        double low, high;
        const char *bounds;
    } cases[] = {
        {GlucoseUnits::mgdL, 70, 180, "70 to 180 mg/dL"},
        {GlucoseUnits::mmolL, 70 / 18.0, 10, "3.9 to 10.0 mmol/L"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bounds);
        InsightsAGPChart chart(profile(), c.unit);
        chart.resize(600, 300);
        chart.show();
        QAccessibleInterface *node = nullptr;
        QAccessibleInterface *chartNode = QAccessible::queryAccessibleInterface(&chart);
        for (int i = 0; i < chartNode->childCount(); ++i) {
            if (chartNode->child(i)->text(QAccessible::Name) == QStringLiteral("Target range")) {
                node = chartNode->child(i);
            }
        }
        ASSERT_TRUE(node);
        EXPECT_EQ(node->role(), QAccessible::StaticText);
        EXPECT_EQ(node->text(QAccessible::Description), QString::fromUtf8(c.bounds));
        EXPECT_EQ(node->childCount(), 0);
        const QRect drawn = node->rect().translated(-chart.mapToGlobal(QPoint(0, 0)));
        EXPECT_NEAR(drawn.top(), chart.yPosition(c.high), 1);
        EXPECT_NEAR(drawn.bottom() + 1, chart.yPosition(c.low), 1);
        EXPECT_NEAR(drawn.left(), chart.plotFrame().left(), 1);
        EXPECT_NEAR(drawn.right() + 1, chart.plotFrame().right(), 1);
        EXPECT_EQ(chart.childAt(drawn.center()), nullptr);   // the chart's own point: hover works there
    }
}

// The callout as drawn: 10 points from the card's edges to its texts left and right, 8 above
// and below; the range rows 2 points apart, "From" smaller than the rows above it.
TEST_F(InsightsAGPChartTest, CalloutPaddingAsDrawn)
{
    for (const double minute : {480.0, 1020.0}) {   // a card right and one left of its line
        SCOPED_TRACE(minute);
        chart.resize(900, 300);
        chart.toggleSelection(at(minute + 1));
        const auto rect = chart.calloutRect();
        ASSERT_TRUE(rect);
        const QImage image = chart.grab().toImage();
        const QRect card = rect->toAlignedRect();
        // Inside the border, away from the rounded corners (radius 10): the texts' extent across
        // the middle rows and down the middle columns.
        const QRgb background = image.pixel(card.left() + 4, card.top() + card.height() / 2);
        const QRect across = inkBounds(image, card.adjusted(2, 11, -2, -11), background);
        const QRect down = inkBounds(image, card.adjusted(11, 2, -11, -2), background);
        ASSERT_FALSE(across.isEmpty() || down.isEmpty());
        // Glyphs start and end a little inside their advance, and the widest line's last digit
        // sits in the middle of its cell: some slack on the inner side of each padding.
        EXPECT_GE(across.left() - card.left(), 10);
        EXPECT_LE(across.left() - card.left(), 12);
        EXPECT_GE(card.right() - across.right(), 9);
        EXPECT_LE(card.right() - across.right(), 14);
        EXPECT_GE(down.top() - card.top(), 8);
        EXPECT_LE(down.top() - card.top(), 13);
        EXPECT_GE(card.bottom() - down.bottom(), 7);
        EXPECT_LE(card.bottom() - down.bottom(), 12);
        chart.toggleSelection(QPointF(-5, -5));
    }
    chart.toggleSelection(at(481));
    const auto layout = chart.calloutLayout();
    ASSERT_EQ(layout.lines.size(), 5u);
    EXPECT_DOUBLE_EQ(layout.lines[3].top - (layout.lines[2].top + layout.lines[2].height), 2);
    EXPECT_DOUBLE_EQ(layout.lines[1].top - (layout.lines[0].top + layout.lines[0].height), 4);
    EXPECT_LT(QFontInfo(layout.lines[4].font).pixelSize(), QFontInfo(layout.lines[3].font).pixelSize());
}

// The callout's digits are drawn equally wide, each in a cell as wide as the widest digit: in a
// font whose digits differ in width, a median of three narrow digits has them a widest digit
// apart.
TEST_F(InsightsAGPChartTest, CalloutDigitsAreEquallyWide)
{
    constexpr int kBase = 13;
    constexpr int kMedian = 21;   // the median's size for a 13-pixel chart font
    const ProportionalDigits digits = proportionalDigits(kMedian, QFont::DemiBold);
    ASSERT_GE(digits.gap, 2) << "no installed font has digits of different widths (fonts-urw-base35 has)";
    const double value = QString(3, digits.narrow).toDouble();
    InsightsAGP agp;
    agp.contributingDayCount = 14;
    agp.timeZoneIdentifier = "UTC";
    for (int i = 0; i < 96; ++i) {
        agp.bins.push_back(InsightsAGPBin{i * 15, 40, 14, InsightsAGPPercentiles{value, value, value, value, value}});
    }
    InsightsAGPChart wide(agp, GlucoseUnits::mgdL);
    QFont font(digits.family);
    font.setPixelSize(kBase);
    wide.setFont(font);
    wide.resize(1200, 300);
    wide.toggleSelection(QPointF(wide.xPosition(7.5), wide.plotFrame().center().y()));
    const auto rect = wide.calloutRect();
    ASSERT_TRUE(rect);
    const QImage image = wide.grab().toImage();
    const QRect inner = rect->toAlignedRect().adjusted(3, 3, -3, -3);
    const QRgb background = image.pixel(inner.left() + 1, inner.center().y());
    // The median's line is the tallest run of inked rows; its first three runs of inked columns
    // are its three digits.
    const auto rows = inkRuns(image, inner, background, true);
    ASSERT_GE(rows.size(), 3u);
    const auto tallest = *std::max_element(rows.begin(), rows.end(), [](const auto &a, const auto &b) {
        return a.second - a.first < b.second - b.first;
    });
    const QRect line(inner.left(), tallest.first, inner.width(), tallest.second - tallest.first + 1);
    const auto centres = inkRunCentres(image, line, background, 3);
    ASSERT_EQ(centres.size(), 3u);
    EXPECT_NEAR(centres[1] - centres[0], digits.widest, 1.0) << digits.family.toStdString();
    EXPECT_NEAR(centres[2] - centres[1], digits.widest, 1.0) << digits.family.toStdString();
}

// The callout's shadow is soft: black at 12 % under the card, fading out over the blur radius
// beyond its edges, at 1x and at 2x.
TEST(InsightsAGPCalloutShadow, BlackAtTwelvePercentBlurredByEightPoints)
{
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const QImage shadow = InsightsAGPChart::calloutShadow(QSizeF(120, 80), dpr);
        ASSERT_EQ(shadow.size(), (QSizeF(136, 96) * dpr).toSize());
        const auto alphaAt = [&](double x, double y) { return qAlpha(shadow.pixel(QPointF(x * dpr, y * dpr).toPoint())); };
        EXPECT_NEAR(alphaAt(68, 48), 0.12 * 255, 2.0);             // under the card's middle
        EXPECT_GT(alphaAt(8, 48), 5);                               // its edge: half way
        EXPECT_LT(alphaAt(8, 48), 0.12 * 255 - 5);
        EXPECT_GT(alphaAt(4, 48), 0);                               // beyond the edge: it reaches out
        EXPECT_LT(alphaAt(4, 48), alphaAt(8, 48));
        EXPECT_LE(alphaAt(0, 0), 1);                                // nothing at the far corner
        for (int y = 0; y < shadow.height(); y += 7) {
            for (int x = 0; x < shadow.width(); x += 7) {
                const QRgb pixel = shadow.pixel(x, y);
                ASSERT_LE(std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}), 3) << x << "," << y;
            }
        }
    }
}

} // namespace
} // namespace quillby::test
