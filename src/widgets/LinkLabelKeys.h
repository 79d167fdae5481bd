#pragma once

class QAccessibleInterface;
class QLabel;

namespace quillby {

// The parts of tabStopsOnLinks (AccessibilityMarks.h) that concern a label's links.

// `label` to assistive technologies: a link named by its accessible name (else its text), whose
// press action follows its (first) link as Return on it does.
QAccessibleInterface *makeLinkLabelAccessible(QLabel *label);

// Tab and Shift+Tab stop on each of `label`'s links in turn, each shown as chosen, and leave the
// label after its last or before its first link.
void keepTabStopsOnLinks(QLabel *label);

} // namespace quillby
