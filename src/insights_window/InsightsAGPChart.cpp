/*
 * Draws a daily glucose profile across a fixed-height widget: the constructor and setProfile
 * derive the plot points, the vertical value domain and its tick values from the profile and unit,
 * and the painting and hit-testing methods read those cached members. Horizontal position maps
 * minutes of the day onto the plot frame, and vertical position maps values in the display unit
 * onto the domain. A child widget that lets mouse events through marks the target range for
 * accessibility only, and it must be re-placed whenever the frame or the domain changes. Painting
 * layers the target fill, grid and labels, percentile bands, median and the active quarter hour.
 */
#include "insights_window/InsightsAGPChart.h"

#include "insights_window/InsightsAGPChartStyle.h"
#include "insights_window/InsightsAGPView.h"
#include "insights_window/InsightsFormat.h"
#include "widgets/AccessibilityMarks.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

// The profile chart's plot: its scale, the target range, grid, bands and median, and the active
// quarter hour's rule and point.

namespace quillby {

using namespace insights_agp;

InsightsAGPChart::InsightsAGPChart(InsightsAGP profile, GlucoseUnits unit, QWidget *parent)
    : QWidget(parent)
    , profile_(std::move(profile))
    , unit_(unit)
    , points_(InsightsAGPPlot::points(profile_.bins))
    , domain_(yDomain(profile_, unit_))
    , ticks_(yTicks(domain_, unit_))
{
    setObjectName(QStringLiteral("insightsAGPChart"));
    setAccessibleName(QStringLiteral("Ambulatory glucose profile, from midnight to midnight"));
    setAccessibleDescription(InsightsAGPView::profileHelpText(profile_));
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kChartHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The child's geometry is set later by placeTargetRange, on the first resize and on every
    // profile change.
    targetRange_ = new QWidget(this);
    targetRange_->setObjectName(QStringLiteral("insightsAGPTargetRange"));
    targetRange_->setAttribute(Qt::WA_TransparentForMouseEvents);
    targetRange_->setFocusPolicy(Qt::NoFocus);
    targetRange_->setAccessibleName(QStringLiteral("Target range"));
    targetRange_->setAccessibleDescription(QStringLiteral("%1 to %2 %3")
                                               .arg(InsightsFormat::glucose(kTargetLowMgdl, unit_),
                                                    InsightsFormat::glucose(kTargetHighMgdl, unit_),
                                                    InsightsFormat::unitText(unit_)));
    combineAccessibleChildren(targetRange_);
}

void InsightsAGPChart::setProfile(InsightsAGP profile, GlucoseUnits unit)
{
    // Equal profile and unit leave every cached value valid, so nothing is recomputed or
    // announced.
    if (profile == profile_ && unit == unit_) {
        return;
    }
    profile_ = std::move(profile);
    unit_ = unit;
    // Points, domain and ticks depend on each other in this order: ticks are built from the new
    // domain.
    points_ = InsightsAGPPlot::points(profile_.bins);
    domain_ = yDomain(profile_, unit_);
    ticks_ = yTicks(domain_, unit_);
    updateAccessibleDescription(targetRange_, QStringLiteral("%1 to %2 %3")
                                                  .arg(InsightsFormat::glucose(kTargetLowMgdl, unit_),
                                                       InsightsFormat::glucose(kTargetHighMgdl, unit_),
                                                       InsightsFormat::unitText(unit_)));
    // The domain may have changed, which moves the target band's pixel edges even at the same
    // widget size.
    placeTargetRange();
    // The same quarter hour, with the values it has now; nothing is spoken for it.
    activeBinMoved(false);
}

void InsightsAGPChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // plotFrame depends on the widget size, so the target band's rectangle must follow each
    // resize.
    placeTargetRange();
}

void InsightsAGPChart::placeTargetRange()
{
    const QRectF f = plotFrame();
    const double top = yPosition(toUnit(kTargetHighMgdl));
    const double bottom = yPosition(toUnit(kTargetLowMgdl));
    // toAlignedRect rounds outward to whole pixels, so the accessible rectangle covers the drawn
    // band.
    targetRange_->setGeometry(QRectF(f.left(), top, f.width(), bottom - top).toAlignedRect());
}

QSize InsightsAGPChart::sizeHint() const { return {560, kChartHeight}; }
QSize InsightsAGPChart::minimumSizeHint() const { return {300, kChartHeight}; }

double InsightsAGPChart::toUnit(double mgdl) const
{
    // 18 mg/dL per mmol/L, the same factor yDomain uses, so both units place the target band
    // alike.
    return unit_ == GlucoseUnits::mgdL ? mgdl : mgdl / 18.0;
}

