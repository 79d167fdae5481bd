/*
 * Checks that StatusBarMenuModel turns a StatusBarMenuState and a current time into an ordered
 * list of menu entries, and that StatusDateFormatter renders times as expected. Most tests build a
 * model around a formatter fixed to one locale and zone, call entries(state, now), and flatten the
 * result with describe so a whole menu can be compared as a list of strings. Other tests check the
 * accessible alert label, the reading summary and the two time formats. The last test uses a
 * default formatter and changes TZ between calls to show that each rebuild reads the zone current
 * at that moment.
 */
#include "menubar/StatusBarMenuModel.h"

#include <QTimeZone>
#include <algorithm>
#include <gtest/gtest.h>

using namespace quillby;

namespace {

// 2026-03-12 14:05:00 UTC.
constexpr Date kNow = 1'773'324'300.0;

// Fixing US English and UTC keeps every expected time string independent of the locale and zone of
// the machine running the tests.
StatusBarMenuModel englishModel()
{
    return StatusBarMenuModel(StatusDateFormatter(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc()));
}

// Each entry as one line: kind, text, key and whether it is enabled.
std::vector<std::string> describe(const std::vector<StatusBarMenuEntry> &entries)
{
    std::vector<std::string> lines;
    for (const StatusBarMenuEntry &entry : entries) {
        switch (entry.kind) {
        case StatusBarMenuEntry::Kind::graph:
            lines.push_back("graph");
            break;
        case StatusBarMenuEntry::Kind::separator:
            lines.push_back("---");
            break;
        case StatusBarMenuEntry::Kind::alertRow:
            // The " | " and retry text appear only when retryText is non-empty, so a row without a
            // retry time reads just "row: <title>".
            lines.push_back("row: " + entry.alert->title + (entry.retryText.isEmpty() ? "" : " | ")
                            + entry.retryText.toStdString());
            break;
        case StatusBarMenuEntry::Kind::action:
            // For action entries, the shortcut is shown in brackets and " (disabled)" marks
            // entries that cannot be chosen; graph entries contribute no text here, so their text
            // is read directly where it matters.
            lines.push_back(entry.text.toStdString() + (entry.shortcutKey.isEmpty() ? "" : " [" + entry.shortcutKey.toStdString() + "]")
                            + (entry.enabled ? "" : " (disabled)"));
            break;
        }
    }
    return lines;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(StatusBarMenuModel, PlainMenuHasSnoozeInsightsSettingsAndQuit)
{
    // A default state yields both snooze choices, which shows that alerts are on and not snoozed
    // by default.
    EXPECT_EQ(describe(englishModel().entries({}, kNow)),
              (Lines{"graph", "---", "Snooze alerts (30 min)", "Snooze alerts (2 hours)", "---", "Insights [i]",
                     "Settings [,]", "Quit [q]"}));
}

TEST(StatusBarMenuModel, ErrorRowWinsOverStaleWarningAndCarriesRetryTime)
{
    StatusBarMenuState state;
    state.currentError = ErrorInfo{"Network error", "Unable to connect to Dexcom servers.", "Check"};
    state.freshnessWarning = ErrorInfo{"Stale glucose reading", "m", "r"};
    // kNow + 272 s is 14:09:32 UTC, shown with seconds as "2:09:32 PM".
    state.nextRetryAt = kNow + 272;
    state.isUpdateAvailable = true;
    EXPECT_EQ(describe(englishModel().entries(state, kNow)),
              (Lines{"graph", "---", "row: Network error | Next retry at 2:09:32 PM", "---", "Update available",
                     "Snooze alerts (30 min)", "Snooze alerts (2 hours)", "---", "Insights [i]", "Settings [,]",
                     "Quit [q]"}));

    // With the error and its retry time cleared, the freshness warning takes the row position at
    // index 2 and has no retry part.
    state.currentError.reset();
    state.nextRetryAt.reset();
    EXPECT_EQ(describe(englishModel().entries(state, kNow))[2], "row: Stale glucose reading");

    // A note on this computer's clock follows the row, a line per sentence (a menu line never wraps).
    state.clockNote = QStringLiteral("This computer's clock is 1 hour behind. Readings are shown by Dexcom's time.");
    const Lines lines = describe(englishModel().entries(state, kNow));
    // The assertion stops the test before indexing past the end of a shorter list.
    ASSERT_GE(lines.size(), 7u);
    // Each sentence of the note becomes its own disabled line at indexes 4 and 5, followed by a
    // separator at index 6.
    EXPECT_EQ(lines[4], "This computer's clock is 1 hour behind. (disabled)");
    EXPECT_EQ(lines[5], "Readings are shown by Dexcom's time. (disabled)");
    EXPECT_EQ(lines[6], "---");
}

TEST(StatusBarMenuModel, AFailedUpdateInstallSaysWhyUnderTheEntry)
{
    StatusBarMenuState state;
    state.isUpdateAvailable = true;
    state.updateInstallFailure = QStringLiteral("Authentication failed");
    const auto entries = englishModel().entries(state, kNow);
    // The notice is found by objectName rather than by position, so only its adjacency to the
    // update entry is fixed.
    const auto failure = std::find_if(entries.begin(), entries.end(), [](const StatusBarMenuEntry &entry) {
        return entry.objectName == QLatin1String("updateInstallFailedNotice");
    });
    ASSERT_NE(failure, entries.end());
    // This guarantees that failure - 1 is a valid iterator before it is dereferenced.
    ASSERT_NE(failure, entries.begin());
    EXPECT_EQ((failure - 1)->objectName, QStringLiteral("updateAvailableButton"));
    EXPECT_EQ(failure->text, QStringLiteral("The update could not be installed: Authentication failed"));
    EXPECT_FALSE(failure->enabled);
}

TEST(StatusBarMenuModel, SnoozeSection)
{
    StatusBarMenuState state;
    // kNow + 1800 s is 14:35:00 UTC, shown as "2:35 PM".
    state.alertsSnoozedUntil = kNow + 1800;
    Lines lines = describe(englishModel().entries(state, kNow));
    EXPECT_EQ(Lines(lines.begin() + 2, lines.begin() + 5),
              (Lines{"Alerts snoozed until 2:35 PM (disabled)", "Resume alerts now", "---"}));

    // Clearing this flag changes only the wording to "Selected alerts".
    state.allAlertKindsSnooze = false;
    lines = describe(englishModel().entries(state, kNow));
    EXPECT_EQ(lines[2], "Selected alerts snoozed until 2:35 PM (disabled)");

    // A snooze that ended a moment ago offers snoozing again.
    state.alertsSnoozedUntil = kNow - 1;
    // A snooze end one second before now counts as over.
    lines = describe(englishModel().entries(state, kNow));
    EXPECT_EQ(Lines(lines.begin() + 2, lines.begin() + 4), (Lines{"Snooze alerts (30 min)", "Snooze alerts (2 hours)"}));

    // Alerts off: no snooze entries and no extra separator.
    state.alertsEnabled = false;
    // Even with a future snooze end, disabled alerts remove the whole snooze section.
    state.alertsSnoozedUntil = kNow + 1800;
    EXPECT_EQ(describe(englishModel().entries(state, kNow)),
              (Lines{"graph", "---", "Insights [i]", "Settings [,]", "Quit [q]"}));
}

TEST(StatusBarMenuModel, EntriesCarryActionsAndIdentifiers)
{
    StatusBarMenuState state;
    state.isUpdateAvailable = true;
    std::vector<std::pair<std::string, StatusBarMenuAction>> actions;
    for (const StatusBarMenuEntry &entry : englishModel().entries(state, kNow)) {
        if (entry.kind == StatusBarMenuEntry::Kind::action) {
            actions.emplace_back(entry.objectName.toStdString(), entry.action);
        }
    }
    // Only action entries are collected, so this fixes both their order and their actions; the
    // "Update available" entry leads because isUpdateAvailable is set.
    EXPECT_EQ(actions, (std::vector<std::pair<std::string, StatusBarMenuAction>>{
                           {"updateAvailableButton", StatusBarMenuAction::downloadUpdate},
                           {"snoozeAlerts30MinutesButton", StatusBarMenuAction::snooze30Minutes},
                           {"snoozeAlerts2HoursButton", StatusBarMenuAction::snooze2Hours},
                           {"insightsButton", StatusBarMenuAction::insights},
                           {"settingsButton", StatusBarMenuAction::settings},
                           {"quitButton", StatusBarMenuAction::quit},
                       }));
}

TEST(StatusBarMenuModel, AlertRowLabelLeavesOutEmptyParts)
{
    // Non-empty parts are joined with ". ", and an empty part adds no separator.
    EXPECT_EQ(StatusBarMenuModel::alertAccessibleLabel({"Offline", "No internet connection", ""},
                                                       QStringLiteral("Next retry at 2:09:32 PM")),
              "Offline. No internet connection. Next retry at 2:09:32 PM");
    // The empty message and the empty retry text are both dropped, which leaves two parts.
    EXPECT_EQ(StatusBarMenuModel::alertAccessibleLabel({"Error", "", "The app will retry automatically."}, {}),
              "Error. The app will retry automatically.");
}

TEST(StatusBarMenuModel, ReadingSummaryStandsInForTheGraph)
{
    const StatusBarMenuModel model = englishModel();
    EXPECT_EQ(model.readingSummary({}, GlucoseUnits::mmolL, kNow), "No glucose readings available.");
    // The newest reading is 121 at kNow - 60, which is 14:04 UTC; in mmol/L, 121 mg/dL divided by
    // about 18 gives 6.7.
    const GlucoseReadings readings = {GlucoseReading(99, "Flat", kNow - 3600), GlucoseReading(121, "SingleUp", kNow - 60)};
    EXPECT_EQ(model.readingSummary(readings, GlucoseUnits::mgdL, kNow),
              "121 ↑ mg/dL · Last reading: Mar 12, 2026 2:04 PM");
    // Judging at kNow + 900 leaves the value and time unchanged but alters the trend part of the
    // text.
    EXPECT_EQ(model.readingSummary(readings, GlucoseUnits::mmolL, kNow + 900),
              "6.7 ? mmol/L · Last reading: Mar 12, 2026 2:04 PM");

    // In the menu the newest reading is judged at its own time; the snooze end stays on now.
    StatusBarMenuState state;
    state.glucoseHistory = readings;
    // The summary follows newestReadingTime and matches the kNow + 900 text, while the snooze end
    // at kNow + 600 is still compared with kNow and stays active.
    state.newestReadingTime = kNow + 900;
    state.alertsSnoozedUntil = kNow + 600;
    const std::vector<StatusBarMenuEntry> entries = model.entries(state, kNow);
    EXPECT_EQ(entries.front().text, "6.7 ? mmol/L · Last reading: Mar 12, 2026 2:04 PM");
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const StatusBarMenuEntry &entry) { return entry.objectName == "alertsSnoozedValue"; }));
}

