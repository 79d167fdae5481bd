/*
 * Lays the label's plain text out with QTextLayout and adds a fixed gap between lines, which
 * QLabel cannot do. One routine, layOut, serves heightForWidth, the two size hints, the line count
 * and painting, so the height a layout reserves is the height that is drawn. The text is set plain
 * and wrapped at word boundaries, breaking inside a word only where a word is wider than the line.
 */
#include "insights_window/InsightsParagraphLabel.h"

#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace quillby {

InsightsParagraphLabel::InsightsParagraphLabel(qreal lineSpacing, QWidget *parent)
    : QLabel(parent), lineSpacing_(lineSpacing)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    // Marked height-for-width, so a parent layout asks heightForWidth for each width it tries
    // instead of using one fixed height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

qreal InsightsParagraphLabel::layOut(QTextLayout &layout, qreal width) const
{
    layout.setText(text());
    layout.setFont(font());
    QTextOption option(Qt::AlignLeading | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(layoutDirection());
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    qreal y = 0;
    int lines = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // A width of zero or less is raised to 1, so each line still gets a positive width.
        line.setLineWidth(std::max<qreal>(width, 1));
        if (lines > 0) {
            y += lineSpacing_;
        }
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    return y;
}

int InsightsParagraphLabel::lineCountForWidth(int width) const
{
    QTextLayout layout;
    layOut(layout, width);
    return layout.lineCount();
}

int InsightsParagraphLabel::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    // Empty text needs no layout: only the margins count.
    const qreal height = text().isEmpty() ? 0 : layOut(layout, width - margins.left() - margins.right());
    return static_cast<int>(std::ceil(height)) + margins.top() + margins.bottom();
}

QSize InsightsParagraphLabel::sizeHint() const
{
    // QLabel's choice of width for a wrapped text, with the height of the spaced lines at it.
    const int width = QLabel::sizeHint().width();
    // The height is measured at the width QLabel picks, not at the widget's current width.
    return {width, heightForWidth(width)};
}

QSize InsightsParagraphLabel::minimumSizeHint() const
{
    const int width = QLabel::minimumSizeHint().width();
    return {width, heightForWidth(width)};
}

void InsightsParagraphLabel::paintEvent(QPaintEvent *)
{
    const QRect area = contentsRect();
    QTextLayout layout;
    layOut(layout, area.width());
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    // The lines are laid out at the contents width, the same width heightForWidth is given, so the
    // drawn lines fill exactly the height that was reserved.
    layout.draw(&painter, area.topLeft());
}

} // namespace quillby
