/*
 * Turns the active quarter hour into a callout and paints it. calloutLines picks the strings,
 * calloutLayout gives each line a kind, font and offset and measures the card, calloutRect places
 * the card beside the bin inside the plot frame, and paintCallout draws a blurred shadow, the
 * card, its border and the lines. Each of these calls activeBin afresh, and paintCallout lays the
 * lines out again rather than taking a layout, so the rect it gets must come from the same active
 * bin. The layout depends on the order calloutLines produces: title, then median, tab-separated
 * range rows and the days note.
 */
#include "insights_window/InsightsAGPChart.h"

#include "insights_window/InsightsAGPChartStyle.h"
#include "insights_window/InsightsFormat.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

// The callout of the active quarter hour: its lines, their layout in the card, where the card
// goes, its blurred shadow and its painting.

namespace quillby {

using namespace insights_agp;

namespace {

// `font` at `factor` of its size, never below 7 points.
QFont calloutFont(QFont font, double factor, int weight = -1)
{
    // Pixel-sized fonts have their own floor of 9 pixels: 12 px at 0.75 gives 9, and 11 px gives
    // 8.25, rounded to 8 and raised to 9.
    if (font.pixelSize() > 0) {
        font.setPixelSize(std::max(9, static_cast<int>(std::lround(font.pixelSize() * factor))));
    } else {
        font.setPointSizeF(std::max(7.0, font.pointSizeF() * factor));
    }
    // The default of -1 keeps the font's own weight.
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
    // The box's half-width is half the radius: a radius of 16 device pixels gives a box of 8, a
    // window of 17 samples; small radii still get a half-width of 1.
    const int box = std::max(1, static_cast<int>(std::lround(radius / 2)));
    const int w = image.width();
    const int h = image.height();
    // The alpha is copied into ints so the sliding sums cannot overflow a byte; the scan lines are
    // read as QRgb, so the image must be 32 bits per pixel, as calloutShadow creates it.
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
            // The sum starts as the window centred on index 0; samples outside the line count as
            // zero, so the edges fade towards transparent.
            for (int i = -box; i <= box; ++i) {
                sum += (i >= 0 && i < length) ? at(i) : 0;
            }
            for (int i = 0; i < length; ++i) {
                // Adding box before dividing rounds to the nearest value: with a box of 4, a sum
                // of 1000 gives 1004 / 9 = 111. The window then slides one step, dropping the
                // sample leaving it and adding the one entering.
                scratch[static_cast<std::size_t>(i)] = (sum + box) / (2 * box + 1);
                const int out = i - box;
                const int in = i + box + 1;
                sum -= (out >= 0 && out < length) ? at(out) : 0;
                sum += (in >= 0 && in < length) ? at(in) : 0;
            }
            // Results go back only after the whole line is done, so every average in the line is
            // taken over values from before this pass.
            for (int i = 0; i < length; ++i) {
                at(i) = scratch[static_cast<std::size_t>(i)];
            }
        }
    };
    // Three horizontal and vertical pairs of box averages together come close to a Gaussian shape.
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // Every pixel becomes black with the blurred alpha; with all colour channels at zero
            // this is a valid premultiplied value for any alpha.
            line[x] = qRgba(0, 0, 0, alpha[static_cast<std::size_t>(y) * w + x]);
        }
    }
}

} // namespace

