// The report page of the Insights window: the report itself, the data notice and the footer.

#include "insights_window/InsightsView.h"

#include "insights_window/InsightsMotion.h"
#include "insights_window/InsightsReportQuality.h"
#include "insights_window/InsightsReportView.h"
#include "insights_window/InsightsSurfaces.h"
#include "insights_window/InsightsTextSelection.h"
#include "widgets/AccessibilityMarks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quillby {

// Does nothing when the summary, unit, collection start and saving state all match what is on
// screen. Otherwise it builds the report once, or updates it in place, and rebuilds the notes only
// if the notice or the saving-off footer changed. render sets shownSavingOff_ just before calling
// this.
void InsightsView::renderReport(const InsightsSummary &summary, GlucoseUnits unit)
{
    const std::optional<Date> collectionStart = request_ ? request_->collectionStartedAt : std::nullopt;
    // The notes widget's "savingOff" property records which footer was last built; it is compared
    // with shownSavingOff_, which is already the new value.
    if (reportContainer_ && shownSummary_ == summary && shownUnit_ == unit && shownCollectionStart_ == collectionStart &&
        reportNotes_->property("savingOff").toBool() == shownSavingOff_) {
        return;
    }
    // The first report is constructed with its summary already set, so nothing animates; later
    // results go through setSummary with a motion curve instead.
    if (!reportContainer_) {
        buildReportContainer(summary, unit);
    } else if (shownSummary_ != summary || shownUnit_ != unit) {
        // A new result moves the numbers on the report that is shown (0.3 s ease-in-out).
        reportView_->setSummary(summary, unit,
                                InsightsMotion::forWidget(reportView_, reduceMotion_, InsightsMotion::easeInOut()));
        // The report's labels are registered with the text selection again after the new summary
        // is set.
        reportSelection_->addLabels(reportView_);
    }
    shownSummary_ = summary;
    shownUnit_ = unit;
    shownCollectionStart_ = collectionStart;
    auto notice = InsightsReportQuality::make(summary, collectionStart);
    // notesShown_ makes the first call build the notes even when there is no notice; a nullopt
    // notice would otherwise equal the empty shownNotice_ and be skipped.
    if (!notesShown_ || notice != shownNotice_ || reportNotes_->property("savingOff").toBool() != shownSavingOff_) {
        notesShown_ = true;
        shownNotice_ = notice;
        renderNotes(notice);
    }
}

void InsightsView::buildReportContainer(const InsightsSummary &summary, GlucoseUnits unit)
{
    // Created without a parent; setWidget below gives it to the scroll area. The outer row keeps
    // the content column at most 1200 wide, stretched across the viewport.
    auto *container = new QWidget();
    auto *outer = new QHBoxLayout(container);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QWidget(container);
    inner->setMaximumWidth(1200);
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(32, 28, 32, 24);
    column->setSpacing(28);
    reportView_ = new InsightsReportView(summary, unit, inner);
    reportView_->setAnnouncer(services_.announcer);
    column->addWidget(reportView_);

    reportNotes_ = new QWidget(inner);
    reportNotes_->setObjectName(QStringLiteral("insightsNotes"));
    auto *notesColumn = new QVBoxLayout(reportNotes_);
    notesColumn->setContentsMargins(0, 0, 0, 0);
    notesColumn->setSpacing(8);
    column->addWidget(reportNotes_);
    column->addStretch(1);
    outer->addWidget(inner, 1);

    reportScroll_->setWidget(container);
    reportContainer_ = container;
    // The filter turns this container's LayoutRequest events into a queued content-height report
    // while the report state is shown.
    container->installEventFilter(this);
    // Parented to the container, so it lives exactly as long as the report.
    reportSelection_ = new InsightsTextSelection(container);
    reportSelection_->addLabels(reportView_);
}

// Clears the notes column and refills it: an optional notice row, then a footer with the
// saving-off line (when saving is off) and the disclaimer.
void InsightsView::renderNotes(const std::optional<InsightsReportQuality> &notice)
{
    auto *notesColumn = static_cast<QVBoxLayout *>(reportNotes_->layout());
    while (QLayoutItem *item = notesColumn->takeAt(0)) {
        if (item->widget()) {
            delete item->widget();
        } else if (item->layout()) {
            // The footer is a nested layout, not a widget, so its widgets are deleted one by one
            // before the layout item itself.
            while (QLayoutItem *inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item;
    }
    // Records which footer variant this build used, for renderReport's comparisons.
    reportNotes_->setProperty("savingOff", shownSavingOff_);
    if (notice) {
        auto *row = new QWidget(reportNotes_);
        row->setObjectName(InsightsReportQuality::identifier(notice->kind));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(6);
        auto *icon = new QLabel(row);
        icon->setPixmap(insightsSecondarySymbol(notice->systemImage).pixmap(16, 16));
        hideFromAccessibility(icon);
        rowLayout->addWidget(icon, 0, Qt::AlignTop);
        auto *text = plainLabel(notice->text, row);
        text->setObjectName(QStringLiteral("noticeText"));
        text->setWordWrap(true);
        useSecondaryText(text);
        rowLayout->addWidget(text, 1);
        row->setAccessibleName(notice->text);
        notesColumn->addWidget(row);
        reportSelection_->add(text);
    }
    // Added as a layout so that the next clear reaches it through the nested-layout branch above.
    auto *footer = new QVBoxLayout();
    footer->setSpacing(4);
    if (shownSavingOff_) {
        auto *paused = new QWidget(reportNotes_);
        paused->setObjectName(QStringLiteral("insightsSavingOffLabel"));
        auto *pausedRow = new QHBoxLayout(paused);
        pausedRow->setContentsMargins(0, 0, 0, 0);
        pausedRow->setSpacing(4);
        auto *icon = new QLabel(paused);
        icon->setPixmap(insightsSecondarySymbol(QStringLiteral("pause.circle")).pixmap(14, 14));
        hideFromAccessibility(icon);
        pausedRow->addWidget(icon);
        auto *text = plainLabel(QStringLiteral("Saving is off, so new readings aren’t being added."), paused);
        useSecondaryText(text);
        scaleFont(text, 0.85);
        pausedRow->addWidget(text, 1);
        footer->addWidget(paused);
    }
    auto *disclaimer = plainLabel(QStringLiteral("Calculated on this computer. Insights are supplementary and don’t "
                                                 "replace your sensor app or your clinician’s advice."),
                                  reportNotes_);
    disclaimer->setObjectName(QStringLiteral("insightsDisclaimer"));
    disclaimer->setWordWrap(true);
    useSecondaryText(disclaimer);
    scaleFont(disclaimer, 0.85);
    footer->addWidget(disclaimer);
    notesColumn->addLayout(footer);
}

} // namespace quillby
