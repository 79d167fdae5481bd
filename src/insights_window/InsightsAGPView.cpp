#include "insights_window/InsightsAGPView.h"

#include "insights_window/InsightsFormat.h"
#include "insights_window/InsightsSurfaces.h"
#include "platform/Announcer.h"
#include "platform/Appearance.h"
#include "widgets/AccessibilityMarks.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimeZone>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>

namespace quillby {

namespace {

constexpr double kDayMinutes = 1440;
constexpr double kTargetLowMgdl = 70;
constexpr double kTargetHighMgdl = 180;
constexpr int kChartHeight = 300;
// Room around the plot: x labels below, y labels at the trailing edge.
constexpr double kLeftMargin = 4;
constexpr double kTopMargin = 6;
constexpr double kRightMargin = 40;
constexpr double kBottomMargin = 22;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

// The colours that carry meaning, for the appearance of `palette`.
QColor medianColor(const QPalette &palette)
{
    return isDarkPalette(palette) ? QColor::fromRgbF(0.67f, 0.82f, 1.0f) : InsightsColors::systemBlue();
}
QColor outerBandColor(const QPalette &palette)
{
    return withAlpha(InsightsColors::systemBlue(), isDarkPalette(palette) ? 0.14 : 0.11);
}
QColor innerBandColor(const QPalette &palette)
{
    return withAlpha(InsightsColors::systemBlue(), isDarkPalette(palette) ? 0.30 : 0.24);
}
QColor primary(const QPalette &palette, double alpha)
{
    return withAlpha(palette.color(QPalette::WindowText), alpha);
}

// `font` at `factor` of its size, never below 7 points.
QFont calloutFont(QFont font, double factor, int weight = -1)
{
    if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(9, static_cast<int>(std::lround(font.pixelSize() * factor))));
    } else {
        font.setPointSizeF(std::max(7.0, font.pointSizeF() * factor));
    }
    if (weight >= 0) {
        font.setWeight(static_cast<QFont::Weight>(weight));
    }
    return font;
}

// The callout's type sizes, from the chart's font: caption, the smallest caption, the median.
constexpr double kCaptionScale = 0.85;
constexpr double kSmallestCaptionScale = 0.75;
constexpr double kMedianScale = 1.6;
constexpr double kCalloutPaddingX = 10;
constexpr double kCalloutPaddingY = 8;
constexpr double kCalloutRowSpacing = 4;   // between the card's rows
constexpr double kCalloutGridRowSpacing = 2;
constexpr double kCalloutGridColumnSpacing = 8;
constexpr double kCalloutMedianUnitSpacing = 3;

// Blurs the alpha of `image` (premultiplied) with three box passes each way, close to a
// Gaussian blur of standard deviation `radius` / 2.
void blurAlpha(QImage &image, double radius)
{
    const int box = std::max(1, static_cast<int>(std::lround(radius / 2)));
    const int w = image.width();
    const int h = image.height();
    std::vector<int> alpha(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            alpha[static_cast<std::size_t>(y) * w + x] = qAlpha(line[x]);
        }
    }
    std::vector<int> scratch(alpha.size());
    const auto pass = [&](bool horizontal) {
        const int lines = horizontal ? h : w;
        const int length = horizontal ? w : h;
        for (int l = 0; l < lines; ++l) {
            const auto at = [&](int i) -> int & {
                return alpha[horizontal ? static_cast<std::size_t>(l) * w + i : static_cast<std::size_t>(i) * w + l];
            };
            int sum = 0;
            for (int i = -box; i <= box; ++i) {
                sum += (i >= 0 && i < length) ? at(i) : 0;
            }
            for (int i = 0; i < length; ++i) {
                scratch[static_cast<std::size_t>(i)] = (sum + box) / (2 * box + 1);
                const int out = i - box;
                const int in = i + box + 1;
                sum -= (out >= 0 && out < length) ? at(out) : 0;
                sum += (in >= 0 && in < length) ? at(in) : 0;
            }
            for (int i = 0; i < length; ++i) {
                at(i) = scratch[static_cast<std::size_t>(i)];
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            line[x] = qRgba(0, 0, 0, alpha[static_cast<std::size_t>(y) * w + x]);
        }
    }
}

