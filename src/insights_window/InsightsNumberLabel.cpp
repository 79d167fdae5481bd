#include "insights_window/InsightsNumberLabel.h"

#include <QFontMetrics>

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

void InsightsNumberLabel::fitToWidth()
{
    const QMargins m = contentsMargins();
    const int available = width() - m.left() - m.right() - 2 * margin();
    const int wanted = reservedWidth();
    double scale = 1;
    if (shrinkLimit_ < 1 && wanted > 0 && available < wanted) {
        scale = std::max(shrinkLimit_, static_cast<double>(available) / wanted);
    }
    if (scale == scale_) {
        return;
    }
    scale_ = scale;
    QFont drawn = fullFont_;
    if (fullFont_.pixelSize() > 0) {
        drawn.setPixelSize(std::max(1, static_cast<int>(std::floor(fullFont_.pixelSize() * scale))));
    } else {
        drawn.setPointSizeF(fullFont_.pointSizeF() * scale);
    }
    settingFont_ = true;
    setFont(drawn);
    settingFont_ = false;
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
    int widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    }
    int width = 0;
    QString rest;
    for (const QChar c : text) {
        if (c.isDigit()) {
            width += widest;
        } else {
            rest += c;
        }
    }
    return width + (rest.isEmpty() ? 0 : metrics.horizontalAdvance(rest));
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
