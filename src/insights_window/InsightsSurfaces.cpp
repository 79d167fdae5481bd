/*
 * Supplies the shared look of the Insights surfaces: colours taken from a palette, a fixed light
 * palette for the window, a rounded card frame, symbol icons, digits of equal width, plain labels,
 * font scaling, a range bar and a card header. The colour functions read the palette the widget
 * paints with, so the same call gives a translucent white fill under a dark palette and the Base
 * colour under a light one. evenDigitAdvance and drawEvenDigits use the same cell rule, so the
 * width one measures is the width the other draws. Symbols prefer the program's tinted Settings
 * symbol and fall back to small drawings made here.
 */
#include "insights_window/InsightsSurfaces.h"

#include "insights_window/InsightsFormat.h"
#include "platform/Appearance.h"
#include "widgets/ReadableControlStyle.h"
#include "widgets/SettingsSymbols.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace quillby {

// Always light: built from the light window background, whatever scheme the desktop uses.
QPalette InsightsColors::palette() { return lightAppearancePalette(lightWindowBackground()); }
QColor InsightsColors::windowBackground(const QPalette &palette) { return palette.color(QPalette::Window); }
QColor InsightsColors::cardBackground(const QPalette &palette)
{
    // On a dark palette the card is a 6% white veil over the window instead of the Base colour, so
    // it still stands apart from a dark background.
    return isDarkPalette(palette) ? QColor::fromRgbF(1, 1, 1, 0.06f) : palette.color(QPalette::Base);
}
QColor InsightsColors::cardBorder(const QPalette &palette)
{
    // The border keeps the same 6% alpha on both schemes and only flips between white and black.
    return isDarkPalette(palette) ? QColor::fromRgbF(1, 1, 1, 0.06f) : QColor::fromRgbF(0, 0, 0, 0.06f);
}
QColor InsightsColors::veryLow(const QPalette &palette)
{
    return isDarkPalette(palette) ? QColor::fromRgbF(0.72f, 0.16f, 0.15f) : QColor::fromRgbF(0.66f, 0.09f, 0.08f);
}
QColor InsightsColors::secondaryText(const QPalette &palette) { return palette.color(kSecondaryTextRole); }
QColor InsightsColors::tertiaryText(const QPalette &palette)
{
    // Derived from the palette's window text at 30% opacity, so it follows whatever text colour
    // the palette has.
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.3f);
    return colour;
}
QColor InsightsColors::quaternaryFill(const QPalette &palette)
{
    // A 10% tint of the window text; InsightsRangeTrack paints its empty track with it.
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.1f);
    return colour;
}
// These fixed colours ignore the palette and look the same on every scheme.
QColor InsightsColors::systemBlue() { return QColor(0, 122, 255); }
QColor InsightsColors::green() { return QColor(52, 199, 89); }
QColor InsightsColors::red() { return QColor(255, 59, 48); }
QColor InsightsColors::yellow() { return QColor(255, 204, 0); }
QColor InsightsColors::orange() { return QColor(255, 149, 0); }

void useInsightsAppearance(QWidget *window)
{
    useReadableControlStyle();
    window->setPalette(InsightsColors::palette());
    // Without auto-fill the window would not paint the palette's Window colour and would show what
    // lies behind it.
    window->setAutoFillBackground(true);
}

QFrame *makeSeparator(Qt::Orientation orientation, QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in its foreground role, so the separator takes the palette's
    // Midlight colour.
    line->setForegroundRole(QPalette::Midlight);
    return line;
}

InsightsCardFrame::InsightsCardFrame(QWidget *parent) : QFrame(parent)
{
}

void InsightsCardFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(InsightsColors::cardBorder(palette()), 1));
    p.setBrush(InsightsColors::cardBackground(palette()));
    // The half-pixel inset puts the 1 px pen on pixel centres inside the widget; with the full
    // rect, half of the border's outer edge would be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

