#include "insights_window/InsightsNumberLabel.h"

#include "insights_window/InsightsSurfaces.h"

#include <QFontMetrics>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace quillby {

InsightsNumberLabel::InsightsNumberLabel(QWidget *parent)
    : QLabel(parent)
    , value_(new InsightsAnimatedValue(0, [this](double v) { showStep(v); }, this))
{
    setTextFormat(Qt::PlainText);
    // The digits end where they always end: the unit after them stays in place.
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fullFont_ = font();
    // The count is over: the width is the final text's alone.
    connect(value_, &InsightsAnimatedValue::finished, this, [this] {
        if (reservedText_ != finalText_) {
            reservedText_ = finalText_;
            updateGeometry();
        }
    });
}

void InsightsNumberLabel::setShrinkLimit(double limit)
{
    shrinkLimit_ = std::clamp(limit, 0.1, 1.0);
    updateGeometry();
    fitToWidth();
}

int InsightsNumberLabel::reservedWidth() const
{
    return evenDigitWidth(reservedText_, QFontMetrics(fullFont_));
}

void InsightsNumberLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange && !settingFont_) {
        fullFont_ = font();
        scale_ = 1;
        fitToWidth();
    }
}

void InsightsNumberLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    fitToWidth();
}

double InsightsNumberLabel::scaleForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int available = width - m.left() - m.right() - 2 * margin();
    const int wanted = reservedWidth();
    if (shrinkLimit_ < 1 && wanted > 0 && available < wanted) {
        return std::max(shrinkLimit_, static_cast<double>(available) / wanted);
    }
    return 1;
}

QFont InsightsNumberLabel::fontAt(double scale) const
{
    if (scale == 1) {
        return fullFont_;
    }
    QFont drawn = fullFont_;
    if (fullFont_.pixelSize() > 0) {
        drawn.setPixelSize(std::max(1, static_cast<int>(std::floor(fullFont_.pixelSize() * scale))));
    } else {
        drawn.setPointSizeF(fullFont_.pointSizeF() * scale);
    }
    return drawn;
}

void InsightsNumberLabel::fitToWidth()
{
    const double scale = scaleForWidth(width());
    if (scale == scale_) {
        return;
    }
    scale_ = scale;
    settingFont_ = true;
    setFont(fontAt(scale));
    settingFont_ = false;
}

int InsightsNumberLabel::baselineFor(int width, int height) const
{
    const QFontMetrics metrics(fontAt(scaleForWidth(width)));
    const QMargins m = contentsMargins();
    const int top = m.top() + margin();
    const int inner = height - m.top() - m.bottom() - 2 * margin();
    return top + (inner - metrics.height()) / 2 + metrics.ascent();
}

void InsightsNumberLabel::paintEvent(QPaintEvent *event)
{
    if (hasSelectedText()) {
        QLabel::paintEvent(event);   // the selection as the label shows it
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    const double right = width() - m.right() - margin();
    const QString shown = text();
    drawEvenDigits(painter, QPointF(right - evenDigitAdvance(shown, metrics), baseline()), shown);
}

void InsightsNumberLabel::setNumber(std::optional<double> number, const QString &finalText, Format format,
                                    const std::optional<InsightsCurve> &curve)
{
    const bool counts = number_ && number && curve;
    // While it counts, room for where it starts as well as for where it ends.
    const QString from = text();
    const QString reserved = counts && evenDigitWidth(from, QFontMetrics(fullFont_)) >
                                           evenDigitWidth(finalText, QFontMetrics(fullFont_))
                                 ? from
                                 : finalText;
    if (reserved != reservedText_) {
        reservedText_ = reserved;
        updateGeometry();
    }
    if (finalText != finalText_) {
        // Named by the final text: the steps on the way are not announced (a label with a name
        // of its own tells nobody about its text changing).
        setAccessibleName(finalText);
    }
    finalText_ = finalText;
    format_ = std::move(format);
    number_ = number;
    value_->moveTo(counts ? *number : number.value_or(0), counts ? curve : std::nullopt);
    if (!value_->isAnimating()) {
        value_->finish();   // the final text, also when only the text changed
    }
}

void InsightsNumberLabel::showStep(double value)
{
    const bool last = number_ && value == *number_;
    const QString text = !last && number_ && format_ ? format_(value) : finalText_;
    if (text != this->text()) {
        setText(text);
    }
}

int InsightsNumberLabel::evenDigitWidth(const QString &text, const QFontMetrics &metrics)
{
    return static_cast<int>(std::ceil(evenDigitAdvance(text, QFontMetricsF(metrics))));
}

QSize InsightsNumberLabel::sizeHint() const
{
    // At the full font, whatever it draws at: the width kept does not follow the shrinking.
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(fullFont_);
    const int width = reservedWidth() + m.left() + m.right() + 2 * margin();
    return {width, metrics.height() + m.top() + m.bottom() + 2 * margin()};
}

QSize InsightsNumberLabel::minimumSizeHint() const
{
    const QSize full = sizeHint();
    return {static_cast<int>(std::ceil(full.width() * shrinkLimit_)), full.height()};
}

} // namespace quillby