// A small painted swatch for the legend.
class Swatch : public QWidget {
public:
    enum class Kind { median, inner, outer, target };
    Swatch(Kind kind, QWidget *parent) : QWidget(parent), kind_(kind)
    {
        setFixedSize(kind == Kind::median ? QSize(14, 3) : QSize(12, 10));
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF r = rect();
        switch (kind_) {
        case Kind::median:
            p.setBrush(medianColor(palette()));
            p.drawRoundedRect(r, 1.5, 1.5);
            break;
        case Kind::inner:
            p.setBrush(innerBandColor(palette()));
            p.drawRoundedRect(r, 2, 2);
            break;
        case Kind::outer:
            p.setBrush(outerBandColor(palette()));
            p.drawRoundedRect(r, 2, 2);
            break;
        case Kind::target:
            p.setBrush(withAlpha(InsightsColors::green(), 0.18));
            p.drawRoundedRect(r, 2, 2);
            p.setPen(QPen(withAlpha(InsightsColors::green(), 0.6), 1));
            p.drawLine(QPointF(r.left(), r.top() + 0.5), QPointF(r.right(), r.top() + 0.5));
            p.drawLine(QPointF(r.left(), r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
            break;
        }
    }

private:
    Kind kind_;
};

QWidget *legendItem(Swatch::Kind kind, const QString &text, const QString &accessibleLabel, QWidget *parent)
{
    auto *item = new QWidget(parent);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    auto *swatch = new Swatch(kind, item);
    hideFromAccessibility(swatch);
    row->addWidget(swatch, 0, Qt::AlignVCenter);
    auto *label = plainLabel(text, item);
    label->setAccessibleName(accessibleLabel);
    row->addWidget(label);
    return item;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Chart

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
    if (profile == profile_ && unit == unit_) {
        return;
    }
    profile_ = std::move(profile);
    unit_ = unit;
    points_ = InsightsAGPPlot::points(profile_.bins);
    domain_ = yDomain(profile_, unit_);
    ticks_ = yTicks(domain_, unit_);
    updateAccessibleDescription(targetRange_, QStringLiteral("%1 to %2 %3")
                                                  .arg(InsightsFormat::glucose(kTargetLowMgdl, unit_),
                                                       InsightsFormat::glucose(kTargetHighMgdl, unit_),
                                                       InsightsFormat::unitText(unit_)));
    placeTargetRange();
    // The same quarter hour, with the values it has now; nothing is spoken for it.
    activeBinMoved(false);
}

void InsightsAGPChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTargetRange();
}

void InsightsAGPChart::placeTargetRange()
{
    const QRectF f = plotFrame();
    const double top = yPosition(toUnit(kTargetHighMgdl));
    const double bottom = yPosition(toUnit(kTargetLowMgdl));
    targetRange_->setGeometry(QRectF(f.left(), top, f.width(), bottom - top).toAlignedRect());
}

QSize InsightsAGPChart::sizeHint() const { return {560, kChartHeight}; }
QSize InsightsAGPChart::minimumSizeHint() const { return {300, kChartHeight}; }

double InsightsAGPChart::toUnit(double mgdl) const
{
    return unit_ == GlucoseUnits::mgdL ? mgdl : mgdl / 18.0;
}

InsightsAGPChart::YDomain InsightsAGPChart::yDomain(const InsightsAGP &profile, GlucoseUnits unit)
{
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
    const double step = unit == GlucoseUnits::mgdL ? 50 : 2;
    const double pad = step * 0.25;
    double lower = step * std::floor((lowest - pad) / step);
    if (lower < 0) {
        lower = 0;
    }
    const double upper = step * std::ceil((highest + pad) / step);
    return {lower, upper};
}

std::vector<double> InsightsAGPChart::yTicks(const YDomain &domain, GlucoseUnits unit)
{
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
    if (!(span > 0) || !std::isfinite(span)) {
        return ticks;
    }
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
    return f.left() + minute / kDayMinutes * f.width();
}

double InsightsAGPChart::yPosition(double value) const
{
    const QRectF f = plotFrame();
    const double span = domain_.upper - domain_.lower;
    return f.bottom() - (value - domain_.lower) / span * f.height();
}

std::optional<int> InsightsAGPChart::quarterHourStart(double minuteValue)
{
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

void InsightsAGPChart::updateHover(std::optional<QPointF> location)
{
    setHovered(location ? minuteAt(*location) : std::nullopt);
}

void InsightsAGPChart::toggleSelection(QPointF location)
{
    const auto minute = minuteAt(location);
    setSelected(minute == selectedMinute_ ? std::nullopt : minute);
}

void InsightsAGPChart::setHovered(std::optional<int> minute)
{
    if (minute != hoveredMinute_) {
        hoveredMinute_ = minute;
        activeBinMoved(false);
    }
}

void InsightsAGPChart::setSelected(std::optional<int> minute)
{
    if (minute != selectedMinute_) {
        selectedMinute_ = minute;
        activeBinMoved(true);
    }
}

QString InsightsAGPChart::binDescription(const InsightsAGPBin &bin) const
{
    QString values;
    if (bin.percentiles) {
        values = medianAccessibilityValue(bin, *bin.percentiles, unit_);
    } else if (bin.readingCount > 0) {
        values = QStringLiteral("Readings from ") + InsightsFormat::dayCount(bin.dayCount) +
                 QStringLiteral(". At least %1 are needed.").arg(kInsightsAGPMinimumDays);
    } else {
        values = QStringLiteral("No readings collected");
    }
    return binLabel(bin) + QStringLiteral(": ") + values;
}

QString InsightsAGPChart::activeBinDescription() const
{
    const auto bin = activeBin();
    return bin ? binDescription(*bin) : InsightsAGPView::profileHelpText(profile_);
}

void InsightsAGPChart::activeBinMoved(bool speak)
{
    updateAccessibleDescription(this, activeBinDescription());
    // A description change reaches Orca as an object, which it does not speak: the quarter hour
    // chosen by keyboard or click is told through the announcer as well (the chosen one, also
    // while the pointer rests on another).
    if (speak && announcer_ && selectedMinute_) {
        const auto chosen = std::find_if(profile_.bins.begin(), profile_.bins.end(),
                                         [&](const InsightsAGPBin &bin) { return bin.startMinute == *selectedMinute_; });
        if (chosen != profile_.bins.end()) {
            announcer_->announce(binDescription(*chosen));
        }
    }
    update();
    emit activeBinChanged();
}

std::optional<InsightsAGPBin> InsightsAGPChart::activeBin() const
{
    const auto minute = hoveredMinute_ ? hoveredMinute_ : selectedMinute_;
    if (!minute) {
        return std::nullopt;
    }
    const auto found = std::find_if(profile_.bins.begin(), profile_.bins.end(),
                                    [&](const InsightsAGPBin &bin) { return bin.startMinute == *minute; });
    if (found == profile_.bins.end()) {
        return std::nullopt;
    }
    return *found;
}

QString InsightsAGPChart::binLabel(const InsightsAGPBin &bin)
{
    return InsightsFormat::timeLabel(bin.startMinute, true) + QStringLiteral("–") +
           InsightsFormat::timeLabel(bin.startMinute + 15, true);
}

QString InsightsAGPChart::medianAccessibilityValue(const InsightsAGPBin &bin, const InsightsAGPPercentiles &p,
                                                   GlucoseUnits unit)
{
    const auto v = [unit](double mgdl) { return InsightsFormat::glucose(mgdl, unit); };
    return QStringLiteral("Median %1; middle 50 percent %2 to %3; middle 90 percent %4 to %5 %6, from %7 and %8 "
                          "readings.")
        .arg(v(p.medianMgdl), v(p.p25Mgdl), v(p.p75Mgdl), v(p.p5Mgdl), v(p.p95Mgdl), InsightsFormat::unitText(unit),
             InsightsFormat::dayCount(bin.dayCount), InsightsFormat::integer(bin.readingCount));
}

QStringList InsightsAGPChart::calloutLines() const
{
    const auto bin = activeBin();
    if (!bin) {
        return {};
    }
    QStringList lines{binLabel(*bin)};
    const auto v = [this](double mgdl) { return InsightsFormat::glucose(mgdl, unit_); };
    if (bin->percentiles) {
        const auto &p = *bin->percentiles;
        lines << v(p.medianMgdl) + QLatin1Char(' ') + InsightsFormat::unitText(unit_) + QStringLiteral(" median")
              << QStringLiteral("Middle 50%\t") + v(p.p25Mgdl) + QStringLiteral("–") + v(p.p75Mgdl)
              << QStringLiteral("Middle 90%\t") + v(p.p5Mgdl) + QStringLiteral("–") + v(p.p95Mgdl)
              << QStringLiteral("From ") + InsightsFormat::dayCount(bin->dayCount);
    } else if (bin->readingCount > 0) {
        lines << QStringLiteral("Readings from ") + InsightsFormat::dayCount(bin->dayCount) + QLatin1Char('.')
              << QStringLiteral("At least %1 are needed.").arg(kInsightsAGPMinimumDays);
    } else {
        lines << QStringLiteral("No readings collected");
    }
    return lines;
}

InsightsAGPChart::CalloutLayout InsightsAGPChart::calloutLayout() const
{
    CalloutLayout layout;
    const QStringList lines = calloutLines();
    if (lines.isEmpty()) {
        return layout;
    }
    const bool hasPercentiles = activeBin() && activeBin()->percentiles;
    QFont base = font();
    base.setStyleHint(QFont::SansSerif);
    const QFont caption = calloutFont(base, kCaptionScale);
    const QFont title = calloutFont(base, kCaptionScale, QFont::Medium);
    const QFont smallest = calloutFont(base, kSmallestCaptionScale);
    const QFont median = calloutFont(base, kMedianScale, QFont::DemiBold);
    const QFontMetricsF captionMetrics(caption);
    layout.labelWidth = std::max(evenDigitAdvance(QStringLiteral("Middle 50%"), captionMetrics),
                                 evenDigitAdvance(QStringLiteral("Middle 90%"), captionMetrics));
    double y = kCalloutPaddingY;
    double width = 0;
    for (int i = 0; i < lines.size(); ++i) {
        CalloutLine line;
        line.text = lines[i];
        if (i == 0) {
            line.kind = CalloutLine::Kind::title;
            line.font = title;
        } else if (hasPercentiles && i == 1) {
            line.kind = CalloutLine::Kind::median;
            line.font = median;
        } else if (hasPercentiles && line.text.contains(QLatin1Char('\t'))) {
            line.kind = CalloutLine::Kind::range;
            line.font = caption;
        } else if (hasPercentiles) {
            line.kind = CalloutLine::Kind::note;   // "From <days>"
            line.font = smallest;
        } else {
            line.kind = CalloutLine::Kind::text;
            line.font = caption;
        }
        const QFontMetricsF metrics(line.font);
        double lineWidth = 0;
        switch (line.kind) {
        case CalloutLine::Kind::median:
            lineWidth = evenDigitAdvance(line.text.section(QLatin1Char(' '), 0, 0), metrics) +
                        kCalloutMedianUnitSpacing +
                        evenDigitAdvance(line.text.section(QLatin1Char(' '), 1), captionMetrics);
            break;
        case CalloutLine::Kind::range:
            lineWidth = layout.labelWidth + kCalloutGridColumnSpacing +
                        evenDigitAdvance(line.text.section(QLatin1Char('\t'), 1), metrics);
            break;
        default:
            lineWidth = evenDigitAdvance(line.text, metrics);
            break;
        }
        width = std::max(width, lineWidth);
        if (i > 0) {
            // The rows of the range grid are closer together than the card's rows; the two lines
            // of one text follow each other directly.
            const CalloutLine &previous = layout.lines.back();
            if (previous.kind == CalloutLine::Kind::range && line.kind == CalloutLine::Kind::range) {
                y += kCalloutGridRowSpacing;
            } else if (!(previous.kind == CalloutLine::Kind::text && line.kind == CalloutLine::Kind::text)) {
                y += kCalloutRowSpacing;
            }
        }
        line.top = y;
        line.height = metrics.height();
        line.ascent = metrics.ascent();
        y += line.height;
        layout.lines.push_back(line);
    }
    layout.size = QSizeF(std::ceil(width + 2 * kCalloutPaddingX), std::ceil(y + kCalloutPaddingY));
    return layout;
}

std::optional<QRectF> InsightsAGPChart::calloutRect() const
{
    const auto bin = activeBin();
    if (!bin) {
        return std::nullopt;
    }
    const QRectF f = plotFrame();
    const double x = xPosition(bin->startMinute + 7.5);
    if (!std::isfinite(x)) {
        return std::nullopt;
    }
    const QSizeF ideal = calloutLayout().size;
    if (x < f.center().x()) {
        const double width = std::min(ideal.width(), std::max(0.0, f.right() - x - 10));
        return QRectF(x + 10, f.top() + 6, width, ideal.height());
    }
    const double width = std::min(ideal.width(), std::max(0.0, x - f.left() - 10));
    return QRectF(x - 10 - width, f.top() + 6, width, ideal.height());
}

QImage InsightsAGPChart::calloutShadow(QSizeF size, qreal devicePixelRatio)
{
    const double margin = kCalloutShadowRadius;
    const QSize pixels((QSizeF(size.width() + 2 * margin, size.height() + 2 * margin) * devicePixelRatio).toSize());
    if (pixels.isEmpty()) {
        return {};
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(devicePixelRatio, devicePixelRatio);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(QPointF(margin, margin), size), 10, 10);
    }
    blurAlpha(image, kCalloutShadowRadius * devicePixelRatio);
    // Black at 12 % where the card's shape is whole.
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter painter(&shadow);
        painter.setOpacity(kCalloutShadowOpacity);
        painter.drawImage(0, 0, image);
    }
    shadow.setDevicePixelRatio(devicePixelRatio);
    return shadow;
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
    for (int minute = 0; minute <= 1440; minute += 360) {
        const double x = xPosition(minute);
        p.drawLine(QPointF(x, f.top()), QPointF(x, f.bottom()));
    }
    p.setPen(InsightsColors::secondaryText(palette()));
    for (const double tick : ticks_) {
        const QString text = unit_ == GlucoseUnits::mgdL ? InsightsFormat::decimal(tick, 0)
                                                          : InsightsFormat::shortDecimal(tick, 1);
        p.drawText(QPointF(f.right() + 6, yPosition(tick) + metrics.ascent() / 2 - 1), text);
    }
    for (int minute = 0; minute <= 1440; minute += 360) {
        const QString text = InsightsFormat::timeLabel(minute, false);
        const double textWidth = metrics.horizontalAdvance(text);
        double x = xPosition(minute);
        if (minute == 1440) {
            x -= textWidth;
        } else if (minute != 0) {
            x -= textWidth / 2;
        }
        p.drawText(QPointF(x, f.bottom() + 4 + metrics.ascent()), text);
    }

