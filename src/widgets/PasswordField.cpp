#include "widgets/PasswordField.h"

#include "platform/Announcer.h"
#include "widgets/AccessibilityMarks.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QLineEdit>

namespace quillby {

namespace {

QAccessible::UpdateHandler behindMasking = nullptr;

void maskingUpdateHandler(QAccessibleEvent *event);

QObject *objectOf(QAccessibleEvent *event)
{
    if (QObject *object = event->object()) {
        return object;
    }
    QAccessibleInterface *accessible = event->accessibleInterface();
    return accessible ? accessible->object() : nullptr;
}

// What a password field tells in place of `text`: a star per character, or nothing where the
// field shows nothing at all as it is typed.
QString masked(const QLineEdit *field, const QString &text)
{
    return field->echoMode() == QLineEdit::NoEcho ? QString() : QString(text.size(), QLatin1Char('*'));
}

void tell(QAccessibleEvent *event)
{
    QAccessible::installUpdateHandler(behindMasking);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&maskingUpdateHandler);
}

// Qt's line edit sends the text it inserted, removed or replaced in its events, a password
// field's too; the bridge puts that text on the bus as it is.
void maskingUpdateHandler(QAccessibleEvent *event)
{
    QObject *object = objectOf(event);
    if (!isPasswordField(object)) {
        tell(event);
        return;
    }
    const auto *field = static_cast<const QLineEdit *>(object);
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *inserted = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent told(object, inserted->changePosition(), masked(field, inserted->textInserted()));
        told.setCursorPosition(inserted->cursorPosition());
        tell(&told);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto *removed = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent told(object, removed->changePosition(), masked(field, removed->textRemoved()));
        told.setCursorPosition(removed->cursorPosition());
        tell(&told);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent told(object, updated->changePosition(), masked(field, updated->textRemoved()),
                                        masked(field, updated->textInserted()));
        told.setCursorPosition(updated->cursorPosition());
        tell(&told);
        return;
    }
    case QAccessible::ValueChanged: {
        const auto *changed = static_cast<QAccessibleValueChangeEvent *>(event);
        QAccessibleValueChangeEvent told(object, masked(field, changed->value().toString()));
        tell(&told);
        return;
    }
    default:
        // The others carry no text (a caret position, a selection's ends, a state): the
        // interface answers what a reader asks, with no characters of a password.
        tell(event);
        return;
    }
}

// Says what Ctrl+Z did in a password field: Qt's line edit lets it only empty the field, and tells
// assistive technologies the removal of its stars; a screen reader hides the keys typed in a
// password field from itself too, so it cannot tell that removal from typing and says nothing.
class SpokenUndo final : public QObject {
public:
    SpokenUndo(QLineEdit *field, Announcer *announcer) : QObject(field), field_(field), announcer_(announcer) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != field_ || event->type() != QEvent::KeyPress ||
            !static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo) || !field_->isUndoAvailable()) {
            return false;
        }
        const bool held = !field_->text().isEmpty();
        field_->undo();
        if (held && field_->text().isEmpty()) {
            announcer_->announce(QStringLiteral("Password cleared."));
        }
        event->accept();
        return true;
    }

private:
    QLineEdit *field_;
    Announcer *announcer_;
};

} // namespace

bool isPasswordField(const QObject *object)
{
    const auto *field = qobject_cast<const QLineEdit *>(object);
    return field && field->echoMode() != QLineEdit::Normal;
}

QLineEdit *makePasswordField(QWidget *parent, Announcer *announcer)
{
    installAccessibilityInterfaces();
    auto *field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    if (announcer) {
        field->installEventFilter(new SpokenUndo(field, announcer));
    }
    return field;
}

void keepPasswordsOffTheAccessibilityBus()
{
    static const bool installed = [] {
        behindMasking = QAccessible::installUpdateHandler(&maskingUpdateHandler);
        return true;
    }();
    (void)installed;
}

} // namespace quillby
