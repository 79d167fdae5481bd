#pragma once

class QAccessibleInterface;
class QComboBox;

namespace quillby {

// The accessibility interface of a combo box named by its label, whose value is its shown text;
// the box tells each new value itself from then on.
QAccessibleInterface *makeLabelledComboBoxAccessible(QComboBox *combo);

} // namespace quillby
