#pragma once

namespace quillby {

// Descriptors beyond standard input, output and error that the program inherited from whatever
// started it (a shell, a desktop launcher, a terminal, a script) are not Quillby's. They stay
// open, but are marked close-on-exec, so that no program Quillby starts (xdg-open, dpkg, the
// updated Quillby after an install) inherits them. Call first thing in main(), before any thread
// or descriptor of the program's own exists: it marks every descriptor above 2.
void closeInheritedDescriptorsOnExec();

} // namespace quillby
