/*
 * Gives a QLineEdit its accessibility interface, with text, caret, selection and edits going
 * straight to the edit. readText sits between the field and most text queries, so a password field
 * yields a star per character, or nothing in NoEcho mode. Boundary queries on a password field go
 * to starsAround; other fields use Qt's default search. attributes reports the whole text as one
 * run. Edits from assistive technologies are dropped in a read-only field, and a new value must
 * also pass the field's validator.
 */
#include "widgets/LineEditAccessible.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>

namespace quillby {

LineEditAccessible::LineEditAccessible(QLineEdit *edit) : QAccessibleWidget(edit, QAccessible::EditableText)
{
    addControllingSignal(QStringLiteral("textChanged(const QString&)"));
    addControllingSignal(QStringLiteral("returnPressed()"));
}

QLineEdit *LineEditAccessible::edit() const
{
    return static_cast<QLineEdit *>(widget());
}

bool LineEditAccessible::showsText() const
{
    return edit()->echoMode() == QLineEdit::Normal;
}

QString LineEditAccessible::text(QAccessible::Text t) const
{
    QString text;
    // Only the Value comes from readText. When that is empty (an empty field, or NoEcho), the base
    // class answers instead.
    if (t == QAccessible::Value) {
        text = readText();
    }
    if (text.isEmpty()) {
        text = QAccessibleWidget::text(t);
    }
    // A Description with nothing set falls back to the placeholder, so an empty field still tells
    // what it expects.
    if (text.isEmpty() && t == QAccessible::Description) {
        text = edit()->placeholderText();
    }
    return text;
}

void LineEditAccessible::setText(QAccessible::Text t, const QString &text)
{
    if (t != QAccessible::Value) {
        QAccessibleWidget::setText(t, text);
        return;
    }
    if (edit()->isReadOnly()) {
        return;
    }
    // A copy, because validate may rewrite its argument. Anything short of Acceptable
    // (Intermediate or Invalid) is dropped silently and the field keeps its text.
    QString value = text;
    int position = 0;
    if (edit()->validator() && edit()->validator()->validate(value, position) != QValidator::Acceptable) {
        return;
    }
    edit()->setText(value);
}

QAccessible::State LineEditAccessible::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    if (edit()->isReadOnly()) {
        state.readOnly = true;
    } else {
        state.editable = true;
    }
    // Any echo mode other than Normal counts as a password here, including NoEcho and
    // PasswordEchoOnEdit.
    if (!showsText()) {
        state.passwordEdit = true;
    }
    state.selectableText = true;
    return state;
}

void *LineEditAccessible::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface) {
        return static_cast<QAccessibleTextInterface *>(this);
    }
    if (t == QAccessible::EditableTextInterface) {
        return static_cast<QAccessibleEditableTextInterface *>(this);
    }
    return QAccessibleWidget::interface_cast(t);
}

void LineEditAccessible::addSelection(int startOffset, int endOffset)
{
    // The field holds at most one selection, so adding one replaces whatever is selected.
    setSelection(0, startOffset, endOffset);
}

QString LineEditAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    // The field has no attributes of its own: its whole text is one run.
    const int count = characterCount();
    // An offset equal to count is accepted as the end of the text. In an empty field, offset 0
    // gets the run 0..0.
    if (offset < 0 || offset > count) {
        *startOffset = *endOffset = -1;
        return {};
    }
    *startOffset = 0;
    *endOffset = count;
    return {};
}

int LineEditAccessible::cursorPosition() const
{
    return edit()->cursorPosition();
}

QRect LineEditAccessible::characterRect(int offset) const
{
    // Measured in what the field draws (a password's dots, never its characters), from the caret,
    // whose place the field tells (its scrolling and alignment in it).
    const QString shown = showsText() ? edit()->text() : edit()->displayText();
    // Offsets are checked against characterCount, the size of readText. A NoEcho field has count
    // 0, so it never gets a rectangle.
    const QString character = offset >= 0 && offset < characterCount() ? shown.mid(offset, 1) : QString();
    if (character.isEmpty()) {
        return {};
    }
    const int caret = edit()->cursorPosition();
    const QRect caretRect = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QFontMetrics metrics(edit()->font());
    // Widths are measured outward from the caret rectangle. With the caret at 2 and offset 5, x is
    // the caret's x plus the width of shown.mid(2, 3). With offset 0, x is the caret's x minus the
    // width of shown.mid(0, 2).
    const int x = offset >= caret ? caretRect.x() + metrics.horizontalAdvance(shown.mid(caret, offset - caret))
                                  : caretRect.x() - metrics.horizontalAdvance(shown.mid(offset, caret - offset));
    const QRect local(x, caretRect.y(), metrics.horizontalAdvance(character), caretRect.height());
    // Assistive technologies expect screen coordinates, so the rectangle local to the edit is
    // mapped to global ones.
    return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
}