namespace {

// Draws one of a few known names into a transparent square `size` px wide, with every coordinate a
// fraction of the side; any other name becomes a plain circle outline. The pen is s/12 wide but at
// least 1 px: 16 px gives 1.33, 64 px gives 5.33.
QPixmap drawSymbol(const QString &name, const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPen pen(color, std::max(1.0, s / 12));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // An inset of 10% on every side, shared by the circle symbols.
    const QRectF box(s * 0.1, s * 0.1, s * 0.8, s * 0.8);
    if (name == QLatin1String("exclamationmark.triangle")) {
        QPainterPath triangle;
        triangle.moveTo(s / 2, s * 0.1);
        triangle.lineTo(s * 0.92, s * 0.88);
        triangle.lineTo(s * 0.08, s * 0.88);
        triangle.closeSubpath();
        p.drawPath(triangle);
        p.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.62));
        p.drawPoint(QPointF(s / 2, s * 0.76));
    } else if (name == QLatin1String("chart.bar.xaxis")) {
        p.drawLine(QPointF(s * 0.1, s * 0.9), QPointF(s * 0.9, s * 0.9));
        p.drawLine(QPointF(s * 0.25, s * 0.78), QPointF(s * 0.25, s * 0.5));
        p.drawLine(QPointF(s * 0.5, s * 0.78), QPointF(s * 0.5, s * 0.2));
        p.drawLine(QPointF(s * 0.75, s * 0.78), QPointF(s * 0.75, s * 0.4));
    } else if (name == QLatin1String("chart.xyaxis.line")) {
        p.drawLine(QPointF(s * 0.1, s * 0.1), QPointF(s * 0.1, s * 0.9));
        p.drawLine(QPointF(s * 0.1, s * 0.9), QPointF(s * 0.9, s * 0.9));
        QPainterPath line;
        line.moveTo(s * 0.2, s * 0.7);
        line.cubicTo(s * 0.4, s * 0.2, s * 0.6, s * 0.8, s * 0.88, s * 0.3);
        p.drawPath(line);
    } else if (name == QLatin1String("info.circle")) {
        p.drawEllipse(box);
        p.drawLine(QPointF(s / 2, s * 0.45), QPointF(s / 2, s * 0.7));
        p.drawPoint(QPointF(s / 2, s * 0.32));
    } else if (name == QLatin1String("gearshape")) {
        p.drawEllipse(QPointF(s / 2, s / 2), s * 0.2, s * 0.2);
        for (int i = 0; i < 8; ++i) {
            // Eight spokes, one every 45°, run from 0.28s to 0.42s from the centre, just outside
            // the hub of radius 0.2s.
            const double a = i * M_PI / 4;
            p.drawLine(QPointF(s / 2 + std::cos(a) * s * 0.28, s / 2 + std::sin(a) * s * 0.28),
                       QPointF(s / 2 + std::cos(a) * s * 0.42, s / 2 + std::sin(a) * s * 0.42));
        }
    } else if (name == QLatin1String("pause.circle")) {
        p.drawEllipse(box);
        p.drawLine(QPointF(s * 0.42, s * 0.35), QPointF(s * 0.42, s * 0.65));
        p.drawLine(QPointF(s * 0.58, s * 0.35), QPointF(s * 0.58, s * 0.65));
    } else if (name == QLatin1String("moon.zzz.fill")) {
        QPainterPath moon;
        moon.addEllipse(QRectF(s * 0.1, s * 0.25, s * 0.65, s * 0.65));
        QPainterPath bite;
        bite.addEllipse(QRectF(s * 0.3, s * 0.15, s * 0.6, s * 0.6));
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        // The crescent is one disc minus an offset disc, filled with no outline.
        p.drawPath(moon.subtracted(bite));
    } else if (name == QLatin1String("checkmark.circle.fill")) {
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0, 0, s, s));
        // The check is white at s/9 over the filled disc, so it shows in any colour.
        QPen check(Qt::white, s / 9);
        check.setCapStyle(Qt::RoundCap);
        check.setJoinStyle(Qt::RoundJoin);
        p.setPen(check);
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        path.moveTo(s * 0.28, s * 0.52);
        path.lineTo(s * 0.44, s * 0.68);
        path.lineTo(s * 0.72, s * 0.36);
        p.drawPath(path);
    } else {
        p.drawEllipse(box);
    }
    return pixmap;
}

} // namespace

QIcon insightsSymbol(const QString &designName, const QColor &color)
{
    // The program's own symbol in the wanted colour, as in Settings; the desktop's icon theme
    // would change its shape and colour from desktop to desktop.
    QIcon own;
    // The Settings symbol is tried only for names that have a fallback path; a null icon from it
    // falls through to the drawings below.
    if (!settingsSymbolFallbackPath(designName).isEmpty()) {
        own = settingsTintedSymbol(designName, color, color);
        if (!own.isNull()) {
            return own;
        }
    }
    // Ten pixmaps: five sizes, each at ratio 1 and 2. The 2x pixmap is drawn with twice the pixels
    // and tagged with ratio 2, so 16 becomes a 32 px pixmap of the same logical size.
    for (const int size : {16, 24, 32, 48, 64}) {
        for (const int ratio : {1, 2}) {
            QPixmap pixmap = drawSymbol(designName, color, size * ratio);
            pixmap.setDevicePixelRatio(ratio);
            own.addPixmap(pixmap);
        }
    }
    return own;
}

QIcon insightsSecondarySymbol(const QString &designName)
{
    // Takes its colour from the fixed Insights palette, not from the palette of the widget that
    // shows the icon.
    return insightsSymbol(designName, InsightsColors::secondaryText(InsightsColors::palette()));
}

