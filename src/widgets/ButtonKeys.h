#pragma once

namespace quillby {

// Return and Enter press the focused push or tool button in every window, as Space does and as
// they do on the rest of the desktop. Qt presses a button on Return only inside a dialog (and
// there, for a button that is not its "auto default", it presses the dialog's default button
// instead); under GNOME's platform theme it also presses buttons of plain windows. Check boxes
// and radio buttons are left alone: Return on them goes to the window's default button. Installed
// once for the whole application; repeated calls do nothing.
void pressFocusedButtonsOnReturn();

} // namespace quillby
