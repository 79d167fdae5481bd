#include "widgets/LabelledComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>

namespace quillby {

namespace {

// A combo box named by its label (its accessible name, else the label it is the buddy of) whose
// value is the shown text. Its shown text is also its (read-only) text, all of it chosen while the
// box has the focus: Orca reads a combo box's value there, and speaks a new value as the chosen
// text that replaced the old one (Qt offers no selection interface it would read it from).
// The list it opens is its child only while it is open: a screen reader looking for the chosen
// row of a closed box otherwise asks for every row of the list over the bus, one call each, and
// a list of 250 thresholds kept Orca busy for a minute after each key.
class LabelledComboBoxAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LabelledComboBoxAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::ComboBox) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface *>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }

    // QAccessibleTextInterface: the shown text, read-only, without a caret or a selection.
    void selection(int index, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = index == 0 && selectionCount() == 1 ? characterCount() : 0;
    }
    int selectionCount() const override
    {
        return combo()->hasFocus() && !combo()->view()->isVisible() && characterCount() > 0 ? 1 : 0;
    }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int startOffset, int endOffset) const override
    {
        return shownText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return static_cast<int>(shownText().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            return shownText();
        }
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) {
            text = shownText();   // nothing names it: its text is the best there is
        }
        return text;
    }
    int childCount() const override { return combo()->view()->isVisible() ? 1 : 0; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 && childCount() == 1 ? QAccessible::queryAccessibleInterface(combo()->view()) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && childCount() == 1 && child->object() == combo()->view() ? 0 : -1;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = combo()->view()->isVisible();
        state.editable = combo()->isEditable();
        return state;
    }
    QStringList actionNames() const override
    {
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (!combo()->isEnabled()) {
            return;
        }
        if (combo()->view()->isVisible()) {
            combo()->hidePopup();
        } else {
            combo()->showPopup();
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QComboBox *combo() const { return static_cast<QComboBox *>(widget()); }
    QString shownText() const
    {
        if (combo()->isEditable() && combo()->lineEdit()) {
            return combo()->lineEdit()->text();
        }
        return combo()->currentText();
    }
};

constexpr char kToldText[] = "quillbyAccessibleToldText";

// Tells assistive technologies that a combo box shows `text` now, as its value and as the text
// that replaced the one told before.
void tellShownText(QComboBox *combo, const QString &text)
{
    const QString told = combo->property(kToldText).toString();
    if (told == text) {
        return;
    }
    combo->setProperty(kToldText, text);
    QAccessibleValueChangeEvent value(combo, text);
    QAccessible::updateAccessibility(&value);
    // Told as inserted, not as replacing the old text: a screen reader that sees chosen text
    // deleted says "selection deleted".
    QAccessibleTextInsertEvent inserted(combo, 0, text);
    QAccessible::updateAccessibility(&inserted);
}

class ShownTextFollower final : public QObject {
public:
    explicit ShownTextFollower(QComboBox *combo) : QObject(combo), combo_(combo) {}
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == combo_ && event->type() == QEvent::Paint) {
            combo_->setProperty(kToldText, combo_->currentText());
        }
        return false;
    }

private:
    QComboBox *combo_;
};

// Qt tells assistive technologies nothing a screen reader speaks when a combo box's current item
// changes (it renames the box on Linux, where a box is named by its text, and leaves it at that);
// a box named by its label tells its new value itself, as a new text. Nothing goes through the
// rows of the list it opens, which Orca would read one by one.
void announceValueChanges(QComboBox *combo)
{
    constexpr char kAnnouncing[] = "quillbyAccessibleAnnouncesValue";
    if (combo->property(kAnnouncing).toBool()) {
        return;
    }
    combo->setProperty(kAnnouncing, true);
    combo->setProperty(kToldText, combo->currentText());
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo,
                     [combo] { tellShownText(combo, combo->currentText()); });
    // A box changed with its signals blocked (by the model) is not told: what it shows when it is
    // painted is what a later change replaces.
    combo->installEventFilter(new ShownTextFollower(combo));
}

} // namespace

QAccessibleInterface *makeLabelledComboBoxAccessible(QComboBox *combo)
{
    announceValueChanges(combo);
    return new LabelledComboBoxAccessible(combo);
}

} // namespace quillby