namespace {

// The largest advance among the ten digits; every digit cell is this wide.
double widestDigit(const QFontMetricsF &metrics)
{
    double widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    }
    return widest;
}

} // namespace

// Each digit counts as one widest-digit cell, and each run of other characters is measured as a
// whole string. "12.5" with cells of 8 and a "." of 3 gives 8 + 8 + 3 + 8 = 27.
double evenDigitAdvance(const QString &text, const QFontMetricsF &metrics)
{
    const double widest = widestDigit(metrics);
    double advance = 0;
    QString run;
    for (const QChar c : text) {
        if (c.isDigit()) {
            // A digit closes the pending run of other characters, which is measured before the
            // digit's cell is added.
            advance += metrics.horizontalAdvance(run) + widest;
            run.clear();
        } else {
            run += c;
        }
    }
    // Text that ends in non-digits still counts its last run.
    return advance + metrics.horizontalAdvance(run);
}

// Follows evenDigitAdvance step by step, so the width returned equals the measured one for the
// same font.
double drawEvenDigits(QPainter &painter, QPointF origin, const QString &text)
{
    const QFontMetricsF metrics(painter.font());
    const double widest = widestDigit(metrics);
    double x = origin.x();
    QString run;
    const auto flush = [&] {
        if (!run.isEmpty()) {
            painter.drawText(QPointF(x, origin.y()), run);
            x += metrics.horizontalAdvance(run);
            run.clear();
        }
    };
    for (const QChar c : text) {
        if (c.isDigit()) {
            flush();
            // The digit sits in the middle of its cell: with cells of 8 and a '1' of 5, it is
            // drawn 1.5 px in.
            painter.drawText(QPointF(x + (widest - metrics.horizontalAdvance(c)) / 2, origin.y()), QString(c));
            x += widest;
        } else {
            run += c;
        }
    }
    flush();
    // The width drawn, counted from the origin.
    return x - origin.x();
}

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The format is set before the text, so the text is never parsed as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

void scaleFont(QWidget *widget, double factor, int weight)
{
    QFont font = widget->font();
    // A font sized in pixels reports a point size of -1; 10 pt is used then, so a factor of 1.25
    // gives 12.5 pt.
    const double points = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    font.setPointSizeF(points * factor);
    // A negative weight keeps the font's own weight.
    if (weight >= 0) {
        font.setWeight(static_cast<QFont::Weight>(weight));
    }
    widget->setFont(font);
}

InsightsRangeTrack::InsightsRangeTrack(double fraction, QColor color, QWidget *parent)
    : QWidget(parent), fraction_(fraction), color_(std::move(color))
{
    // The bar is 12 px high and as wide as the layout gives it.
    setFixedHeight(12);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void InsightsRangeTrack::setFraction(double fraction)
{
    fraction_ = fraction;
    update();
}

int InsightsRangeTrack::filledWidth(double fraction, int width)
{
    // NaN and infinite fractions fill nothing; other values are clamped, so 0.37 of 200 px fills
    // 74 and 1.5 fills all 200.
    const double share = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    return clampedInt(std::round(share * width), 0, std::max(width, 0), 0);
}

void InsightsRangeTrack::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(InsightsColors::quaternaryFill(palette()));
    // The whole track is painted first and the filled share over it, with the same 4 px corners.
    p.drawRoundedRect(rect(), 4, 4);
    const int filled = filledWidth(fraction_, width());
    // A zero share draws nothing, so an empty band shows no sliver of colour.
    if (filled > 0) {
        p.setBrush(color_);
        p.drawRoundedRect(QRect(0, 0, filled, height()), 4, 4);
    }
}

InsightsCardHeader::InsightsCardHeader(const QString &title, const QString &subtitle, QWidget *accessory,
                                       QWidget *parent)
    : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The 12 px spacing and the stretch after the texts push the accessory to the trailing edge,
    // always at least 12 px away.
    row->setSpacing(12);
    auto *texts = new QVBoxLayout();
    texts->setSpacing(2);
    title_ = plainLabel(title, this);
    scaleFont(title_, 1.25, QFont::DemiBold);
    texts->addWidget(title_);
    // Without a subtitle the title stands alone in its column.
    if (!subtitle.isEmpty()) {
        auto *sub = plainLabel(subtitle, this);
        scaleFont(sub, 0.9);
        useSecondaryText(sub);
        texts->addWidget(sub);
    }
    row->addLayout(texts);
    row->addStretch(1);
    if (accessory) {
        // Aligned to the bottom, so the accessory lines up with the lowest line of text.
        row->addWidget(accessory, 0, Qt::AlignBottom);
    }
}

} // namespace quillby
