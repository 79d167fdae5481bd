#include "widgets/QuietAccessibility.h"

#include <QAccessible>

#include <algorithm>

namespace quillby {

namespace {

struct QuietState {
    int scopes = 0;
    std::vector<QPointer<QWidget>> pages;
    QPointer<QLineEdit> deselecting;
    QAccessible::UpdateHandler previous = nullptr;
};

QuietState &state()
{
    static QuietState instance;
    return instance;
}

bool insideQuietPage(QAccessibleEvent *event)
{
    QObject *object = event->object();
    if (!object) {
        if (QAccessibleInterface *accessible = event->accessibleInterface()) {
            object = accessible->object();
        }
    }
    if (!object || !object->isWidgetType()) {
        return false;
    }
    const auto *widget = static_cast<QWidget *>(object);
    return std::any_of(state().pages.begin(), state().pages.end(), [widget](const QPointer<QWidget> &page) {
        return page && page != widget && page->isAncestorOf(widget);
    });
}

void quietUpdateHandler(QAccessibleEvent *event)
{
    const QAccessible::Event type = event->type();
    if ((type == QAccessible::ObjectShow || type == QAccessible::ObjectHide) && insideQuietPage(event)) {
        return;
    }
    if (type == QAccessible::TextSelectionChanged && state().deselecting
        && event->object() == state().deselecting.data()) {
        return;
    }
    // Everything else goes where it went before, as if this handler were not there.
    QuietState &quiet = state();
    QAccessible::installUpdateHandler(quiet.previous);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&quietUpdateHandler);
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
    }
}

} // namespace

QuietPageChange::QuietPageChange(std::initializer_list<QWidget *> pages)
{
    QuietState &quiet = state();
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

void deselectQuietly(QLineEdit *field)
{
    if (!field || !field->hasSelectedText()) {
        return;
    }
    QuietState &quiet = state();
    const QPointer<QLineEdit> before = quiet.deselecting;
    quiet.deselecting = field;
    beginQuiet();
    field->deselect();
    endQuiet();
    quiet.deselecting = before;
}

} // namespace quillby
