#include "widgets/LinkLabelKeys.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace quillby {

namespace {

// The address of the first link in `label`'s text.
QString firstLinkOf(const QLabel *label)
{
    QTextDocument document;
    document.setHtml(label->text());
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QString href = fragment.fragment().charFormat().anchorHref();
            if (!href.isEmpty()) {
                return href;
            }
        }
    }
    return {};
}

// Follows `label`'s (first) link as a click on it would: the label opens it itself, or tells
// whoever opens it.
void followLink(QLabel *label)
{
    const QString href = firstLinkOf(label);
    if (href.isEmpty()) {
        return;
    }
    if (label->openExternalLinks()) {
        QDesktopServices::openUrl(QUrl(href));
    } else {
        emit label->linkActivated(href);
    }
}

// A label made of a link, or a line of text around one (tabStopsOnLinks): a link to screen
// readers, named by its accessible name (else its text), whose press action follows the link as
// Return on it does.
class LinkLabelAccessible final : public QAccessibleWidget {
public:
    explicit LinkLabelAccessible(QLabel *label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) {
            QTextDocument document;
            document.setHtml(label()->text());
            text = document.toPlainText().simplified();
        }
        return text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.linked = true;
        return state;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }

    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString &action) override
    {
        if (action == setFocusAction()) {
            label()->setFocus(Qt::OtherFocusReason);
        } else if (action == pressAction() && label()->isEnabled()) {
            followLink(label());
        }
    }
    QStringList keyBindingsForAction(const QString &action) const override
    {
        return action == pressAction() ? QStringList{QStringLiteral("Return")} : QStringList{};
    }

private:
    QLabel *label() const { return static_cast<QLabel *>(widget()); }
};

// Where the links of `label`'s text begin, in order.
QList<int> linkStartsOf(const QLabel *label)
{
    QList<int> starts;
    QTextDocument document;
    document.setHtml(label->text());
    QString previous;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            const QString href = fragment.fragment().charFormat().anchorHref();
            if (!href.isEmpty() && href != previous) {
                starts.append(fragment.fragment().position());
            }
            previous = href;
        }
    }
    return starts;
}

class LinkTabStops final : public QObject {
public:
    explicit LinkTabStops(QLabel *label) : QObject(label), label_(label) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != label_) {
            return false;
        }
        if (event->type() == QEvent::KeyPress) {
            return backtabOut(static_cast<QKeyEvent *>(event));
        }
        if (event->type() != QEvent::FocusIn) {
            return false;
        }
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason) {
            return false;
        }
        // The label takes the focus, then a Tab inside it chooses its first link (its last one
        // when Shift+Tab came in from below).
        static_cast<QObject *>(label_)->event(event);
        if (label_->selectedText().isEmpty()) {
            QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
            static_cast<QObject *>(label_)->event(&tab);
            const QList<int> starts = linkStartsOf(label_);
            if (reason == Qt::BacktabFocusReason) {
                for (qsizetype i = 1; i < starts.size() && label_->hasFocus(); ++i) {
                    static_cast<QObject *>(label_)->event(&tab);
                }
            }
        }
        return true;
    }

private:
    // Shift+Tab on the first link leaves the label for the control before it. Qt's label looks
    // for a link before the chosen one from the start of its text and finds the chosen one again
    // when the text begins with it, so Shift+Tab never left a label that starts with a link.
    bool backtabOut(const QKeyEvent *key)
    {
        if (key->key() != Qt::Key_Backtab || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) ||
            !label_->parentWidget()) {
            return false;
        }
        const int chosen = label_->hasSelectedText() ? label_->selectionStart() : -1;
        const QList<int> starts = linkStartsOf(label_);
        if (chosen >= 0 && std::any_of(starts.begin(), starts.end(), [chosen](int start) { return start < chosen; })) {
            return false;   // the label chooses the link before
        }
        // Asked of the parent, as a label asks its parent once it has no link left to choose.
        QKeyEvent backtab(QEvent::KeyPress, Qt::Key_Backtab, key->modifiers());
        QCoreApplication::sendEvent(label_->parentWidget(), &backtab);
        return true;
    }

    QLabel *label_;
};
} // namespace

QAccessibleInterface *makeLinkLabelAccessible(QLabel *label)
{
    return new LinkLabelAccessible(label);
}

void keepTabStopsOnLinks(QLabel *label)
{
    label->installEventFilter(new LinkTabStops(label));
}

} // namespace quillby