    // Bands and median, one piece per segment so that gaps stay open.
    p.save();
    p.setClipRect(f.adjusted(-1, -2, 1, 2));
    std::map<int, std::vector<const InsightsAGPPlot::Point *>> segments;
    for (const auto &point : points_) {
        segments[point.segment].push_back(&point);
    }
    const auto band = [&](const std::vector<const InsightsAGPPlot::Point *> &pts, auto lowerOf, auto upperOf,
                          const QColor &color) {
        QPolygonF polygon;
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
    const double x = xPosition(bin->startMinute + 7.5);
    p.setPen(QPen(primary(palette(), 0.35), 1));
    p.drawLine(QPointF(x, f.top()), QPointF(x, f.bottom()));
    if (bin->percentiles) {
        const QPointF centre(x, yPosition(toUnit(bin->percentiles->medianMgdl)));
        p.setPen(Qt::NoPen);
        p.setBrush(InsightsColors::windowBackground(palette()));
        p.drawEllipse(centre, 6.5, 6.5);
        p.setBrush(InsightsColors::cardBackground(palette()));
        p.drawEllipse(centre, 6.5, 6.5);
        p.setBrush(medianColor(palette()));
        p.drawEllipse(centre, 4, 4);
    }
    const auto rect = calloutRect();
    if (!rect || rect->width() <= 0) {
        return;
    }
    // Shadow, card and border.
    QPainterPath card;
    card.addRoundedRect(*rect, 10, 10);
    const QImage shadow = calloutShadow(rect->size(), devicePixelRatioF());
    p.drawImage(QPointF(rect->left() - kCalloutShadowRadius, rect->top() - kCalloutShadowRadius + 2), shadow);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(palette().color(QPalette::Base), 0.96));
    p.drawPath(card);
    p.setPen(QPen(InsightsColors::cardBorder(palette()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(card);

    p.save();
    p.setClipRect(rect->adjusted(1, 1, -1, -1));
    const CalloutLayout layout = calloutLayout();
    const double left = rect->left() + kCalloutPaddingX;
    const QColor text = palette().color(QPalette::Text);
    const QColor secondary = InsightsColors::secondaryText(palette());
    for (const CalloutLine &line : layout.lines) {
        const QPointF origin(left, rect->top() + line.top + line.ascent);
        p.setFont(line.font);
        switch (line.kind) {
        case CalloutLine::Kind::median: {
            // The value large, its unit and "median" small beside it on the same baseline.
            p.setPen(text);
            const double advance = drawEvenDigits(p, origin, line.text.section(QLatin1Char(' '), 0, 0));
            QFont rest = font();
            rest.setStyleHint(QFont::SansSerif);
            p.setFont(calloutFont(rest, kCaptionScale));
            p.setPen(secondary);
            drawEvenDigits(p, QPointF(origin.x() + advance + kCalloutMedianUnitSpacing, origin.y()),
                           line.text.section(QLatin1Char(' '), 1));
            break;
        }
        case CalloutLine::Kind::range:
            p.setPen(secondary);
            drawEvenDigits(p, origin, line.text.section(QLatin1Char('\t'), 0, 0));
            p.setPen(text);
            drawEvenDigits(p, QPointF(origin.x() + layout.labelWidth + kCalloutGridColumnSpacing, origin.y()),
                           line.text.section(QLatin1Char('\t'), 1));
            break;
        case CalloutLine::Kind::title:
        case CalloutLine::Kind::note:
            p.setPen(secondary);
            drawEvenDigits(p, origin, line.text);
            break;
        case CalloutLine::Kind::text:
            p.setPen(text);
            drawEvenDigits(p, origin, line.text);
            break;
        }
    }
    p.restore();
}

void InsightsAGPChart::mouseMoveEvent(QMouseEvent *event)
{
    updateHover(event->position());
    QWidget::mouseMoveEvent(event);
}

void InsightsAGPChart::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        toggleSelection(event->position());
    }
    QWidget::mousePressEvent(event);
}

void InsightsAGPChart::leaveEvent(QEvent *event)
{
    updateHover(std::nullopt);
    QWidget::leaveEvent(event);
}

void InsightsAGPChart::keyPressEvent(QKeyEvent *event)
{
    // Keyboard selection: arrows move the selected quarter hour, Home and End jump to the ends
    // of the day, Escape clears it.
    const int current = selectedMinute_.value_or(-1);
    switch (event->key()) {
    case Qt::Key_Right:
        setSelected(current < 0 ? 0 : std::min(current + 15, 1425));
        break;
    case Qt::Key_Left:
        setSelected(current < 0 ? 1425 : std::max(current - 15, 0));
        break;
    case Qt::Key_Home:
        setSelected(0);
        break;
    case Qt::Key_End:
        setSelected(1425);
        break;
    case Qt::Key_Escape:
        if (!selectedMinute_) {
            QWidget::keyPressEvent(event);
            return;
        }
        setSelected(std::nullopt);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------------------------
// Card

InsightsAGPView::InsightsAGPView(const InsightsAGP &profile, GlucoseUnits unit, QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    unitLabel_ = plainLabel(InsightsFormat::unitText(unit), this);
    useSecondaryText(unitLabel_);
    header_ = new InsightsCardHeader(QStringLiteral("Ambulatory glucose profile"), QString(), unitLabel_, this);
    column->addWidget(header_);

    placeholder_ = new QWidget(this);
    placeholder_->setObjectName(QStringLiteral("insightsAGPCollecting"));
    placeholder_->setFixedHeight(kChartHeight);
    auto *row = new QHBoxLayout(placeholder_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *icon = new QLabel(placeholder_);
    icon->setTextFormat(Qt::PlainText);
    icon->setPixmap(insightsSymbol(QStringLiteral("chart.xyaxis.line"), InsightsColors::tertiaryText(InsightsColors::palette()))
                          .pixmap(28, 28));
    hideFromAccessibility(icon);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(4);
    auto *title = plainLabel(QStringLiteral("Collecting a daily profile"), placeholder_);
    scaleFont(title, 1.0, QFont::Medium);
    texts->addWidget(title);
    auto *detail = plainLabel(QStringLiteral("Each time of day needs readings from at least %1 days. The profile "
                                             "will appear as more history is saved.")
                                  .arg(kInsightsAGPMinimumDays),
                              placeholder_);
    detail->setWordWrap(true);
    useSecondaryText(detail);
    texts->addWidget(detail);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    column->addWidget(placeholder_);

    auto *legend = new QWidget(this);
    auto *legendColumn = new QVBoxLayout(legend);
    legendColumn->setContentsMargins(0, 0, 0, 0);
    legendColumn->setSpacing(8);
    auto *items = new QHBoxLayout();
    items->setSpacing(14);
    items->addWidget(legendItem(Swatch::Kind::median, QStringLiteral("Median"), QStringLiteral("Median"), legend));
    items->addWidget(legendItem(Swatch::Kind::inner, QStringLiteral("25–75%"),
                                QStringLiteral("25th to 75th percentile, the middle 50 percent"), legend));
    items->addWidget(legendItem(Swatch::Kind::outer, QStringLiteral("5–95%"),
                                QStringLiteral("5th to 95th percentile, the middle 90 percent"), legend));
    QWidget *target = legendItem(Swatch::Kind::target, QString(), QString(), legend);
    targetLegend_ = target->findChild<QLabel *>();
    items->addWidget(target);
    items->addStretch(1);
    legendColumn->addLayout(items);
    gapNote_ = plainLabel(QStringLiteral("Gaps: fewer than %1 days of readings").arg(kInsightsAGPMinimumDays), legend);
    gapNote_->setObjectName(QStringLiteral("insightsAGPGapNote"));
    useSecondaryText(gapNote_);
    QSizePolicy keepSpace = gapNote_->sizePolicy();
    keepSpace.setRetainSizeWhenHidden(true);
    gapNote_->setSizePolicy(keepSpace);
    legendColumn->addWidget(gapNote_);
    for (auto *label : legend->findChildren<QLabel *>()) {
        scaleFont(label, 0.85);
    }
    column->addWidget(legend);
    setProfile(profile, unit);
}

void InsightsAGPView::setAnnouncer(Announcer *announcer)
{
    announcer_ = announcer;
    if (chart_) {
        chart_->setAnnouncer(announcer);
    }
}

InsightsAGPChart *InsightsAGPView::chart() const
{
    return chart_ && !chart_->isHidden() ? chart_ : nullptr;
}

void InsightsAGPView::setProfile(const InsightsAGP &profile, GlucoseUnits unit)
{
    unitLabel_->setText(InsightsFormat::unitText(unit));
    header_->setToolTip(profileHelpText(profile));
    const bool hasPoints = std::any_of(profile.bins.begin(), profile.bins.end(),
                                       [](const InsightsAGPBin &bin) { return bin.percentiles.has_value(); });
    if (hasPoints && !chart_) {
        chart_ = new InsightsAGPChart(profile, unit, this);
        chart_->setAnnouncer(announcer_);
        static_cast<QVBoxLayout *>(layout())->insertWidget(1, chart_);
    } else if (chart_) {
        // Hidden behind the placeholder, the chart keeps its hover and selection for when the
        // profile comes back.
        chart_->setProfile(profile, unit);
    }
    if (chart_) {
        chart_->setVisible(hasPoints);
    }
    placeholder_->setVisible(!hasPoints);
    const QString low = InsightsFormat::glucose(kTargetLowMgdl, unit);
    const QString high = InsightsFormat::glucose(kTargetHighMgdl, unit);
    targetLegend_->setText(QStringLiteral("Target %1–%2").arg(low, high));
    updateAccessibleName(targetLegend_, QStringLiteral("Target %1 to %2 %3").arg(low, high, InsightsFormat::unitText(unit)));
    const bool hasGaps = std::any_of(profile.bins.begin(), profile.bins.end(),
                                     [](const InsightsAGPBin &bin) { return !bin.percentiles.has_value(); });
    gapNote_->setVisible(hasGaps);
}

QString InsightsAGPView::timeZoneName(const std::string &identifier)
{
    const QTimeZone zone(QByteArray::fromStdString(identifier));
    if (!zone.isValid()) {
        return QString::fromStdString(identifier);
    }
    const QString name = zone.displayName(QTimeZone::GenericTime, QTimeZone::ShortName, QLocale());
    return name.isEmpty() ? QString::fromStdString(identifier) : name;
}

QString InsightsAGPView::profileHelpText(const InsightsAGP &profile)
{
    return QStringLiteral("%1 combined into a single day, using %2.")
        .arg(InsightsFormat::dayCount(profile.contributingDayCount), timeZoneName(profile.timeZoneIdentifier));
}

} // namespace quillby
