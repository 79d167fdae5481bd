#pragma once

#include "insights_window/InsightsMotion.h"

#include <QLabel>

#include <functional>
#include <optional>

namespace quillby {

// A number of the report. A new number counts up or down from the one shown and ends on the
// final text exactly. Its digits are drawn equally wide (each in a cell as wide as the font's
// widest digit) and its width is reserved so: the final text's, and while it counts the wider
// of the text it started from and the final one, so neither the number nor the unit after it
// moves while the digits change. The text stands at the trailing edge, vertically centred. With a shrink limit
// it draws smaller, down to that share of its font, where it is given less than that width.
// Assistive technologies get the final text only, once per change.
class InsightsNumberLabel : public QLabel {
    Q_OBJECT
public:
    using Format = std::function<QString(double)>;

    explicit InsightsNumberLabel(QWidget *parent = nullptr);

    // Shows `finalText`. When a number was shown before and `number` is present, the label
    // first counts from the shown number to `number` along `curve` (none: at once).
    void setNumber(std::optional<double> number, const QString &finalText, Format format,
                   const std::optional<InsightsCurve> &curve);
    std::optional<double> number() const { return number_; }
    const QString &finalText() const { return finalText_; }
    bool isAnimating() const { return value_->isAnimating(); }
    // The count ends at once, on the final text.
    void finishAnimation() { value_->finish(); }

    // The smallest share of its font it may shrink to where it does not fit (1: never).
    void setShrinkLimit(double limit);
    // The share of its font it draws at now.
    double scale() const { return scale_; }
    // The width it keeps for its text (without margins), at its full font.
    int reservedWidth() const;
    // Where its text's baseline is, from its top, when it is `width` wide and `height` high
    // (and so drawn at the size that width allows), and where it is now.
    int baselineFor(int width, int height) const;
    int baseline() const { return baselineFor(width(), height()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // `text` as wide as it is when every digit is the font's widest.
    static int evenDigitWidth(const QString &text, const QFontMetrics &metrics);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void showStep(double value);
    void fitToWidth();
    double scaleForWidth(int width) const;
    QFont fontAt(double scale) const;

    InsightsAnimatedValue *value_;
    std::optional<double> number_;
    QString finalText_;
    QString reservedText_;   // what the width is kept for
    Format format_;
    QFont fullFont_;
    double shrinkLimit_ = 1;
    double scale_ = 1;
    bool settingFont_ = false;
};

} // namespace quillby
