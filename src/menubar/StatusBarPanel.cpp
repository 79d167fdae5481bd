/*
 * Turns menu entries into widgets for the popup panel. StatusBarPanelEntry is a button painted
 * like a menu item, and StatusBarPanel stacks the graph view above a body of rows. setEntries
 * matches the old rows against the new entry list with a longest-common-run table keyed on kind
 * and objectName. It reuses matched widgets, updates changed ones in place, creates the rest and
 * deletes removed ones later, then re-lays out the rows and resets their tab and stacking order.
 * Clicks and the Ctrl shortcuts both emit actionTriggered. Up and Down keys pass from an entry to
 * the panel, which cycles focus through the enabled entries.
 */
#include "menubar/StatusBarPanel.h"

#include "menubar/StatusBarAlertMenuItemView.h"

#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPainter>
#include <QShortcut>
#include <QStyleOption>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace quillby {

namespace {

// Used both as the text inset of entries and as the side margins of separator lines.
constexpr int kHorizontalPadding = 14;

// "q" gives Ctrl+Q and "," gives Ctrl+, because toUpper leaves punctuation unchanged. An empty key
// gives an empty sequence.
QKeySequence shortcutFor(const QString &key)
{
    if (key.isEmpty()) {
        return {};
    }
    return QKeySequence(QStringLiteral("Ctrl+") + key.toUpper());
}

} // namespace

// Disabled entries are information lines. NoFocus keeps Tab and focus moves off them, and WA_Hover
// enables the hover events that drive the highlight.
StatusBarPanelEntry::StatusBarPanelEntry(const StatusBarMenuEntry &entry, QWidget *parent)
    : QAbstractButton(parent), entry_(entry)
{
    setText(entry.text);
    setObjectName(entry.objectName);
    setAccessibleName(entry.text);
    setEnabled(entry.enabled);
    setFocusPolicy(entry.enabled ? Qt::StrongFocus : Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Compared against the old entry_ before it is overwritten, so text and accessibility name are set
// only when they differ. entry_ is still replaced every time because the action or shortcut may
// have changed.
void StatusBarPanelEntry::setEntry(const StatusBarMenuEntry &entry)
{
    if (entry.text != entry_.text) {
        setText(entry.text);
        setAccessibleName(entry.text);
    }
    if (entry.enabled != entry_.enabled) {
        setEnabled(entry.enabled);
        setFocusPolicy(entry.enabled ? Qt::StrongFocus : Qt::NoFocus);
    }
    entry_ = entry;
    update();
}

// The width matches the graph view, so every row spans the panel. The height is one text line plus
// 10 px.
QSize StatusBarPanelEntry::sizeHint() const
{
    return {GlucoseGraphView::kWidth, fontMetrics().height() + 10};
}

void StatusBarPanelEntry::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QPalette &pal = palette();
    // Only enabled entries highlight, whether from the pointer, from keyboard focus or while
    // pressed.
    const bool highlighted = isEnabled() && (hovered_ || hasFocus() || isDown());
    if (highlighted) {
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(pal.color(QPalette::Highlight));
        // A rounded highlight inset 5 px at the sides and 1 px at top and bottom, with a 4 px
        // corner radius.
        painter.drawRoundedRect(QRectF(rect()).adjusted(5, 1, -5, -1), 4, 4);
    }
    QColor text = pal.color(highlighted ? QPalette::HighlightedText : QPalette::WindowText);
    // Disabled text colour overrides the highlight choice. Since disabled entries never highlight,
    // this only replaces WindowText.
    if (!isEnabled()) {
        text = pal.color(QPalette::Disabled, QPalette::WindowText);
    }
    const QRect area = rect().adjusted(kHorizontalPadding, 0, -kHorizontalPadding, 0);
    painter.setPen(text);
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, entry_.text);
    if (!entry_.shortcutKey.isEmpty()) {
        QColor hint = text;
        // The shortcut hint is drawn in the text colour but fainter, and less faint on a
        // highlighted row.
        hint.setAlphaF(highlighted ? 0.85f : 0.55f);
        painter.setPen(hint);
        painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter,
                         shortcutFor(entry_.shortcutKey).toString(QKeySequence::NativeText));
    }
}

