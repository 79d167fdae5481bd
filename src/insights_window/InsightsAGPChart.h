#pragma once

#include "core/GlucoseReading.h"
#include "insights/InsightsAGP.h"
#include "insights_window/InsightsAGPPlot.h"

#include <QFont>
#include <QImage>
#include <QWidget>

#include <optional>
#include <vector>

class QPainter;

namespace quillby {

class Announcer;

// The painted profile chart: target range, the 5–95 % and 25–75 % bands and the median line
// over 24 hours, with hover, click and keyboard selection of one quarter hour and a callout of
// that bin's own values.
class InsightsAGPChart : public QWidget {
    Q_OBJECT
public:
    InsightsAGPChart(InsightsAGP profile, GlucoseUnits unit, QWidget *parent = nullptr);

    // Shows another profile or unit in place. The hovered and the selected quarter hour stay:
    // they belong to the card, not to the data it shows.
    void setProfile(InsightsAGP profile, GlucoseUnits unit);
    const InsightsAGP &profile() const { return profile_; }
    // Where a quarter hour chosen by keyboard or click is spoken (none: only the chart's
    // description tells it).
    void setAnnouncer(Announcer *announcer) { announcer_ = announcer; }

    // --- Geometry and scale ---
    QRectF plotFrame() const;
    struct YDomain {
        double lower = 0;
        double upper = 0;
        bool operator==(const YDomain &) const = default;
    };
    // In the view's unit.
    static YDomain yDomain(const InsightsAGP &profile, GlucoseUnits unit);
    // The y axis marks (about five, at a readable step) inside the domain.
    static std::vector<double> yTicks(const YDomain &domain, GlucoseUnits unit);
    // The quarter hour under a point of the widget, or none outside the plot frame.
    std::optional<int> minuteAt(QPointF point) const;
    // The same rule for an x value already read off the plot (minutes, any double).
    static std::optional<int> quarterHourStart(double minuteValue);
    double xPosition(double minute) const;
    double yPosition(double value) const;

    // --- Hover and selection ---
    std::optional<int> hoveredMinute() const { return hoveredMinute_; }
    std::optional<int> selectedMinute() const { return selectedMinute_; }
    void updateHover(std::optional<QPointF> location);   // none: the pointer left
    void toggleSelection(QPointF location);
    // The hovered bin, else the selected one; none when neither matches a bin.
    std::optional<InsightsAGPBin> activeBin() const;
    // Where the callout of the active bin goes, or none.
    std::optional<QRectF> calloutRect() const;
    QStringList calloutLines() const;
    // The callout of the active bin laid out: each line with its font and the top of its box,
    // inside a card with 10 points of padding left and right and 8 above and below.
    struct CalloutLine {
        // The title; the median with its unit; a row of the range grid (label, tab, values);
        // the note of days; a line of the text shown without percentiles.
        enum class Kind { title, median, range, note, text };
        Kind kind = Kind::text;
        QString text;
        QFont font;
        double top = 0;   // from the card's top
        double height = 0;
        double ascent = 0;
    };
    struct CalloutLayout {
        std::vector<CalloutLine> lines;
        double labelWidth = 0;   // the range grid's first column
        QSizeF size;
    };
    CalloutLayout calloutLayout() const;
    // What is spoken of a bin: its time and its values; of the active bin, or without one, of
    // the profile.
    QString binDescription(const InsightsAGPBin &bin) const;
    QString activeBinDescription() const;

    // --- Texts ---
    static QString binLabel(const InsightsAGPBin &bin);
    // The callout's shadow: black at 12 % opacity blurred with a radius of 8 points, as an image
    // that reaches the radius beyond a card of `size` on every side.
    static constexpr double kCalloutShadowRadius = 8;
    static constexpr double kCalloutShadowOpacity = 0.12;
    static QImage calloutShadow(QSizeF size, qreal devicePixelRatio);
    static QString medianAccessibilityValue(const InsightsAGPBin &bin, const InsightsAGPPercentiles &percentiles,
                                            GlucoseUnits unit);
    const std::vector<InsightsAGPPlot::Point> &points() const { return points_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void activeBinChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setHovered(std::optional<int> minute);
    void setSelected(std::optional<int> minute);
    void activeBinMoved(bool speak);
    void placeTargetRange();
    // The callout card of the active quarter hour at `rect`: shadow, card, border and lines.
    void paintCallout(QPainter &p, const QRectF &rect) const;
    double toUnit(double mgdl) const;

    InsightsAGP profile_;
    GlucoseUnits unit_;
    std::vector<InsightsAGPPlot::Point> points_;
    YDomain domain_;
    std::vector<double> ticks_;
    std::optional<int> hoveredMinute_;
    std::optional<int> selectedMinute_;
    // The target range as screen readers find it: an element over the drawn range, named
    // "Target range" with its bounds, that lets the pointer through to the chart.
    QWidget *targetRange_ = nullptr;
    Announcer *announcer_ = nullptr;
};

} // namespace quillby
