/*
 * Builds the widget-free list of menu entries from a StatusBarMenuState snapshot and a current
 * time, keeping no state except the date formatter. entries() lays the groups out in a fixed
 * order: the reading summary, the optional alert row, the clock note lines, the update entries,
 * the snooze section, then Insights, Settings and Quit, with a separator closing each group. The
 * anonymous-namespace helpers create separator and action entries. readingSummary and retryText
 * are public so other views can format the same texts.
 */
#include "menubar/StatusBarMenuModel.h"

#include "menubar/GlucoseGraphRenderer.h"
#include "menubar/StatusBarTypes.h"

#include <QStringList>

namespace quillby {

namespace {

// Separators are disabled, carry no text and keep the action none, so nothing chosen from the list
// can act on them.
StatusBarMenuEntry separator()
{
    StatusBarMenuEntry entry;
    entry.kind = StatusBarMenuEntry::Kind::separator;
    entry.enabled = false;
    return entry;
}

// An empty key, the default, means the entry has no keyboard shortcut. Entries start enabled from
// the struct default, and callers disable information lines themselves.
StatusBarMenuEntry actionEntry(const QString &text, StatusBarMenuAction action, const QString &objectName,
                               const QString &key = {})
{
    StatusBarMenuEntry entry;
    entry.kind = StatusBarMenuEntry::Kind::action;
    entry.text = text;
    entry.action = action;
    entry.objectName = objectName;
    entry.shortcutKey = key;
    return entry;
}

} // namespace

StatusBarMenuModel::StatusBarMenuModel(StatusDateFormatter formatter) : formatter_(std::move(formatter)) {}

QString StatusBarMenuModel::retryText(Date date) const
{
    return QStringLiteral("Next retry at ") + formatter_.preciseTime(date);
}

QString StatusBarMenuModel::readingSummary(const GlucoseReadings &history, GlucoseUnits unit, Date readingTime) const
{
    // Checked before back(), which must not be called on an empty list.
    if (history.empty()) {
        return QStringLiteral("No glucose readings available.");
    }
    // The newest reading is the last element. Its value text is judged at readingTime, while the
    // shown date is the reading's own.
    const GlucoseReading &newest = history.back();
    return GlucoseGraphRenderer::currentValueText(newest, unit, readingTime) + QLatin1Char(' ')
        + QString::fromStdString(units::symbol(unit)) + QStringLiteral(" · Last reading: ")
        + formatter_.dateAndTime(newest.date);
}

// Empty parts are dropped before joining, so no doubled separators appear. For example, title
// "Offline", an empty message, remediation "Check the network" and no retry text give "Offline.
// Check the network".
QString StatusBarMenuModel::alertAccessibleLabel(const ErrorInfo &info, const QString &retryText)
{
    QStringList parts;
    for (const QString &part : {QString::fromStdString(info.title), QString::fromStdString(info.message),
                                QString::fromStdString(info.remediation), retryText}) {
        if (!part.isEmpty()) {
            parts.append(part);
        }
    }
    return parts.join(QStringLiteral(". "));
}

std::vector<StatusBarMenuEntry> StatusBarMenuModel::entries(const StatusBarMenuState &state, Date now) const
{
    std::vector<StatusBarMenuEntry> result;

    StatusBarMenuEntry graph;
    graph.kind = StatusBarMenuEntry::Kind::graph;
    graph.enabled = false;
    // Without a judged reading time, the summary is judged at the menu's now.
    graph.text = readingSummary(state.glucoseHistory, state.unit, state.newestReadingTime.value_or(now));
    graph.objectName = QStringLiteral("glucoseGraphView");
    result.push_back(graph);
    result.push_back(separator());

    // One row only: an error wins over the staleness warning.
    const std::optional<ErrorInfo> &shown = state.currentError ? state.currentError : state.freshnessWarning;
    if (shown) {
        StatusBarMenuEntry row;
        row.kind = StatusBarMenuEntry::Kind::alertRow;
        row.enabled = false;
        // The row takes its own copy of the chosen error or warning, so StatusBarMenuEntry
        // equality sees any change in it.
        row.alert = shown;
        row.text = QString::fromStdString(shown->title);
        // Retry text is attached whenever a retry time is set, whichever of the two alerts is
        // shown.
        if (state.nextRetryAt) {
            row.retryText = retryText(*state.nextRetryAt);
        }
        row.objectName = QStringLiteral("statusAlertNotice");
        result.push_back(row);
        result.push_back(separator());
    }
    if (!state.clockNote.isEmpty()) {
        // A line per sentence: a menu line never wraps, and the whole note is wider than a menu.
        const QStringList sentences = state.clockNote.split(QStringLiteral(". "), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < sentences.size(); ++i) {
            // Every piece except the last gets back the "." that split() removed. The last piece
            // keeps its own ending.
            const QString text = sentences[i] + (i + 1 < sentences.size() ? QStringLiteral(".") : QString());
            StatusBarMenuEntry note = actionEntry(
                text, StatusBarMenuAction::none, i == 0 ? QStringLiteral("clockNote") : QStringLiteral("clockNoteDetail"));
            note.enabled = false;
            result.push_back(note);
        }
        result.push_back(separator());
    }

    // The install failure notice appears only together with the update entry.
    if (state.isUpdateAvailable) {
        result.push_back(actionEntry(QStringLiteral("Update available"), StatusBarMenuAction::downloadUpdate,
                                     QStringLiteral("updateAvailableButton")));
        if (!state.updateInstallFailure.isEmpty()) {
            StatusBarMenuEntry failure = actionEntry(
                QStringLiteral("The update could not be installed: ") + state.updateInstallFailure,
                StatusBarMenuAction::none, QStringLiteral("updateInstallFailedNotice"));
            failure.enabled = false;
            result.push_back(failure);
        }
    }

    // Adds nothing when alerts are disabled.
    addSnoozeEntries(result, state, now);

    // These keys are the same ones StatusBarPanel registers as Ctrl shortcuts.
    result.push_back(actionEntry(QStringLiteral("Insights"), StatusBarMenuAction::insights,
                                 QStringLiteral("insightsButton"), QStringLiteral("i")));
    result.push_back(actionEntry(QStringLiteral("Settings"), StatusBarMenuAction::settings,
                                 QStringLiteral("settingsButton"), QStringLiteral(",")));
    result.push_back(actionEntry(QStringLiteral("Quit"), StatusBarMenuAction::quit, QStringLiteral("quitButton"),
                                 QStringLiteral("q")));
    return result;
}

// The section either shows the active snooze with a resume entry, or offers the two snooze
// lengths. It ends with a separator whenever alerts are enabled.
void StatusBarMenuModel::addSnoozeEntries(std::vector<StatusBarMenuEntry> &entries, const StatusBarMenuState &state,
                                          Date now) const
{
    if (!state.alertsEnabled) {
        return;
    }
    // A snooze end equal to now, or already past, counts as over and falls through to the snooze
    // offers.
    if (state.alertsSnoozedUntil && *state.alertsSnoozedUntil > now) {
        // "Alerts" only when low, high and rapid-change snoozing are all on.
        const QString label = state.allAlertKindsSnooze ? QStringLiteral("Alerts") : QStringLiteral("Selected alerts");
        StatusBarMenuEntry snoozed = actionEntry(label + QStringLiteral(" snoozed until ")
                                                     + formatter_.shortTime(*state.alertsSnoozedUntil),
                                                 StatusBarMenuAction::none, QStringLiteral("alertsSnoozedValue"));
        snoozed.enabled = false;
        entries.push_back(snoozed);
        entries.push_back(actionEntry(QStringLiteral("Resume alerts now"), StatusBarMenuAction::resumeAlerts,
                                      QStringLiteral("resumeAlertsButton")));
    } else {
        entries.push_back(actionEntry(QStringLiteral("Snooze alerts (30 min)"), StatusBarMenuAction::snooze30Minutes,
                                      QStringLiteral("snoozeAlerts30MinutesButton")));
        entries.push_back(actionEntry(QStringLiteral("Snooze alerts (2 hours)"), StatusBarMenuAction::snooze2Hours,
                                      QStringLiteral("snoozeAlerts2HoursButton")));
    }
    entries.push_back(separator());
}

} // namespace quillby
