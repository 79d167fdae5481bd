#pragma once

class QLineEdit;
class QObject;
class QWidget;

namespace quillby {

class Announcer;

// A one-line field for a password. It shows dots, and no character of what it holds leaves it
// through accessibility: a screen reader and any other program on the accessibility bus find it
// as a password field (its role), read its name and description, and a value and a text of a star
// per character (so a screen reader moving through it can count what was typed), and hear of each
// change as stars (Orca says "star" per key, as for other toolkits' password fields). Its undo
// (Ctrl+Z), which in a password field only empties it, is spoken through `announcer` ("Password
// cleared."): a screen reader cannot tell it from other keys there, which it hides.
QLineEdit *makePasswordField(QWidget *parent, Announcer *announcer = nullptr);

// Whether `object` is a field that hides what it holds (a line edit in a password echo mode).
bool isPasswordField(const QObject *object);

// From now on, what Qt tells assistive technologies of a text change in a password field carries
// stars in place of the characters typed, deleted or put in: Qt's line edit sends them as they
// are, though its accessible text is masked. The handlers installed before it, and the bridge to
// the accessibility bus behind them, see only the masked events. Installed once, with the
// program's accessibility interfaces.
void keepPasswordsOffTheAccessibilityBus();

} // namespace quillby
