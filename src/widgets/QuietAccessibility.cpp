#include "widgets/QuietAccessibility.h"

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>

#include <algorithm>
#include <cstring>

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

// Whether `widget` lies inside (is not) a hidden part of a window, or a hidden window: a page of
// a stack that is not the current one (a Settings pane not shown), a face of a pane that gave way
// to another (the account summary after a sign-out), a group hidden for the service chosen, the
// tray's closed panel following the account.
bool insideHiddenPart(const QWidget *widget)
{
    for (const QWidget *container = widget->isWindow() ? nullptr : widget->parentWidget(); container;
         container = container->isWindow() ? nullptr : container->parentWidget()) {
        if (container->isHidden()) {
            return true;
        }
    }
    return false;
}

// What is kept untold about a control inside a hidden part: its state, name, description,
// value, text, selection and showing. Events about the tree itself (a control made, gone or moved)
// still go to the bridge.
bool toldOnlyWhenShown(QAccessible::Event type)
{
    switch (type) {
    case QAccessible::StateChanged:
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
    case QAccessible::ValueChanged:
    case QAccessible::ObjectShow:
    case QAccessible::ObjectHide:
    case QAccessible::TextInserted:
    case QAccessible::TextRemoved:
    case QAccessible::TextUpdated:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
    case QAccessible::TextAttributeChanged:
    case QAccessible::TextColumnChanged:
    case QAccessible::Selection:
    case QAccessible::SelectionAdd:
    case QAccessible::SelectionRemove:
    case QAccessible::SelectionWithin:
    case QAccessible::Alert:
        return true;
    default:
        return false;
    }
}

// A control whose state, name or description changed while the part holding it was hidden. A
// screen reader may have kept what it read of it before (AT-SPI clients cache states, names and
// descriptions); it hears the change once the part shows again, one event per kind.
struct Untold {
    QPointer<QWidget> widget;
    quint64 states = 0;   // the bits of QAccessible::State that changed
    bool name = false;
    bool description = false;
};

std::vector<Untold> &untoldWhileHidden()
{
    static std::vector<Untold> instance;
    return instance;
}

quint64 bitsOf(const QAccessible::State &state)
{
    static_assert(sizeof(QAccessible::State) == sizeof(quint64));
    quint64 bits = 0;
    std::memcpy(&bits, &state, sizeof bits);
    return bits;
}

QAccessible::State stateOf(quint64 bits)
{
    QAccessible::State state;
    std::memcpy(&state, &bits, sizeof bits);
    return state;
}

void keepUntold(QWidget *widget, QAccessibleEvent *event)
{
    std::vector<Untold> &untold = untoldWhileHidden();
    auto at = std::find_if(untold.begin(), untold.end(), [widget](const Untold &kept) { return kept.widget == widget; });
    if (at == untold.end()) {
        if (event->type() != QAccessible::StateChanged && event->type() != QAccessible::NameChanged &&
            event->type() != QAccessible::DescriptionChanged) {
            return;
        }
        at = untold.insert(untold.end(), Untold{widget});
    }
    switch (event->type()) {
    case QAccessible::StateChanged:
        at->states |= bitsOf(static_cast<QAccessibleStateChangeEvent *>(event)->changedStates());
        break;
    case QAccessible::NameChanged:
        at->name = true;
        break;
    case QAccessible::DescriptionChanged:
        at->description = true;
        break;
    default:
        break;
    }
}

// What `event`, told, tells of a control kept untold: that need not be told again.
void noteTold(QWidget *widget, QAccessibleEvent *event)
{
    std::vector<Untold> &untold = untoldWhileHidden();
    const auto at = std::find_if(untold.begin(), untold.end(), [widget](const Untold &kept) { return kept.widget == widget; });
    if (at == untold.end()) {
        return;
    }
    switch (event->type()) {
    case QAccessible::StateChanged:
        at->states &= ~bitsOf(static_cast<QAccessibleStateChangeEvent *>(event)->changedStates());
        break;
    case QAccessible::NameChanged:
        at->name = false;
        break;
    case QAccessible::DescriptionChanged:
        at->description = false;
        break;
    default:
        break;
    }
}

// Tells what changed in controls whose part shows again: all of them, or `only` that one.
void tellUntoldNowShown(const QWidget *only = nullptr)
{
    std::vector<Untold> &untold = untoldWhileHidden();
    if (untold.empty()) {
        return;
    }
    std::vector<Untold> shown;
    for (auto at = untold.begin(); at != untold.end();) {
        if (!at->widget) {
            at = untold.erase(at);
        } else if ((!only || at->widget == only) && !insideHiddenPart(at->widget) && at->widget->isVisible()) {
            shown.push_back(*at);
            at = untold.erase(at);
        } else {
            ++at;
        }
    }
    for (const Untold &kept : shown) {
        if (!kept.widget) {
            continue;
        }
        if (kept.states != 0) {
            QAccessibleStateChangeEvent event(kept.widget, stateOf(kept.states));
            QAccessible::updateAccessibility(&event);
        }
        if (kept.name && kept.widget) {
            QAccessibleEvent event(kept.widget, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&event);
        }
        if (kept.description && kept.widget) {
            QAccessibleEvent event(kept.widget, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

enum class Unshown { no, neverShown, insideHiddenPart };

Unshown unshown(QAccessibleEvent *event)
{
    QWidget *widget = widgetOf(event);
    if (!widget) {
        return Unshown::no;
    }
    if (!widget->testAttribute(Qt::WA_WState_Created)) {
        return Unshown::neverShown;
    }
    const QWidget *window = widget->window();
    if (window != widget && !window->isVisible() && qobject_cast<const QComboBox *>(window->parentWidget())) {
        return Unshown::neverShown;   // the list of a closed combo box: never shown as such
    }
    return toldOnlyWhenShown(event->type()) && insideHiddenPart(widget) ? Unshown::insideHiddenPart : Unshown::no;
}

void unshownUpdateHandler(QAccessibleEvent *event)
{
    switch (unshown(event)) {
    case Unshown::neverShown:
        return;
    case Unshown::insideHiddenPart:
        keepUntold(widgetOf(event), event);
        return;
    case Unshown::no:
        break;
    }
    const bool untold = !untoldWhileHidden().empty();
    // A control of a part shown again is heard as it is before the focus reaches it.
    if (untold && event->type() == QAccessible::Focus) {
        tellUntoldNowShown(widgetOf(event));
    }
    if (untold) {
        if (QWidget *widget = widgetOf(event)) {
            noteTold(widget, event);
        }
    }
    QAccessible::installUpdateHandler(beforeUnshown);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&unshownUpdateHandler);
    // A part shown again: its controls tell what changed meanwhile, after the part itself and
    // after what the code showing it changes at once (told then, not twice).
    static bool tellingSoon = false;
    QCoreApplication *application = QCoreApplication::instance();
    if (untold && event->type() == QAccessible::ObjectShow && !tellingSoon && application) {
        tellingSoon = true;
        QMetaObject::invokeMethod(
            application,
            [] {
                tellingSoon = false;
                tellUntoldNowShown();
            },
            Qt::QueuedConnection);
    }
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