int LineEditAccessible::selectionCount() const
{
    return edit()->hasSelectedText() ? 1 : 0;
}

int LineEditAccessible::offsetAtPoint(const QPoint &point) const
{
    return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
}

void LineEditAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    // Every index other than 0, and a field with no selection, leaves both ends at 0.
    if (selectionIndex != 0 || !edit()->hasSelectedText()) {
        return;
    }
    *startOffset = edit()->selectionStart();
    *endOffset = edit()->selectionEnd();
}

QString LineEditAccessible::readText() const
{
    if (showsText()) {
        return edit()->text();
    }
    // A password: a star per character, as the field's change events tell it, so that a reader
    // moving through it or asking where it is can count what was typed.
    return edit()->echoMode() == QLineEdit::NoEcho ? QString() : QString(edit()->text().size(), QLatin1Char('*'));
}

QString LineEditAccessible::text(int startOffset, int endOffset) const
{
    if (startOffset > endOffset) {
        return {};
    }
    // The range is taken from readText, so a password yields stars. For "22:00", text(3, 5) gives
    // "00".
    return readText().mid(startOffset, endOffset - startOffset);
}

QString LineEditAccessible::starsAround(int step, int offset, QAccessible::TextBoundaryType boundaryType,
                                       int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    // An offset of -1 stands for the end of the text.
    if (offset == -1) {
        offset = count;
    }
    if (count == 0 || offset < 0 || offset > count) {
        return {};
    }
    if (boundaryType == QAccessible::CharBoundary) {
        // For a count of 5, offset 5 with step -1 gives the star 4..5. Offset 4 with step 1
        // reaches 5, which is not below count, so nothing is returned.
        const int at = offset + step;
        if (at < 0 || at >= count) {
            return {};
        }
        *startOffset = at;
        *endOffset = at + 1;
        return QStringLiteral("*");
    }
    // Stars make no words or sentences: the whole text is one, as it is one line.
    if (step != 0) {
        return {};
    }
    *startOffset = 0;
    *endOffset = count;
    return readText();
}

// A password's stars are told apart here: Qt's own search for a word in a text of stars, which
// has none, never ends.
QString LineEditAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                             int *startOffset, int *endOffset) const
{
    // An offset of -2 is resolved to the caret first, so that starsAround and the base class both
    // receive a real position.
    offset = offset == -2 ? cursorPosition() : offset;
    if (!showsText()) {
        return starsAround(-1, offset, boundaryType, startOffset, endOffset);
    }
    return QAccessibleTextInterface::textBeforeOffset(offset, boundaryType, startOffset, endOffset);
}

QString LineEditAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                            int *startOffset, int *endOffset) const
{
    offset = offset == -2 ? cursorPosition() : offset;
    if (!showsText()) {
        return starsAround(1, offset, boundaryType, startOffset, endOffset);
    }
    return QAccessibleTextInterface::textAfterOffset(offset, boundaryType, startOffset, endOffset);
}

QString LineEditAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                                         int *endOffset) const
{
    offset = offset == -2 ? cursorPosition() : offset;
    if (!showsText()) {
        return starsAround(0, offset, boundaryType, startOffset, endOffset);
    }
    return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
}

void LineEditAccessible::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0) {
        edit()->deselect();
    }
}

void LineEditAccessible::setCursorPosition(int position)
{
    edit()->setCursorPosition(position);
}

void LineEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    if (selectionIndex == 0) {
        // Qt's setSelection takes a start and a length, so the length is derived from the two
        // ends.
        edit()->setSelection(startOffset, endOffset - startOffset);
    }
}

int LineEditAccessible::characterCount() const
{
    return static_cast<int>(readText().size());
}

void LineEditAccessible::scrollToSubstring(int startIndex, int)
{
    // Scrolling is done only by moving the caret to the start; the end index plays no part.
    edit()->setCursorPosition(startIndex);
}

void LineEditAccessible::deleteText(int startOffset, int endOffset)
{
    if (!edit()->isReadOnly()) {
        // Offsets index the field's real text. A star stands for each character, so star offsets
        // line up with it. The whole text is then replaced through setText.
        edit()->setText(edit()->text().remove(startOffset, endOffset - startOffset));
    }
}

void LineEditAccessible::insertText(int offset, const QString &text)
{
    if (!edit()->isReadOnly()) {
        edit()->setText(edit()->text().insert(offset, text));
    }
}

void LineEditAccessible::replaceText(int startOffset, int endOffset, const QString &text)
{
    if (!edit()->isReadOnly()) {
        edit()->setText(edit()->text().replace(startOffset, endOffset - startOffset, text));
    }
}

} // namespace quillby
