// The toolbar of the Insights window (period picker and header actions) and the collection
// status overlay in its top trailing corner.

#include "insights_window/InsightsView.h"

#include "insights_window/InsightsCollectionProgressView.h"
#include "insights_window/InsightsPresentation.h"
#include "insights_window/InsightsSurfaces.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QResizeEvent>
#include <QHBoxLayout>
#include <QToolButton>

#include <algorithm>

namespace quillby {

namespace {

// Dynamic property that tags the period buttons, so the accessibility factory below can tell them
// from every other widget.
constexpr char kPeriodSegment[] = "quillbyPeriodSegment";

// A segment of the period picker is one choice of three: a radio button to assistive
// technologies, checked while its period is the one shown (Qt makes a check box of a checkable
// tool button).
class PeriodSegmentAccessible final : public QAccessibleWidget {
public:
    // Reports the RadioButton role instead of the check box role Qt would give a checkable tool
    // button.
    explicit PeriodSegmentAccessible(QWidget *widget) : QAccessibleWidget(widget, QAccessible::RadioButton) {}

    QString text(QAccessible::Text kind) const override
    {
        QString text = QAccessibleWidget::text(kind);
        // A segment with no explicit accessible name is spoken by its visible "%1 days" text.
        if (kind == QAccessible::Name && text.isEmpty()) {
            text = button()->text();
        }
        return text;
    }
    QAccessible::State state() const override
    {
        // The checked flag mirrors the button itself, so a screen reader hears which period is
        // selected.
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = button()->isChecked();
        return state;
    }
    // The press action comes first, ahead of the inherited ones, so it is the segment's primary
    // action.
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
        } else if (button()->isEnabled()) {
            button()->click();
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }
};

// Called by Qt for each object that needs an accessible interface. Returning nullptr leaves
// untagged objects to the other factories.
QAccessibleInterface *periodSegmentAccessible(const QString &, QObject *object)
{
    if (object && object->isWidgetType() && object->property(kPeriodSegment).toBool()) {
        return new PeriodSegmentAccessible(static_cast<QWidget *>(object));
    }
    return nullptr;
}

} // namespace

QWidget *InsightsView::buildToolbar()
{
    // The static initialiser installs the factory once per process, when the first toolbar is
    // built, and before any segment exists.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&periodSegmentAccessible);
        return true;
    }();
    (void)factoryInstalled;
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("insightsToolbar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 12, 10);
    row->setSpacing(8);

    // Together with the stretch after the picker, this centres the picker in the row, with the
    // action buttons at the trailing end.
    row->addStretch(1);

    periodPicker_ = new QWidget(bar);
    periodPicker_->setObjectName(QStringLiteral("insightsPeriodPicker"));
    periodPicker_->setAccessibleName(QStringLiteral("Period"));
    periodPicker_->setToolTip(QStringLiteral("Report period"));
    periodPicker_->setFixedWidth(230);
    auto *segments = new QHBoxLayout(periodPicker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    periodButtons_ = new QButtonGroup(periodPicker_);
    // Only one segment can be checked at a time.
    periodButtons_->setExclusive(true);
    for (const int days : kPeriodOptions) {
        auto *button = new QToolButton(periodPicker_);
        // Marked before anything about it is reported to assistive technologies.
        button->setProperty(kPeriodSegment, true);
        button->setText(QStringLiteral("%1 days").arg(days));
        button->setObjectName(QStringLiteral("insightsPeriod%1").arg(days));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Each button's id is its day count, so idClicked delivers the period directly and
        // button(days) finds the segment again.
        periodButtons_->addButton(button, days);
        segments->addWidget(button);
    }
    connect(periodButtons_, &QButtonGroup::idClicked, this, [this](int days) { selectPeriod(days); });
    row->addWidget(periodPicker_);
    row->addStretch(1);

    struct Action {
        QString objectName, label, symbol, help;
        std::function<void()> run;
    };
    // Each action holds a guarded pointer and checks it before use, so it does nothing once the
    // view is gone.
    const QPointer<InsightsView> self(this);
    const Action actions[] = {
        {QStringLiteral("insightsAboutButton"), QStringLiteral("About Insights"), QStringLiteral("info.circle"),
         QStringLiteral("How these numbers are calculated"),
         [self] {
             if (self) {
                 self->showExplanation();
             }
         }},
        {QStringLiteral("insightsSettingsButton"), QStringLiteral("Insights settings"), QStringLiteral("gearshape"),
         QStringLiteral("Open Insights settings"),
         [self] {
             // The settings button does nothing until manageHistoryAction_ has been set.
             if (self && self->manageHistoryAction_) {
                 self->manageHistoryAction_();
             }
         }},
    };
    for (const auto &action : actions) {
        auto *button = new QToolButton(bar);
        button->setObjectName(action.objectName);
        button->setText(action.label);
        button->setAccessibleName(action.label);
        button->setToolTip(action.help);
        // The symbol is tinted with the palette's button text colour of the moment the toolbar is
        // built.
        button->setIcon(insightsSymbol(action.symbol, InsightsColors::palette().color(QPalette::ButtonText)));
        button->setIconSize(QSize(18, 18));
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, action.run);
        row->addWidget(button);
    }
    return bar;
}

void InsightsView::updatePeriodPicker(const GlucoseHistorySnapshot *snapshot)
{
    // Without a snapshot, the limit is 90 days.
    const int limit = snapshot ? snapshot->configuration.retentionDays : 90;
    for (const int days : kPeriodOptions) {
        auto *button = periodButtons_->button(days);
        // Any period longer than the limit is disabled. For example, a retention of 30 days
        // disables every option above 30.
        button->setEnabled(days <= limit);
        // Checks the segment whose day count equals selectedDays_ and unchecks the rest.
        button->setChecked(days == selectedDays_);
    }
}

void InsightsView::placeProgressOverlay()
{
    constexpr int kPadding = 12;
    // Below the toolbar and the error banner, whose buttons it must not cover. Read from their
    // size hints: a bar shown a moment ago has not been laid out yet.
    int contentTop = 0;
    for (QWidget *bar : {toolbar_, errorBanner_}) {
        if (bar->isVisibleTo(this)) {
            // Takes the larger of the hint and the current height. A banner just shown may still
            // report height 0 while its hint is, say, 40, and it then counts as 40.
            contentTop += std::max(bar->sizeHint().height(), bar->height());
        }
    }
    // Right-aligned 12 in from the edge. For example, a width of 800 and an indicator 24 wide give
    // x = 764.
    progressIndicator_->move(width() - kPadding - progressIndicator_->width(), contentTop + kPadding);
    // Keeps the overlay above sibling widgets added after it.
    progressIndicator_->raise();
}

void InsightsView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Re-anchors the overlay to the new right edge after each resize.
    placeProgressOverlay();
}

} // namespace quillby