QStringList InsightsAGPChart::calloutLines() const
{
    const auto bin = activeBin();
    if (!bin) {
        return {};
    }
    // The bin's time span always comes first and becomes the title line in calloutLayout.
    QStringList lines{binLabel(*bin)};
    const auto v = [this](double mgdl) { return InsightsFormat::glucose(mgdl, unit_); };
    if (bin->percentiles) {
        const auto &p = *bin->percentiles;
        // calloutLayout and paintCallout split this line at its first space: the part before is
        // drawn large, the rest small, so the formatted value must hold no space.
        lines << v(p.medianMgdl) + QLatin1Char(' ') + InsightsFormat::unitText(unit_) + QStringLiteral(" median")
              << QStringLiteral("Middle 50%\t") + v(p.p25Mgdl) + QStringLiteral("–") + v(p.p75Mgdl)
              << QStringLiteral("Middle 90%\t") + v(p.p5Mgdl) + QStringLiteral("–") + v(p.p95Mgdl)
              << QStringLiteral("From ") + InsightsFormat::dayCount(bin->dayCount);
    } else if (bin->readingCount > 0) {
        // Both lines become text lines, which the layout stacks with no spacing between them.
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
    // activeBin is called twice here, each a linear search of the bins.
    const bool hasPercentiles = activeBin() && activeBin()->percentiles;
    QFont base = font();
    base.setStyleHint(QFont::SansSerif);
    const QFont caption = calloutFont(base, kCaptionScale);
    const QFont title = calloutFont(base, kCaptionScale, QFont::Medium);
    const QFont smallest = calloutFont(base, kSmallestCaptionScale);
    const QFont median = calloutFont(base, kMedianScale, QFont::DemiBold);
    const QFontMetricsF captionMetrics(caption);
    // Both range rows start their values after the wider of the two labels, so the values line up
    // in one column.
    layout.labelWidth = std::max(evenDigitAdvance(QStringLiteral("Middle 50%"), captionMetrics),
                                 evenDigitAdvance(QStringLiteral("Middle 90%"), captionMetrics));
    // Lines are placed downward from the top padding; y ends as the bottom of the last line.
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
            // The value is measured in the median font and the unit with "median" in the caption
            // font, as paintCallout draws them.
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
        // With percentiles the gaps run title, 4, median, 4, range, 2, range, 4, note; without,
        // title, 4, then the two text lines touching.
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
    // The card is rounded up to whole points: a widest line of 120.3 gives a width of ceil(140.3)
    // = 141.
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
    // The card is placed against the bin's middle, 7.5 minutes after its start.
    const double x = xPosition(bin->startMinute + 7.5);
    if (!std::isfinite(x)) {
        return std::nullopt;
    }
    const QSizeF ideal = calloutLayout().size;
    // In the left half of the frame the card opens to the right of the bin, 10 points away, and
    // otherwise to its left. Its width shrinks to the room left before the frame's edge, down to
    // zero, while its height stays that of the layout; for a frame from 4 to 400 and a bin at x
    // 100, the card starts at 110 and may be up to 290 wide.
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
    // The image covers the card plus the radius on each side, in device pixels: a 140 by 90 card
    // at a ratio of 2 gives 312 by 212.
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
        // The painter is scaled, so the card's shape is drawn in points at the margin offset, with
        // the same 10-point corners as the card.
        painter.drawRoundedRect(QRectF(QPointF(margin, margin), size), 10, 10);
    }
    // The blur works on device pixels, so the radius is scaled by the same ratio as the image.
    blurAlpha(image, kCalloutShadowRadius * devicePixelRatio);
    // Black at 12 % where the card's shape is whole.
    QImage shadow(pixels, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    {
        QPainter painter(&shadow);
        painter.setOpacity(kCalloutShadowOpacity);
        painter.drawImage(0, 0, image);
    }
    // With the ratio set, drawImage places the shadow at its size in points.
    shadow.setDevicePixelRatio(devicePixelRatio);
    return shadow;
}

void InsightsAGPChart::paintCallout(QPainter &p, const QRectF &rect) const
{
    // Shadow, card and border.
    QPainterPath card;
    card.addRoundedRect(rect, 10, 10);
    const QImage shadow = calloutShadow(rect.size(), devicePixelRatioF());
    // Shifting by the radius puts the card at the centre of its shadow; the extra 2 points move
    // the shadow down.
    p.drawImage(QPointF(rect.left() - kCalloutShadowRadius, rect.top() - kCalloutShadowRadius + 2), shadow);
    p.setPen(Qt::NoPen);
    // The card is filled first at 96 % of the base colour, then stroked with a 1-point border over
    // the same path.
    p.setBrush(withAlpha(palette().color(QPalette::Base), 0.96));
    p.drawPath(card);
    p.setPen(QPen(InsightsColors::cardBorder(palette()), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(card);

    p.save();
    // The clip stays one point inside the border, so lines wider than a card narrowed by
    // calloutRect are cut inside it.
    p.setClipRect(rect.adjusted(1, 1, -1, -1));
    const CalloutLayout layout = calloutLayout();
    const double left = rect.left() + kCalloutPaddingX;
    const QColor text = palette().color(QPalette::Text);
    const QColor secondary = InsightsColors::secondaryText(palette());
    for (const CalloutLine &line : layout.lines) {
        // Each line's baseline is its top in the card plus its font's ascent.
        const QPointF origin(left, rect.top() + line.top + line.ascent);
        p.setFont(line.font);
        switch (line.kind) {
        case CalloutLine::Kind::median: {
            // The value large, its unit and "median" small beside it on the same baseline.
            p.setPen(text);
            const double advance = drawEvenDigits(p, origin, line.text.section(QLatin1Char(' '), 0, 0));
            QFont rest = font();
            rest.setStyleHint(QFont::SansSerif);
            // The unit text uses the same font as the layout's caption font: the widget's font at
            // the caption scale, sans serif, with its own weight.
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
            // The values start at the same column the layout measured, the label width plus the
            // column spacing.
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

} // namespace quillby