// The snooze end is a short time: hours and minutes in the locale's style, never seconds,
// also in the C locale of a session without a configured locale (its short format has them).
TEST(StatusBarMenuModel, SnoozeEndIsAShortTimeInEveryLocale)
{
    struct Row {
        QLocale locale;
        const char *label;
    };
    const std::vector<Row> rows = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Alerts snoozed until 2:35 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "Alerts snoozed until 14:35"},
        {QLocale::c(), "Alerts snoozed until 14:35"},
    };
    StatusBarMenuState state;
    // The extra 29 seconds check that the label drops the seconds.
    state.alertsSnoozedUntil = kNow + 1800 + 29;   // 14:35:29 UTC
    for (const Row &row : rows) {
        SCOPED_TRACE(row.locale.name().toStdString());
        const StatusBarMenuModel model(StatusDateFormatter(row.locale, QTimeZone::utc()));
        // If no entry has this objectName, label stays empty and the comparison fails.
        QString label;
        for (const StatusBarMenuEntry &entry : model.entries(state, kNow)) {
            if (entry.objectName == QStringLiteral("alertsSnoozedValue")) {
                label = entry.text;
            }
        }
        EXPECT_EQ(label.toStdString(), row.label);
    }
}

TEST(StatusDateFormatter, PreciseTimeHasSecondsAndNoZone)
{
    const StatusDateFormatter english(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
    // kNow + 9 s is 14:05:09 UTC; the precise form keeps the seconds and the short form drops
    // them.
    EXPECT_EQ(english.preciseTime(kNow + 9), "2:05:09 PM");
    EXPECT_EQ(english.shortTime(kNow + 9), "2:05 PM");
    const StatusDateFormatter german(QLocale(QLocale::German, QLocale::Germany), QTimeZone("Europe/Berlin"));
    // Berlin is one hour ahead of UTC on this March date, so 14:05:09 UTC becomes 15:05:09.
    EXPECT_EQ(german.preciseTime(kNow + 9), "15:05:09");
}

namespace {

// Restores TZ when it goes.
class ScopedTimeZoneVariable {
public:
    // Whether TZ existed, and its value, are saved before the constructor overwrites it.
    explicit ScopedTimeZoneVariable(const char *zone) : had_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
    }
    void set(const char *zone) { qputenv("TZ", zone); }
    // The destructor either restores the old value or unsets TZ, so later tests see the
    // environment they started with.
    ~ScopedTimeZoneVariable()
    {
        if (had_) {
            qputenv("TZ", previous_);
        } else {
            qunsetenv("TZ");
        }
    }

private:
    bool had_;
    QByteArray previous_;
};

} // namespace

