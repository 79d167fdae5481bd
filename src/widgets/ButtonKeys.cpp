#include "widgets/ButtonKeys.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>

namespace quillby {

namespace {

// Return or Enter (from the keypad too) with no other modifier.
bool isPlainReturn(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

class ReturnPressesFocusedButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
            return false;
        }
        auto *key = static_cast<QKeyEvent *>(event);
        if (!isPlainReturn(key)) {
            return false;
        }
        auto *button = qobject_cast<QAbstractButton *>(watched);
        if (!button || qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button)
            || !button->hasFocus() || !button->isEnabled() || !button->isVisible()) {
            return false;
        }
        if (event->type() == QEvent::ShortcutOverride) {
            // The key is the button's: a shortcut of the window on Return must not take it.
            event->accept();
            return false;
        }
        // Held down, the key presses once.
        if (!key->isAutoRepeat()) {
            button->click();
        }
        event->accept();
        return true;
    }
};

class ReturnLeavesClosedPicker final : public QObject {
public:
    explicit ReturnLeavesClosedPicker(QComboBox *picker) : QObject(picker), picker_(picker) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != picker_ || event->type() != QEvent::KeyPress) {
            return false;
        }
        auto *key = static_cast<QKeyEvent *>(event);
        // An open list takes its keys itself (Return there chooses the row); an editable box's
        // field gives Return its own meaning.
        if (!isPlainReturn(key) || picker_->isEditable() || (picker_->view() && picker_->view()->isVisible())) {
            return false;
        }
        if (key->isAutoRepeat()) {
            event->accept();
            return true;
        }
        // Kept from the box and left unaccepted, the key goes on to the box's parent and up to
        // the window, as a key the box does not use does.
        event->ignore();
        return true;
    }

private:
    QComboBox *picker_;
};

} // namespace

void returnGoesToWindowFrom(QComboBox *picker)
{
    picker->installEventFilter(new ReturnLeavesClosedPicker(picker));
}

void pressFocusedButtonsOnReturn()
{
    static QPointer<QObject> installed;
    auto *application = QCoreApplication::instance();
    if (!application || installed) {
        return;
    }
    installed = new ReturnPressesFocusedButton(application);
    application->installEventFilter(installed);
}

} // namespace quillby
