#pragma once

#include <QAccessibleWidget>

class QLineEdit;

namespace quillby {

// A one-line text field to assistive technologies, as Qt's own line edit interface describes it
// (its text, caret, selection and editing; a password field's text is a star per character, as
// other toolkits read theirs with a placeholder per character), but with its text one
// run of attributes. Qt reports an empty run at every offset of a line edit, and a screen reader
// that reads a field run by run (Orca) then reads it without its last character: "22:0" for a
// field showing "22:00".
class LineEditAccessible final : public QAccessibleWidget,
                                 public QAccessibleTextInterface,
                                 public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit *edit);

    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType t) override;

    // QAccessibleTextInterface
    void addSelection(int startOffset, int endOffset) override;
    QString attributes(int offset, int *startOffset, int *endOffset) const override;
    int cursorPosition() const override;
    QRect characterRect(int offset) const override;
    int selectionCount() const override;
    int offsetAtPoint(const QPoint &point) const override;
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override;
    void removeSelection(int selectionIndex) override;
    void setCursorPosition(int position) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int characterCount() const override;
    void scrollToSubstring(int startIndex, int endIndex) override;

    // QAccessibleEditableTextInterface
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString &text) override;
    void replaceText(int startOffset, int endOffset, const QString &text) override;

private:
    QLineEdit *edit() const;
    // Whether the field shows its text as it is (not a password's dots).
    bool showsText() const;
    // The text as assistive technologies read it: the field's, or for a password a star per
    // character (nothing where the field shows nothing as it is typed).
    QString readText() const;
    // A password's text around `offset`: the star before it (`step` -1), at it (0) or after it (1),
    // or for any longer unit the whole text (at it only).
    QString starsAround(int step, int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                        int *endOffset) const;
};

} // namespace quillby
