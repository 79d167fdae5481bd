#pragma once

#include "widgets/FocusKeeper.h"

class QLabel;
class QString;
class QWidget;

namespace quillby {

// What assistive technologies get of our windows beyond the names and roles Qt gives widgets
// by itself. The marks must be set before the window is first shown (they are read when the
// accessibility tree is built); each mark installs the interfaces it needs.

// `widget` is read as a heading.
void markAccessibleHeading(QWidget *widget);
// `widget`, and everything in it, is left out of the accessibility tree: decorative images,
// progress indicators whose meaning the text beside them already carries, the animated
// background.
void hideFromAccessibility(QWidget *widget);
// Leaves `widget` out of the tree while `hidden`, and puts it back when not: a widget that is
// on screen only some of the time (an indicator that is transparent while it has nothing to
// say). Its focus policy is left alone.
void setHiddenFromAccessibility(QWidget *widget, bool hidden);
// `widget` is read as one text element, its accessible name (and description); the widgets in
// it are left out of the tree, so their texts are not read a second time one by one.
void combineAccessibleChildren(QWidget *widget);


// Set `widget`'s accessible name or description only when it differs from the present one: Qt
// reports each call to assistive technologies, and a burst of such reports (a form refreshed as
// a sign-in starts and ends) makes Orca drop what it has not spoken yet, announcements included.
void updateAccessibleName(QWidget *widget, const QString &name);
void updateAccessibleDescription(QWidget *widget, const QString &description);

// Makes `label`'s links reachable by Tab, each Tab stop a link shown as chosen: a label with
// links otherwise takes the focus first with no link chosen, a stop that shows nothing and that
// a screen reader reads as nothing. The label is a link to assistive technologies, named by its
// accessible name (else its text), with a press action that follows its (first) link.
void tabStopsOnLinks(QLabel *label);

// Installs the accessibility interfaces of the marks above and of the program's combo boxes,
// which are named by their label and keep their shown text as their value (Qt names a combo box
// on Linux by its current text), and keeps every password field's characters off the
// accessibility bus (PasswordField.h). Windows call it before they build their widgets; repeated
// calls do nothing.
void installAccessibilityInterfaces();

} // namespace quillby
