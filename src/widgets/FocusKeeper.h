#pragma once

class QWidget;

namespace quillby {

// Enables or disables `widget`. Qt moves the keyboard focus on from a control that is disabled;
// here a control disabled while it has the focus of its window (a button waiting for its
// operation) takes it back when it is enabled again, unless the focus went elsewhere meanwhile.
void setEnabledKeepingFocus(QWidget *widget, bool enabled);

// Gives the keyboard focus to the first control in `container`, in Tab order, that can take it
// (as when `container` replaces the part of a window that had the focus); false when none can.
// Text that Tab reaches only to be read or copied is passed over.
bool focusFirstControlIn(QWidget *container);

// Each time `dialog` is shown, the keyboard focus starts on `button` (when it can take it): a
// dialog otherwise gives it to its first focusable child, which may be a link in its text.
void startFocusOn(QWidget *dialog, QWidget *button);

// Keeps the keyboard focus on a control of the active window from now on (once per program;
// installAccessibilityInterfaces does it).
void installFocusKeeper();

} // namespace quillby
