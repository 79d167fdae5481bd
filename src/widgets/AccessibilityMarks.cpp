#include "widgets/AccessibilityMarks.h"

#include "widgets/AccessibilityMarkProperties.h"
#include "widgets/LabelledComboBoxAccessible.h"
#include "widgets/LineEditAccessible.h"
#include "widgets/LinkLabelKeys.h"
#include "widgets/PasswordField.h"
#include "widgets/QuietAccessibility.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace quillby {

namespace {

using namespace accessibility_marks;

// Whether `child` is in the tree: neither marked hidden nor hidden on screen (a hidden or
// collapsed control must not be found, or read, by a screen reader).
bool inTree(const QAccessibleInterface *child)
{
    if (!child || isHidden(child->object())) {
        return false;
    }
    const QObject *object = child->object();
    if (object && object->isWidgetType()) {
        const auto *widget = static_cast<const QWidget *>(object);
        // Hidden by its own choice: shown again only when told, whatever its parent does.
        if (!widget->isWindow() && widget->parentWidget() && !widget->isVisibleTo(widget->parentWidget())) {
            return false;
        }
    }
    return true;
}

// A plain container: Qt's own interface for it, less the children hidden from accessibility or
// from the screen. A bordered panel (a card of a form) is a grouping named by its accessible
// name, not the "frame" Qt makes of it: screen readers take a frame for a window of its own and
// drop the focus events of the controls in it.
class ContainerAccessible final : public QAccessibleWidget {
public:
    explicit ContainerAccessible(QWidget *widget, QAccessible::Role role = QAccessible::Client)
        : QAccessibleWidget(widget, role)
    {
    }

    int childCount() const override { return static_cast<int>(shownChildren().size()); }
    QAccessibleInterface *child(int index) const override { return shownChildren().value(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return shownChildren().indexOf(const_cast<QAccessibleInterface *>(child));
    }

private:
    QList<QAccessibleInterface *> shownChildren() const
    {
        QList<QAccessibleInterface *> result;
        const int count = QAccessibleWidget::childCount();
        for (int i = 0; i < count; ++i) {
            QAccessibleInterface *child = QAccessibleWidget::child(i);
            if (inTree(child)) {
                result.append(child);
            }
        }
        return result;
    }
};

// A widget read as one element: a heading, or a row of text and symbols read as one text.
class SingleElementAccessible final : public QAccessibleWidget {
public:
    SingleElementAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleWidget::text(kind);
        if (kind == QAccessible::Name && text.isEmpty()) {
            if (const auto *label = qobject_cast<const QLabel *>(widget())) {
                text = label->text();
            }
        }
        return text;
    }
    int childCount() const override { return 0; }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
};

QAccessibleInterface *accessibilityFactory(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    auto *widget = static_cast<QWidget *>(object);
    // The marks win over the class; the first class asked is the widget's own.
    if (widget->property(kHeading).toBool()) {
        return new SingleElementAccessible(widget, QAccessible::Heading);
    }
    if (widget->property(kCombined).toBool()) {
        return new SingleElementAccessible(widget, QAccessible::StaticText);
    }
    if (widget->property(kLink).toBool() && qobject_cast<QLabel *>(widget)) {
        return makeLinkLabelAccessible(static_cast<QLabel *>(widget));
    }
    if (className == QLatin1String("QLineEdit")) {
        return new LineEditAccessible(static_cast<QLineEdit *>(widget));
    }
    if (className == QLatin1String("QComboBox")) {
        return makeLabelledComboBoxAccessible(static_cast<QComboBox *>(widget));
    }
    // Qt gives a widget of no more specific class this same interface, with every child.
    // A window of that class is a window to screen readers (Orca speaks the focus only in
    // what it knows for the active window).
    if (className == QLatin1String("QWidget")) {
        return new ContainerAccessible(widget, widget->isWindow() ? QAccessible::Window : QAccessible::Client);
    }
    if (className == QLatin1String("QFrame")) {
        const auto *frame = static_cast<QFrame *>(widget);
        if (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine) {
            return new QAccessibleWidget(widget, QAccessible::Separator);
        }
        return new ContainerAccessible(widget, QAccessible::Grouping);
    }
    // The pages of a stack are structure, not content: a filler, which screen readers pass
    // over, in place of an unnamed "layered pane" they would read.
    if (className == QLatin1String("QStackedWidget")) {
        return new ContainerAccessible(widget, widget->accessibleName().isEmpty() ? QAccessible::Client
                                                                                   : QAccessible::Grouping);
    }
    return nullptr;
}

void mark(QWidget *widget, const char *name)
{
    installAccessibilityInterfaces();
    widget->setProperty(name, true);
    // An interface Qt made before the mark (setting a label's text can ask for one) is made
    // again, now with the mark.
    if (QAccessibleInterface *made = QAccessible::queryAccessibleInterface(widget)) {
        if (!dynamic_cast<SingleElementAccessible *>(made) && name != kHidden) {
            QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
        }
    }
}

} // namespace

void installAccessibilityInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibilityFactory);
        keepUnshownWidgetsQuiet();
        keepPasswordsOffTheAccessibilityBus();
        installFocusKeeper();
        return true;
    }();
    (void)installed;
}

void updateAccessibleName(QWidget *widget, const QString &name)
{
    if (widget->accessibleName() != name) {
        widget->setAccessibleName(name);
    }
}

void updateAccessibleDescription(QWidget *widget, const QString &description)
{
    if (widget->accessibleDescription() != description) {
        widget->setAccessibleDescription(description);
    }
}

void markAccessibleHeading(QWidget *widget)
{
    mark(widget, kHeading);
}

void hideFromAccessibility(QWidget *widget)
{
    mark(widget, kHidden);
    widget->setFocusPolicy(Qt::NoFocus);
}

void setHiddenFromAccessibility(QWidget *widget, bool hidden)
{
    if (widget->property(kHidden).toBool() == hidden) {
        return;
    }
    installAccessibilityInterfaces();
    widget->setProperty(kHidden, hidden);
    // Its container lists its children afresh when asked next.
    if (QAccessible::isActive() && widget->parentWidget()) {
        QAccessibleEvent event(widget->parentWidget(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

void combineAccessibleChildren(QWidget *widget)
{
    mark(widget, kCombined);
}

void tabStopsOnLinks(QLabel *label)
{
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByKeyboard);
    keepTabStopsOnLinks(label);
    mark(label, kLink);
}

} // namespace quillby
