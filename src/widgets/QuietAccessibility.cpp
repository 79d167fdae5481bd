#include "widgets/QuietAccessibility.h"

#include <QAccessible>
#include <QComboBox>

#include <algorithm>

namespace quillby {

namespace {

struct QuietState {
    int scopes = 0;
    std::vector<QPointer<QWidget>> pages;
    std::vector<QPointer<QWidget>> building;
    QPointer<QObject> untold;
    QAccessible::Event untoldType = QAccessible::InvalidEvent;
    QAccessible::UpdateHandler previous = nullptr;
};

QuietState &state()
{
    static QuietState instance;
    return instance;
}

QWidget *widgetOf(QAccessibleEvent *event)
{
    QObject *object = event->object();
    if (!object) {
        if (QAccessibleInterface *accessible = event->accessibleInterface()) {
            object = accessible->object();
        }
    }
    return object && object->isWidgetType() ? static_cast<QWidget *>(object) : nullptr;
}

bool inside(const std::vector<QPointer<QWidget>> &containers, const QWidget *widget)
{
    return std::any_of(containers.begin(), containers.end(), [widget](const QPointer<QWidget> &container) {
        return container && container != widget && container->isAncestorOf(widget);
    });
}

bool keptQuiet(QAccessibleEvent *event)
{
    const QuietState &quiet = state();
    const QAccessible::Event type = event->type();
    if (type == quiet.untoldType && quiet.untold && event->object() == quiet.untold.data()) {
        return true;
    }
    QWidget *widget = widgetOf(event);
    if (!widget) {
        return false;
    }
    const bool showOrHide = type == QAccessible::ObjectShow || type == QAccessible::ObjectHide;
    if (showOrHide && inside(quiet.pages, widget)) {
        return true;
    }
    if (!inside(quiet.building, widget)) {
        return false;
    }
    // In the container being built: the pages (its children) show and hide, nothing in them
    // tells more while it is not shown.
    const bool inAPage = inside(quiet.building, widget->parentWidget());
    return !widget->isVisible() || (showOrHide && inAPage);
}

void quietUpdateHandler(QAccessibleEvent *event)
{
    if (keptQuiet(event)) {
        return;
    }
    // Everything else goes where it went before, as if this handler were not there.
    QuietState &quiet = state();
    QAccessible::installUpdateHandler(quiet.previous);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&quietUpdateHandler);
}

QAccessible::UpdateHandler beforeUnshown = nullptr;

bool unshown(QAccessibleEvent *event)
{
    const QWidget *widget = widgetOf(event);
    if (!widget) {
        return false;
    }
    if (!widget->testAttribute(Qt::WA_WState_Created)) {
        return true;   // never shown
    }
    const QWidget *window = widget->window();
    return window != widget && !window->isVisible() && qobject_cast<const QComboBox *>(window->parentWidget());
}

void unshownUpdateHandler(QAccessibleEvent *event)
{
    if (unshown(event)) {
        return;
    }
    QAccessible::installUpdateHandler(beforeUnshown);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&unshownUpdateHandler);
}

// The handler is in place only while something is kept quiet, so a handler installed meanwhile
// (a test's recorder) is the one it passes the rest to.
void beginQuiet()
{
    QuietState &quiet = state();
    if (quiet.scopes++ == 0) {
        quiet.previous = QAccessible::installUpdateHandler(&quietUpdateHandler);
    }
}

void endQuiet()
{
    QuietState &quiet = state();
    if (--quiet.scopes == 0) {
        QAccessible::installUpdateHandler(quiet.previous);
        quiet.previous = nullptr;
        quiet.pages.clear();
        quiet.building.clear();
    }
}

} // namespace

QuietPageChange::QuietPageChange(std::initializer_list<QWidget *> pages, QWidget *building) : building_(building)
{
    QuietState &quiet = state();
    if (building) {
        quiet.building.emplace_back(building);
    }
    for (QWidget *page : pages) {
        if (page) {
            pages_.emplace_back(page);
            quiet.pages.emplace_back(page);
        }
    }
    beginQuiet();
}

QuietPageChange::~QuietPageChange()
{
    QuietState &quiet = state();
    if (building_) {
        const auto at = std::find(quiet.building.begin(), quiet.building.end(), building_);
        if (at != quiet.building.end()) {
            quiet.building.erase(at);
        }
    }
    for (const QPointer<QWidget> &page : pages_) {
        const auto at = std::find(quiet.pages.begin(), quiet.pages.end(), page);
        if (at != quiet.pages.end()) {
            quiet.pages.erase(at);
        }
    }
    quiet.pages.erase(std::remove_if(quiet.pages.begin(), quiet.pages.end(),
                                     [](const QPointer<QWidget> &page) { return page.isNull(); }),
                      quiet.pages.end());
    endQuiet();
}

void keepUnshownWidgetsQuiet()
{
    static const bool installed = [] {
        beforeUnshown = QAccessible::installUpdateHandler(&unshownUpdateHandler);
        return true;
    }();
    (void)installed;
}

void withoutTelling(QObject *object, QAccessible::Event type, const std::function<void()> &change)
{
    QuietState &quiet = state();
    const QPointer<QObject> before = quiet.untold;
    const QAccessible::Event beforeType = quiet.untoldType;
    quiet.untold = object;
    quiet.untoldType = type;
    beginQuiet();
    change();
    endQuiet();
    quiet.untold = before;
    quiet.untoldType = beforeType;
}

void deselectQuietly(QLineEdit *field)
{
    if (field && field->hasSelectedText()) {
        withoutTelling(field, QAccessible::TextSelectionChanged, [field] { field->deselect(); });
    }
}

} // namespace quillby