// The snooze and retry times are made in the computer's zone of the moment the menu is built,
// not the zone it had when the application started.
TEST(StatusBarMenuModel, TimesFollowTheCurrentTimeZoneAtEachRebuild)
{
    ScopedTimeZoneVariable zone("UTC");
    // This default-constructed formatter has no fixed zone, unlike the ones built by englishModel.
    const StatusBarMenuModel model{StatusDateFormatter()};
    StatusBarMenuState state;
    state.alertsEnabled = true;
    state.alertsSnoozedUntil = kNow + 1800;   // 14:35 UTC
    state.currentError = ErrorInfo{"Network error", "m", ""};
    state.nextRetryAt = kNow + 30;

    // Each call runs entries again, so both lambdas show the times produced after the latest zone
    // change.
    const auto snoozeText = [&] {
        for (const StatusBarMenuEntry &entry : model.entries(state, kNow)) {
            if (entry.objectName == QStringLiteral("alertsSnoozedValue")) {
                return entry.text;
            }
        }
        return QString();
    };
    const auto retryText = [&] {
        for (const StatusBarMenuEntry &entry : model.entries(state, kNow)) {
            if (entry.kind == StatusBarMenuEntry::Kind::alertRow) {
                return entry.retryText;
            }
        }
        return QString();
    };
    const QString utcSnooze = snoozeText();
    const QString utcRetry = retryText();
    EXPECT_EQ(model.formatter().timeZone().id(), QByteArray("UTC"));

    // The change takes effect without building a new model; the destructor still restores the
    // original TZ.
    zone.set("Asia/Tokyo");   // nine hours ahead
    EXPECT_EQ(model.formatter().timeZone().id(), QByteArray("Asia/Tokyo"));
    EXPECT_NE(snoozeText(), utcSnooze);
    EXPECT_NE(retryText(), utcRetry);
    // 23:35 in Tokyo, in the 24-hour or the 12-hour style of the session's locale.
    const QString tokyo = snoozeText();
    // 14:35 UTC plus nine hours is 23:35; the session's locale is unknown, so both the 24-hour and
    // the 12-hour form are accepted.
    EXPECT_TRUE(tokyo == "Alerts snoozed until 23:35" || tokyo == "Alerts snoozed until 11:35 PM") << tokyo.toStdString();
}
