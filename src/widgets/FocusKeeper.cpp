#include "widgets/FocusKeeper.h"

#include "widgets/AccessibilityMarkProperties.h"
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

using accessibility_marks::isHidden;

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

void installFocusKeeper()
{
    static const bool installed = [] {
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

} // namespace quillby
