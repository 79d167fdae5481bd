#include "widgets/AccessibilityMarks.h"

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

constexpr char kHeading[] = "quillbyAccessibleHeading";
constexpr char kHidden[] = "quillbyAccessibleHidden";
constexpr char kCombined[] = "quillbyAccessibleCombined";
constexpr char kLink[] = "quillbyAccessibleLink";

bool isHidden(const QObject *object)
{
    return object && object->property(kHidden).toBool();
}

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
        announceValueChanges(static_cast<QComboBox *>(widget));
        return new LabelledComboBoxAccessible(widget);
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

constexpr char kWaitingForFocus[] = "quillbyWaitingForFocus";

// Text that Tab reaches only to be read or copied (a label without links): not a control to
// start on.
bool isReadOnlyText(QWidget *widget)
{
    const auto *label = qobject_cast<QLabel *>(widget);
    return label && !(label->textInteractionFlags() & (Qt::LinksAccessibleByKeyboard | Qt::TextEditable));
}

// The first control inside `container`, in Tab order, that can take the focus now.
QWidget *firstFocusableIn(QWidget *container)
{
    QWidget *candidate = container;
    for (int guard = 0; guard < 10000; ++guard) {
        candidate = candidate->nextInFocusChain();
        if (!candidate || candidate == container) {
            return nullptr;
        }
        if (container->isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled() &&
            (candidate->focusPolicy() & Qt::TabFocus) && !isHidden(candidate) && !isReadOnlyText(candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

// Keeps the keyboard focus on a control of the active window. Qt leaves a window without a
// focus widget when the focused control is deleted (a face of a form replaced by another) or is
// disabled with nothing after it to take the focus; a keyboard or screen-reader user is then
// nowhere. The focus goes instead to the first control of the nearest part of the window that
// is still shown around the lost control: what replaced it, or the step it was part of. A control
// disabled while it waits for its operation (setEnabledKeepingFocus) takes it back itself.
//
// It also lets assistive technologies hear of a text field's focus before its selection: a
// field reached by Tab selects its text as it takes the focus, which Qt reports before the
// focus; Orca then takes the field for the focus silently and drops the focus report that
// follows, so the field was never spoken. While assistive technology is on, such a field takes
// the focus as if given it by the program, and selects its text on the next turn. A field the
// focus leaves drops that selection without telling (Orca would say "Text unselected.").
class FocusKeeper final : public QObject {
public:
    FocusKeeper() : QObject(qApp)
    {
        connect(qApp, &QApplication::focusChanged, this, &FocusKeeper::focusChanged);
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::WindowActivate && watched->isWidgetType() &&
            static_cast<QWidget *>(watched)->isWindow()) {
            windowActivated(static_cast<QWidget *>(watched));
            return false;
        }
        if (event->type() == QEvent::FocusOut && QAccessible::isActive()) {
            // A field drops its selection as the focus leaves it (as QLineEdit does), untold.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                deselectQuietly(qobject_cast<QLineEdit *>(watched));
            }
            return false;
        }
        if (event->type() != QEvent::FocusIn || !QAccessible::isActive()) {
            return false;
        }
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason) {
            return false;
        }
        auto *field = qobject_cast<QLineEdit *>(watched);
        auto *spinBox = qobject_cast<QAbstractSpinBox *>(watched);
        if (!field && !spinBox) {
            return false;
        }
        QFocusEvent quiet(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(watched, &quiet);
        QTimer::singleShot(0, watched, [widget = QPointer<QWidget>(static_cast<QWidget *>(watched)), field, spinBox] {
            if (!widget || !widget->hasFocus()) {
                return;
            }
            if (field && field->inputMask().isEmpty() && !field->hasSelectedText()) {
                field->selectAll();
            } else if (spinBox) {
                spinBox->selectAll();
            }
        });
        return true;
    }

private:
    void focusChanged(QWidget *, QWidget *now)
    {
        if (now && now->isWindow() && waitingControlOf(now)) {
            return;   // the window holds the focus for its waiting control (holdForWaitingControl)
        }
        if (now) {
            QList<QPointer<QWidget>> path;
            for (QWidget *widget = now; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
                path.append(widget);
            }
            lastWindow_ = now->window();
            pathFor(now->window()) = path;
            return;
        }
        // After the change is over: a control hidden or deleted in a row of changes may be
        // followed by the control that replaces it.
        QTimer::singleShot(0, this, [this, window = lastWindow_] { restore(window, true); });
    }

    void windowActivated(QWidget *window)
    {
        holdForWaitingControl(window);
        // A window coming back (a sheet or dialog over it closed) whose focused control was lost
        // meanwhile.
        QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(window)] { restore(window); });
    }

    // A window activated while its focused control waits disabled (setEnabledKeepingFocus; a
    // sheet over it closed and started the operation before the desktop gave the window back):
    // Qt, finding no focus widget, would give the focus to the window's first control, and the
    // control, enabled again, would find the focus taken. The window itself holds the focus
    // meanwhile, untold (as when the control waits in an active window, nothing is focused to a
    // screen reader; Tab starts from the window). Runs before Qt chooses.
    void holdForWaitingControl(QWidget *window)
    {
        if ((window->focusWidget() && window->focusWidget() != window) || QApplication::activePopupWidget() ||
            !window->isActiveWindow() || !waitingControlOf(window)) {
            return;
        }
        withoutTelling(window, QAccessible::Focus, [window] { window->setFocus(Qt::OtherFocusReason); });
    }

    // The control of `window` that last had the focus when it waits disabled for it, shown.
    QWidget *waitingControlOf(QWidget *window)
    {
        const QList<QPointer<QWidget>> &path = pathFor(window);
        QWidget *control = path.isEmpty() ? nullptr : path.first().data();
        return control && control != window && control->property(kWaitingForFocus).toBool() &&
                       control->isVisible() && control->window() == window
                   ? control
                   : nullptr;
    }

    void restore(const QPointer<QWidget> &window, bool afterFocusLoss = false)
    {
        if (!window || !window->isActiveWindow() || window->focusWidget() || QApplication::focusWidget() ||
            QApplication::activePopupWidget()) {
            return;
        }
        const QList<QPointer<QWidget>> path = pathFor(window);
        if (!path.isEmpty() && path.first() && path.first()->property(kWaitingForFocus).toBool()) {
            return;   // it takes the focus back itself
        }
        if (afterFocusLoss && !path.isEmpty() && path.first() && path.first() != window && path.first()->isVisible() &&
            path.first()->isEnabled() && path.first()->window() == window) {
            return;   // still there: it gave the focus up (a time field ending its editing on Return)
        }
        for (const QPointer<QWidget> &around : path) {
            if (!around || !around->isVisible()) {
                continue;
            }
            QWidget *target = around->isEnabled() && (around->focusPolicy() & Qt::TabFocus) && !isHidden(around)
                                  ? around.data()
                                  : firstFocusableIn(around);
            if (target) {
                target->setFocus(Qt::OtherFocusReason);
                return;
            }
        }
    }

    QList<QPointer<QWidget>> &pathFor(QWidget *window)
    {
        paths_.erase(std::remove_if(paths_.begin(), paths_.end(), [](const auto &entry) { return !entry.first; }),
                     paths_.end());
        for (auto &entry : paths_) {
            if (entry.first == window) {
                return entry.second;
            }
        }
        paths_.emplace_back(window, QList<QPointer<QWidget>>{});
        return paths_.back().second;
    }

    QPointer<QWidget> lastWindow_;
    // Per window: its last focused control, then that control's parents up to the window.
    std::vector<std::pair<QPointer<QWidget>, QList<QPointer<QWidget>>>> paths_;
};

} // namespace

void installAccessibilityInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(accessibilityFactory);
        keepUnshownWidgetsQuiet();
        keepPasswordsOffTheAccessibilityBus();
        if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
            new FocusKeeper();
        }
        return true;
    }();
    (void)installed;
}

void setEnabledKeepingFocus(QWidget *widget, bool enabled)
{
    if (enabled == !widget->testAttribute(Qt::WA_ForceDisabled)) {
        return;   // already as asked
    }
    QWidget *window = widget->window();
    if (!enabled) {
        const bool focused = window->focusWidget() == widget;
        if (focused) {
            // Without a focus widget while it waits; Tab starts over from the window.
            widget->clearFocus();
        }
        widget->setProperty(kWaitingForFocus, focused);
        widget->setEnabled(false);
        return;
    }
    widget->setEnabled(true);
    if (widget->property(kWaitingForFocus).toBool()) {
        widget->setProperty(kWaitingForFocus, false);
        // The window holds the focus for it when it was activated meanwhile (FocusKeeper).
        if ((!window->focusWidget() || window->focusWidget() == window) && widget->isVisible()) {
            widget->setFocus(Qt::OtherFocusReason);
        }
    }
}

bool focusFirstControlIn(QWidget *container)
{
    QWidget *target = firstFocusableIn(container);
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
    }
    return target != nullptr;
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

namespace {
class StartFocus final : public QObject {
public:
    StartFocus(QWidget *dialog, QWidget *button) : QObject(dialog), button_(button) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            // After the dialog's own choice, which it makes while it is being shown.
            QTimer::singleShot(0, this, [button = button_] {
                if (button && button->isEnabled() && button->isVisible()) {
                    button->setFocus(Qt::OtherFocusReason);
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> button_;
};
} // namespace

void startFocusOn(QWidget *dialog, QWidget *button)
{
    dialog->installEventFilter(new StartFocus(dialog, button));
}

void tabStopsOnLinks(QLabel *label)
{
    label->setTextInteractionFlags(label->textInteractionFlags() | Qt::LinksAccessibleByKeyboard);
    keepTabStopsOnLinks(label);
    mark(label, kLink);
}

} // namespace quillby
