/*
 * Holds the graph's GlucoseGraphModel and redraws and re-describes it through
 * GlucoseGraphRenderer. The setters store a value and then schedule a repaint, refresh the
 * accessible name, or both. Painting and the accessible name both read the time from the injected
 * clock, and judge the newest reading through the optional newest-reading-time function.
 */
#include "menubar/GlucoseGraphView.h"

#include "menubar/StatusBarAccessibility.h"

#include <QPainter>

#include <utility>

namespace quillby {

GlucoseGraphView::GlucoseGraphView(std::shared_ptr<const Clock> clock, StatusDateFormatter formatter, QWidget *parent)
    : QWidget(parent), clock_(std::move(clock)), formatter_(std::move(formatter))
{
    // The accessible name is computed once here, so the clock must already be set;
    // refreshAccessibilityText dereferences clock_.
    installStatusBarAccessibility();
    setFixedSize(kWidth, kHeight);
    // The renderer fills the whole view before drawing, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setObjectName(QStringLiteral("glucoseGraphView"));
    setAccessibleDescription(QStringLiteral("Displays your glucose readings over time with high and low threshold lines"));
    refreshAccessibilityText();
}

void GlucoseGraphView::setGlucoseHistory(SharedGlucoseReadings readings)
{
    model_.glucoseHistory = std::move(readings);
    update();
    refreshAccessibilityText();
}

void GlucoseGraphView::setLowThreshold(double mgdL)
{
    model_.lowThreshold = mgdL;
    refreshAccessibilityText();
}

void GlucoseGraphView::setHighThreshold(double mgdL)
{
    model_.highThreshold = mgdL;
    refreshAccessibilityText();
}

void GlucoseGraphView::setMeasurementUnit(const QString &unit)
{
    model_.measurementUnit = unit;
    refreshAccessibilityText();
}

void GlucoseGraphView::setTimeWindow(GraphTimeWindow window)
{
    model_.timeWindow = window;
    update();
}

void GlucoseGraphView::setNewestReadingTime(std::function<Date(Date now)> readingTime)
{
    newestReadingTime_ = std::move(readingTime);
    update();
    refreshAccessibilityText();
}

Date GlucoseGraphView::newestReadingTime(Date now) const
{
    // Without a function, the newest reading is judged at `now` itself.
    return newestReadingTime_ ? newestReadingTime_(now) : now;
}

GlucoseReadings GlucoseGraphView::visibleReadings(Date now) const
{
    return GlucoseGraphRenderer::visibleReadings(model_.glucoseHistory, model_.timeWindow, now);
}

void GlucoseGraphView::refreshAccessibilityText()
{
    // Only a change is reported to screen readers (see StatusBarController::setAccessibilityValue).
    const Date now = clock_->now();
    const QString name = GlucoseGraphRenderer::accessibilityLabel(model_, now, newestReadingTime(now), formatter_);
    // Assigns only a different name, so an unchanged label is not reported again.
    if (accessibleName() != name) {
        setAccessibleName(name);
    }
}

void GlucoseGraphView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const Date now = clock_->now();
    GlucoseGraphRenderer::draw(painter, size(), model_, now, newestReadingTime(now), formatter_);
}

} // namespace quillby
