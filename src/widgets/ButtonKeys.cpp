#include "widgets/ButtonKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QRadioButton>

namespace quillby {

namespace {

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
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) {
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

} // namespace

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
