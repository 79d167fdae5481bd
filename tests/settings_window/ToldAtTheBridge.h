#pragma once

#include <QAccessible>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <vector>

namespace quillby::test {

// Every event Qt tells assistive technologies as the bridge to the accessibility bus gets it:
// installed before the program installs a handler of its own, so it sees what those pass on.
// It passes each event on to the bridge.
class BusSide final : public ::testing::Environment {
public:
    struct Told {
        QAccessible::Event type;
        QPointer<QObject> object;
        bool fromPasswordField;   // a line edit hiding its text
        bool ofItsText;           // the text is (part of) the field's text, not its name
        QString text;             // what the event carries, or what the bridge then reads
        bool onHiddenPage;        // about a control inside a page of a stack that is not its current one
        qsizetype removed = 0;    // characters a text change took out of its object, and put in
        qsizetype inserted = 0;
    };

    static inline std::vector<Told> told;

    void SetUp() override { previous_ = QAccessible::installUpdateHandler(&record); }

    // Whether `object` lies inside (not is) a page of a stacked widget other than its current page.
    static bool insideHiddenPage(const QObject *object)
    {
        if (!object || !object->isWidgetType()) {
            return false;
        }
        const auto *widget = static_cast<const QWidget *>(object);
        for (const QWidget *page = widget->parentWidget(); page && !page->isWindow(); page = page->parentWidget()) {
            const auto *stack = qobject_cast<const QStackedWidget *>(page->parentWidget());
            if (stack && stack->indexOf(const_cast<QWidget *>(page)) >= 0 && stack->currentWidget() != page) {
                return true;
            }
        }
        return false;
    }

private:
    static void record(QAccessibleEvent *event)
    {
        QObject *object = event->object();
        QAccessibleInterface *accessible = event->accessibleInterface();
        if (!object && accessible) {
            object = accessible->object();
        }
        const auto *field = qobject_cast<const QLineEdit *>(object);
        QString text;
        qsizetype removed = 0;
        qsizetype inserted = 0;
        switch (event->type()) {
        case QAccessible::TextInserted:
            text = static_cast<QAccessibleTextInsertEvent *>(event)->textInserted();
            inserted = text.size();
            break;
        case QAccessible::TextRemoved:
            text = static_cast<QAccessibleTextRemoveEvent *>(event)->textRemoved();
            removed = text.size();
            break;
        case QAccessible::TextUpdated: {
            const auto *updated = static_cast<QAccessibleTextUpdateEvent *>(event);
            text = updated->textRemoved() + updated->textInserted();
            removed = updated->textRemoved().size();
            inserted = updated->textInserted().size();
            break;
        }
        case QAccessible::ValueChanged:
            text = static_cast<QAccessibleValueChangeEvent *>(event)->value().toString();
            break;
        case QAccessible::NameChanged:
            text = accessible ? accessible->text(QAccessible::Name) : QString();
            break;
        case QAccessible::DescriptionChanged:
            text = accessible ? accessible->text(QAccessible::Description) : QString();
            break;
        default:
            break;
        }
        const bool ofItsText = event->type() != QAccessible::NameChanged && event->type() != QAccessible::DescriptionChanged;
        told.push_back({event->type(), object, field && field->echoMode() != QLineEdit::Normal, ofItsText, text,
                        insideHiddenPage(object), removed, inserted});
        QAccessible::installUpdateHandler(previous_);
        QAccessible::updateAccessibility(event);
        QAccessible::installUpdateHandler(&record);
    }

    static inline QAccessible::UpdateHandler previous_ = nullptr;
};

inline ::testing::Environment *const busSide = ::testing::AddGlobalTestEnvironment(new BusSide);

} // namespace quillby::test