void StatusBarPanelEntry::keyPressEvent(QKeyEvent *event)
{
    // Return and Enter activate the entry through click(), so the clicked signal and
    // actionTriggered follow just as for the mouse.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        event->ignore();   // the panel moves the focus
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// hovered_ feeds the highlight in paintEvent, so each enter and leave repaints.
void StatusBarPanelEntry::enterEvent(QEnterEvent *event)
{
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void StatusBarPanelEntry::leaveEvent(QEvent *event)
{
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The panel is a fixed-size vertical column: the graph view, then the body whose layout setEntries
// fills. The clock and formatter go only to the graph.
StatusBarPanel::StatusBarPanel(std::shared_ptr<const Clock> clock, StatusDateFormatter formatter, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("statusBarPanel"));
    setAccessibleName(QStringLiteral("Quillby"));
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(this);
    // Only the bottom gets a 6 px margin, below the last row.
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    graph_ = new GlucoseGraphView(std::move(clock), std::move(formatter), this);
    layout->addWidget(graph_);
    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    layout->addWidget(body_);

    // The menu's keyboard equivalents work while the panel has focus.
    const std::pair<const char *, StatusBarMenuAction> keys[] = {
        {"i", StatusBarMenuAction::insights}, {",", StatusBarMenuAction::settings}, {"q", StatusBarMenuAction::quit}};
    for (const auto &[key, action] : keys) {
        auto *shortcut = new QShortcut(shortcutFor(QString::fromLatin1(key)), this);
        // The shortcuts fire only while focus is in the panel or one of its children.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // The init-capture copies the action, so each shortcut emits its own action.
        connect(shortcut, &QShortcut::activated, this, [this, action = action] { emit actionTriggered(action); });
    }
}

// entries_ keeps the full list, graph entry included, for entries(). Rows are built only for
// non-graph entries, and for alert rows that carry an alert.
void StatusBarPanel::setEntries(const std::vector<StatusBarMenuEntry> &entries)
{
    entries_ = entries;
    std::vector<StatusBarMenuEntry> shown;
    std::copy_if(entries.begin(), entries.end(), std::back_inserter(shown), [](const StatusBarMenuEntry &entry) {
        return entry.kind != StatusBarMenuEntry::Kind::graph &&
               (entry.kind != StatusBarMenuEntry::Kind::alertRow || entry.alert.has_value());
    });

    // The rows that stay are the longest run, in order, of old rows that show the same kind of
    // entry with the same identifier as a new one (separators are alike). Rebuilt every time, the
    // status window told every row gone and every row new at each change of the reading or the
    // account: dozens of events, more when a busy machine let the new rows show between changes.
    const auto alike = [](const StatusBarMenuEntry &a, const StatusBarMenuEntry &b) {
        return a.kind == b.kind && a.objectName == b.objectName;
    };
    const std::size_t before = rows_.size();
    const std::size_t after = shown.size();
    // longest[i][j] is the length of the longest alike run between old rows from i and new entries
    // from j. The extra last row and column stay 0 as the base case.
    std::vector<std::vector<std::size_t>> longest(before + 1, std::vector<std::size_t>(after + 1, 0));
    for (std::size_t i = before; i-- > 0;) {
        for (std::size_t j = after; j-- > 0;) {
            longest[i][j] = alike(rows_[i].entry, shown[j]) ? longest[i + 1][j + 1] + 1
                                                            : std::max(longest[i + 1][j], longest[i][j + 1]);
        }
    }
    std::vector<Row> rows;
    std::vector<QWidget *> gone;
    std::vector<QWidget *> made;
    std::size_t i = 0;
    for (std::size_t j = 0; j < after; ++j) {
        // An old row is dropped when skipping it does not shorten the best run. For example, old
        // [A, sep, B] and new [sep, B, C]: longest[0][0] and longest[1][0] are both 2, so A goes.
        // Then sep and B are kept, and C is made new.
        while (i < before && longest[i][j] == longest[i + 1][j]) {
            gone.push_back(rows_[i++].widget);   // not part of the longest run from here on
        }
        // After the skips, an alike old row is part of the run and is reused. Otherwise the new
        // entry gets a fresh widget and i stays put.
        if (i < before && alike(rows_[i].entry, shown[j])) {
            // Rows whose entry is fully equal are left untouched.
            if (!(rows_[i].entry == shown[j])) {
                updateRow(rows_[i], shown[j]);
            }
            rows.push_back({shown[j], rows_[i++].widget});
        } else {
            QWidget *widget = makeRow(shown[j]);
            made.push_back(widget);
            rows.push_back({shown[j], widget});
        }
    }
    // Old rows after the last match have no counterpart and are removed.
    for (; i < before; ++i) {
        gone.push_back(rows_[i].widget);
    }
    rows_ = std::move(rows);

    // The layout is rebuilt only when rows were added or removed. In-place updates keep their
    // position.
    if (!gone.empty() || !made.empty()) {
        for (QWidget *widget : gone) {
            // A row may go from inside its own click: it is deleted later, hidden now.
            widget->hide();
            widget->deleteLater();
        }
        // The layout, the order assistive technologies list the rows in and the Tab order follow
        // the rows' order; new rows show at once, as the rows around them are.
        while (QLayoutItem *item = bodyLayout_->takeAt(0)) {
            delete item;
        }
        QWidget *previousEntry = nullptr;
        for (const Row &row : rows_) {
            bodyLayout_->addWidget(row.widget);
            // The tab chain links entries only, so separators and alert rows are skipped.
            if (qobject_cast<StatusBarPanelEntry *>(row.widget)) {
                if (previousEntry) {
                    QWidget::setTabOrder(previousEntry, row.widget);
                }
                previousEntry = row.widget;
            }
        }
        // Walks from the last row up, putting each row under the next one, so the stacking order
        // follows the shown order.
        for (std::size_t row = rows_.size(); row-- > 1;) {
            rows_[row - 1].widget->stackUnder(rows_[row].widget);
        }
        for (QWidget *widget : made) {
            // New widgets are shown only if the body is already visible. Otherwise they appear
            // when the body is shown.
            if (body_->isVisible()) {
                widget->show();
            }
        }
    }
    // Activating both layouts recomputes the fixed size at once, rather than on a later event.
    bodyLayout_->activate();
    layout()->activate();
}

// Separators and alert rows get their own widgets. Graph and action entries fall through to a
// StatusBarPanelEntry, although setEntries never passes a graph entry.
QWidget *StatusBarPanel::makeRow(const StatusBarMenuEntry &entry)
{
    switch (entry.kind) {
    case StatusBarMenuEntry::Kind::separator: {
        auto *line = new QFrame(body_);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setContentsMargins(kHorizontalPadding, 0, kHorizontalPadding, 0);
        // A 9 px tall line with side margins of kHorizontalPadding.
        line->setFixedHeight(9);
        return line;
    }
    case StatusBarMenuEntry::Kind::alertRow:
        // An alert row without an alert gets a default ErrorInfo.
        return new StatusBarAlertMenuItemView(entry.alert.value_or(ErrorInfo{}), entry.retryText,
                                              StatusBarSymbol::warningTriangle, body_);
    case StatusBarMenuEntry::Kind::graph:
    case StatusBarMenuEntry::Kind::action:
        break;
    }
    auto *button = new StatusBarPanelEntry(entry, body_);
    // The entry's action as it is when clicked: a row kept for a changed entry shows the new one.
    connect(button, &QAbstractButton::clicked, this, [this, button] { emit actionTriggered(button->entry().action); });
    return button;
}

// Separators are neither of the two widget types, so nothing is done for them.
void StatusBarPanel::updateRow(const Row &row, const StatusBarMenuEntry &entry)
{
    if (auto *button = qobject_cast<StatusBarPanelEntry *>(row.widget)) {
        button->setEntry(entry);
    } else if (auto *alert = qobject_cast<StatusBarAlertMenuItemView *>(row.widget)) {
        alert->setAlert(entry.alert.value_or(ErrorInfo{}), entry.retryText);
    }
}

// Listed in layout order, which is the shown order, so focus moves follow what is seen.
std::vector<StatusBarPanelEntry *> StatusBarPanel::enabledEntries() const
{
    std::vector<StatusBarPanelEntry *> result;
    for (int i = 0; i < bodyLayout_->count(); ++i) {
        auto *entry = qobject_cast<StatusBarPanelEntry *>(bodyLayout_->itemAt(i)->widget());
        if (entry && entry->isEnabled()) {
            result.push_back(entry);
        }
    }
    return result;
}

void StatusBarPanel::focusFirstEntry()
{
    const auto entries = enabledEntries();
    if (!entries.empty()) {
        entries.front()->setFocus(Qt::PopupFocusReason);
    }
}

// With no focused entry, a forward step goes to the first entry and a backward step to the last.
// Otherwise focus wraps around: with 4 entries, index 3 plus 1 gives 0, and index 0 minus 1 gives
// (0 - 1 + 4) % 4 = 3.
void StatusBarPanel::moveFocus(int step)
{
    const auto entries = enabledEntries();
    if (entries.empty()) {
        return;
    }
    int index = -1;
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        if (entries[i]->hasFocus()) {
            index = i;
        }
    }
    const int count = static_cast<int>(entries.size());
    const int next = index < 0 ? (step > 0 ? 0 : count - 1) : (index + step + count) % count;
    entries[next]->setFocus(Qt::TabFocusReason);
}

// Up and Down reach this handler when an entry ignores them or when the panel itself has focus.
// Every other key goes to QWidget.
void StatusBarPanel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Down:
        moveFocus(1);
        return;
    case Qt::Key_Up:
        moveFocus(-1);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace quillby