InsightsAGPChart::YDomain InsightsAGPChart::yDomain(const InsightsAGP &profile, GlucoseUnits unit)
{
    // Starting from the target limits keeps the whole target range inside the domain even for an
    // empty profile.
    double lowest = kTargetLowMgdl;
    double highest = kTargetHighMgdl;
    for (const auto &bin : profile.bins) {
        if (bin.percentiles) {
            if (std::isfinite(bin.percentiles->p5Mgdl)) {
                lowest = std::min(lowest, bin.percentiles->p5Mgdl);
            }
            if (std::isfinite(bin.percentiles->p95Mgdl)) {
                highest = std::max(highest, bin.percentiles->p95Mgdl);
            }
        }
    }
    if (unit == GlucoseUnits::mmolL) {
        lowest /= 18.0;
        highest /= 18.0;
    }
    // The domain snaps to whole steps after a quarter-step pad: in mg/dL with lowest 55 and
    // highest 250, the lower bound is 50 × floor(42.5 / 50) = 0 and the upper 50 × ceil(262.5 /
    // 50) = 300.
    const double step = unit == GlucoseUnits::mgdL ? 50 : 2;
    const double pad = step * 0.25;
    double lower = step * std::floor((lowest - pad) / step);
    // Glucose values are never negative, so the padding may not push the axis below zero.
    if (lower < 0) {
        lower = 0;
    }
    const double upper = step * std::ceil((highest + pad) / step);
    return {lower, upper};
}

std::vector<double> InsightsAGPChart::yTicks(const YDomain &domain, GlucoseUnits unit)
{
    // The first step that divides the span into at most five intervals wins; for a span of 300
    // mg/dL, 50 gives 6 and 100 gives 3, so the ticks are 0, 100, 200 and 300.
    const std::vector<double> steps = unit == GlucoseUnits::mgdL ? std::vector<double>{10, 20, 25, 50, 100, 200, 500}
                                                                  : std::vector<double>{0.5, 1, 2, 2.5, 5, 10, 20};
    const double span = domain.upper - domain.lower;
    double step = steps.back();
    for (const double candidate : steps) {
        if (span / candidate <= 5.0 + 1e-9) {
            step = candidate;
            break;
        }
    }
    std::vector<double> ticks;
    // A span that is zero, negative, NaN or infinite yields no ticks instead of looping.
    if (!(span > 0) || !std::isfinite(span)) {
        return ticks;
    }
    // The 1e-9 tolerance keeps the upper bound when repeated additions overshoot it by rounding;
    // the 50-tick cap bounds the loop.
    for (double value = std::ceil(domain.lower / step) * step; value <= domain.upper + 1e-9 && ticks.size() < 50;
         value += step) {
        ticks.push_back(value);
    }
    return ticks;
}

QRectF InsightsAGPChart::plotFrame() const
{
    return QRectF(kLeftMargin, kTopMargin, std::max(0.0, width() - kLeftMargin - kRightMargin),
                  std::max(0.0, height() - kTopMargin - kBottomMargin));
}

double InsightsAGPChart::xPosition(double minute) const
{
    const QRectF f = plotFrame();
    // Minute 0 maps to the frame's left edge and kDayMinutes to its right edge.
    return f.left() + minute / kDayMinutes * f.width();
}

double InsightsAGPChart::yPosition(double value) const
{
    const QRectF f = plotFrame();
    const double span = domain_.upper - domain_.lower;
    // Larger values go up: the domain's lower bound lands on the frame's bottom edge.
    return f.bottom() - (value - domain_.lower) / span * f.height();
}

std::optional<int> InsightsAGPChart::quarterHourStart(double minuteValue)
{
    // Truncation then rounding down to a multiple of 15 gives the bin start: minute 127.8 becomes
    // 127, then 120.
    const auto minute = clampedInt(std::trunc(minuteValue), 0, 1439);
    if (!minute) {
        return std::nullopt;
    }
    return *minute - (*minute % 15);
}

std::optional<int> InsightsAGPChart::minuteAt(QPointF point) const
{
    const QRectF f = plotFrame();
    // The minimum edges belong to the frame, the maximum edges do not.
    if (!(point.x() >= f.left() && point.x() < f.right() && point.y() >= f.top() && point.y() < f.bottom()) ||
        !(f.width() > 0)) {
        return std::nullopt;
    }
    return quarterHourStart((point.x() - f.left()) / f.width() * kDayMinutes);
}

void InsightsAGPChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF f = plotFrame();
    if (f.width() <= 0 || f.height() <= 0) {
        return;
    }
    QFont small = font();
    // Labels use 85% of the widget font, never below 7 points.
    small.setPointSizeF(std::max(7.0, small.pointSizeF() * 0.85));
    p.setFont(small);
    const QFontMetricsF metrics(small);

    // Target range and its boundaries.
    const double targetTop = yPosition(toUnit(kTargetHighMgdl));
    const double targetBottom = yPosition(toUnit(kTargetLowMgdl));
    p.fillRect(QRectF(f.left(), targetTop, f.width(), targetBottom - targetTop), withAlpha(InsightsColors::green(), 0.045));
    QPen dashed(withAlpha(InsightsColors::green(), 0.4), 1);
    dashed.setDashPattern({4, 4});
    p.setPen(dashed);
    p.drawLine(QPointF(f.left(), targetTop), QPointF(f.right(), targetTop));
    p.drawLine(QPointF(f.left(), targetBottom), QPointF(f.right(), targetBottom));

    // Grid and axes.
    p.setPen(QPen(primary(palette(), 0.08), 1));
    for (const double tick : ticks_) {
        const double y = yPosition(tick);
        p.drawLine(QPointF(f.left(), y), QPointF(f.right(), y));
    }
    p.setPen(QPen(primary(palette(), 0.06), 1));
    // Vertical grid lines every six hours, from midnight to the following midnight.
    for (int minute = 0; minute <= 1440; minute += 360) {
        const double x = xPosition(minute);
        p.drawLine(QPointF(x, f.top()), QPointF(x, f.bottom()));
    }
    p.setPen(InsightsColors::secondaryText(palette()));
    for (const double tick : ticks_) {
        const QString text = unit_ == GlucoseUnits::mgdL ? InsightsFormat::decimal(tick, 0)
                                                          : InsightsFormat::shortDecimal(tick, 1);
        // Value labels sit right of the frame, lowered by half the ascent so each is roughly
        // centred on its grid line.
        p.drawText(QPointF(f.right() + 6, yPosition(tick) + metrics.ascent() / 2 - 1), text);
    }
    for (int minute = 0; minute <= 1440; minute += 360) {
        const QString text = InsightsFormat::timeLabel(minute, false);
        const double textWidth = metrics.horizontalAdvance(text);
        double x = xPosition(minute);
        // The last label is right-aligned and the first left-aligned so that neither runs past the
        // frame's ends; inner labels are centred.
        if (minute == 1440) {
            x -= textWidth;
        } else if (minute != 0) {
            x -= textWidth / 2;
        }
        p.drawText(QPointF(x, f.bottom() + 4 + metrics.ascent()), text);
    }

    // Bands and median, one piece per segment so that gaps stay open.
    p.save();
    // The clip extends slightly past the frame so the rounded 2.5-pixel median pen is not cut at
    // the edges.
    p.setClipRect(f.adjusted(-1, -2, 1, 2));
    std::map<int, std::vector<const InsightsAGPPlot::Point *>> segments;
    for (const auto &point : points_) {
        // Points are grouped by segment number; std::map visits the segments in ascending order,
        // and each keeps the order of points_.
        segments[point.segment].push_back(&point);
    }
    const auto band = [&](const std::vector<const InsightsAGPPlot::Point *> &pts, auto lowerOf, auto upperOf,
                          const QColor &color) {
        QPolygonF polygon;
        // The polygon follows the lower percentile forwards and the upper one backwards, closing
        // into a band between them.
        for (const auto *pt : pts) {
            polygon << QPointF(xPosition(pt->minute), yPosition(toUnit(lowerOf(pt->percentiles))));
        }
        for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
            polygon << QPointF(xPosition((*it)->minute), yPosition(toUnit(upperOf((*it)->percentiles))));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(polygon);
    };
    for (const auto &[segment, pts] : segments) {
        // The 5–95 band is painted first and the 25–75 band over it, so the inner band stays
        // visible; the median goes on top of both.
        band(pts, [](const InsightsAGPPercentiles &q) { return q.p5Mgdl; },
             [](const InsightsAGPPercentiles &q) { return q.p95Mgdl; }, outerBandColor(palette()));
        band(pts, [](const InsightsAGPPercentiles &q) { return q.p25Mgdl; },
             [](const InsightsAGPPercentiles &q) { return q.p75Mgdl; }, innerBandColor(palette()));
    }
    QPen medianPen(medianColor(palette()), 2.5);
    medianPen.setCapStyle(Qt::RoundCap);
    medianPen.setJoinStyle(Qt::RoundJoin);
    for (const auto &[segment, pts] : segments) {
        QPolygonF line;
        for (const auto *pt : pts) {
            line << QPointF(xPosition(pt->minute), yPosition(toUnit(pt->percentiles.medianMgdl)));
        }
        p.setPen(medianPen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line);
    }
    p.restore();

    // The active bin: rule, median point and callout.
    const auto bin = activeBin();
    if (!bin) {
        return;
    }
    // 7.5 minutes past the bin start is the middle of its quarter hour.
    const double x = xPosition(bin->startMinute + 7.5);
    p.setPen(QPen(primary(palette(), 0.35), 1));
    p.drawLine(QPointF(x, f.top()), QPointF(x, f.bottom()));
    if (bin->percentiles) {
        const QPointF centre(x, yPosition(toUnit(bin->percentiles->medianMgdl)));
        p.setPen(Qt::NoPen);
        // Both discs share one radius: the window colour is painted first and the card colour over
        // it, then the smaller median dot.
        p.setBrush(InsightsColors::windowBackground(palette()));
        p.drawEllipse(centre, 6.5, 6.5);
        p.setBrush(InsightsColors::cardBackground(palette()));
        p.drawEllipse(centre, 6.5, 6.5);
        p.setBrush(medianColor(palette()));
        p.drawEllipse(centre, 4, 4);
    }
    const auto rect = calloutRect();
    // A callout rectangle with no width is skipped rather than painted.
    if (!rect || rect->width() <= 0) {
        return;
    }
    paintCallout(p, *rect);
}

} // namespace quillby
