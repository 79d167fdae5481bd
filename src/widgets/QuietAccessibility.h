#pragma once

#include <QAccessible>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <initializer_list>
#include <vector>

namespace quillby {

// While an object of this class lives, assistive technologies are told that the given pages show
// or hide, but not each control inside them. A page of a window replaced by another (a Settings
// pane, an onboarding step, the account form giving way to the account summary) is one change to
// a screen reader; told control by control, it is dozens of events that a screen reader works
// through before it speaks the page's name and the focused control, seconds late. The controls'
// own state is read from them when asked. Main thread only; may be nested.
//
// With `building`, a container in which a new page is built meanwhile: nothing is told about a
// control inside it that is not shown (the new page's controls as they are made and filled, the
// old page's once it has gone), since no one has seen them yet or will see them again.
class QuietPageChange {
public:
    explicit QuietPageChange(std::initializer_list<QWidget *> pages, QWidget *building = nullptr);
    ~QuietPageChange();
    QuietPageChange(const QuietPageChange &) = delete;
    QuietPageChange &operator=(const QuietPageChange &) = delete;

private:
    std::vector<QPointer<QWidget>> pages_;
    QPointer<QWidget> building_;
};

// From now on, assistive technologies are not told what changes in a widget that has never been
// shown (a window's controls as they are made and filled: they are told when they show), in
// the list of a closed combo box (Qt tells the list's and its scroll bars' enabled state with the
// box's, though a closed box has no children to assistive technologies), nor in a widget inside a
// hidden part of a shown window (a Settings pane that is not the current one follows the history
// work a sign-out starts; the account summary gone). Told, these made a sign-in or sign-out from
// Settings send Orca over fifty events at once, and Orca drops what it has not spoken in such a
// flood. A hidden part's control whose state, name or description changed meanwhile tells it
// once the part shows again (or as the focus reaches it), since a screen reader may have kept
// what it read before. Installed once, with the program's accessibility interfaces.
void keepUnshownWidgetsQuiet();

// Runs `change` without telling assistive technologies the events of `type` it causes about
// `object`: a change that is told otherwise (a button whose accessible name is set apart from its
// text tells its new name once, not once for the text and once for the name).
void withoutTelling(QObject *object, QAccessible::Event type, const std::function<void()> &change);

// Drops `field`'s selection without telling assistive technologies. A field that the focus
// leaves drops its selection; told, Orca speaks "Text unselected." for a field the user is
// leaving (Tab out of a field whose text was selected as Tab reached it).
void deselectQuietly(QLineEdit *field);

} // namespace quillby
