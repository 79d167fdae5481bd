#pragma once

class QComboBox;

namespace quillby {

// Return and Enter press the focused push or tool button in every window, as Space does and as
// they do on the rest of the desktop. Qt presses a button on Return only inside a dialog (and
// there, for a button that is not its "auto default", it presses the dialog's default button
// instead); under GNOME's platform theme it also presses buttons of plain windows. Check boxes
// and radio buttons are left alone: Return on them goes to the window's default button. Installed
// once for the whole application; repeated calls do nothing.
void pressFocusedButtonsOnReturn();

// Return and Enter on `picker` while its list is closed go on to the window, as under most
// desktops' themes: the form's default button takes them ("Sign in", "Connect"). GNOME's platform
// theme lets them open the list as Space does, which leaves a person who chose a row by Down and
// pressed Return to connect with an open list and nothing sent. Space, Alt+Down and F4 still open
// it. Held down, the key goes on once.
void returnGoesToWindowFrom(QComboBox *picker);

} // namespace quillby
