#pragma once

#include <QLabel>

class QTextLayout;

namespace quillby {

// A wrapped paragraph of plain text with `lineSpacing` extra points between its lines, which a
// QLabel cannot give. It stays a label in every other way: `text()` is the plain text, screen
// readers read it as one static text, it takes no focus, and it wraps at word boundaries to the
// width its layout gives it (its height follows the width).
class InsightsParagraphLabel : public QLabel {
    Q_OBJECT
public:
    explicit InsightsParagraphLabel(qreal lineSpacing, QWidget *parent = nullptr);

    qreal lineSpacing() const { return lineSpacing_; }
    // The lines the text takes at `width` (for tests and the height).
    int lineCountForWidth(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out in lines of `width`; returns the height the lines take.
    qreal layOut(QTextLayout &layout, qreal width) const;

    qreal lineSpacing_;
};

} // namespace quillby
