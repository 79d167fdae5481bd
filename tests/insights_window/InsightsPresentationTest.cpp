// The pure rules of the window: number conversions, readiness texts, the collection status
// state, the report notice, the headline cards and the state choice.

#include "insights_window/InsightsCollectionStatusState.h"
#include "insights_window/InsightsExplanationView.h"
#include "insights_window/InsightsFormat.h"
#include "insights_window/InsightsReadinessPresentation.h"
#include "insights_window/InsightsReportQuality.h"
#include "insights_window/InsightsReportView.h"
#include "insights_window/InsightsSurfaces.h"
#include "insights_window/InsightsViewState.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillby::test {
namespace {

// Each test here starts in US English, so the expected decimal points, percent signs and joined
// lists are English unless a test changes the default locale itself.
class InsightsPresentationTest : public ::testing::Test {
protected:
    // The default locale is process-wide, so this reset is what keeps a test that switched to
    // German or Turkish from leaking its formats into the next test.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
};

// Builds progress from whole or fractional days, turned into seconds at 86400 per day; coverage is
// a 0–1 fraction, and hasReadings defaults to true so only the no-readings cases pass false.
InsightsCollectionProgress progress(double days, double coverage, bool hasReadings = true)
{
    InsightsCollectionProgress p;
    p.collectionDuration = days * 86400;
    p.coverageFraction = coverage;
    p.hasReadings = hasReadings;
    return p;
}

TEST_F(InsightsPresentationTest, DoubleToIntegerRejectsNonFiniteAndClampsFirst)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::optional<int> expected;
    };
    // Clamping comes before conversion: -3.5 becomes 0 rather than truncating to -3, and 1e300
    // becomes 100 instead of overflowing an int; inside the range the value truncates, so 12.9
    // gives 12. Infinities and NaN give no value at all.
    const Case cases[] = {{12.9, 12}, {-3.5, 0}, {1e300, 100}, {-1e300, 0}, {inf, std::nullopt},
                          {-inf, std::nullopt}, {std::nan(""), std::nullopt}, {100, 100}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(clampedInt(c.value, 0, 100), c.expected);
    }
    // Where computed doubles become pixels.
    EXPECT_EQ(InsightsRangeTrack::filledWidth(0.25, 200), 50);
    // The share is clamped to 0–1 of the 200-pixel track, so 1.5 fills it exactly and never draws
    // past its end.
    EXPECT_EQ(InsightsRangeTrack::filledWidth(1.5, 200), 200);
    EXPECT_EQ(InsightsRangeTrack::filledWidth(-0.2, 200), 0);
    // Unlike clampedInt, non-finite shares give a definite width: NaN and even positive infinity
    // draw an empty track rather than a full one.
    EXPECT_EQ(InsightsRangeTrack::filledWidth(std::nan(""), 200), 0);
    EXPECT_EQ(InsightsRangeTrack::filledWidth(inf, 200), 0);
}

TEST_F(InsightsPresentationTest, ReadinessTitlesMessagesAndRing)
{
    struct Case {
        const char *name;
        InsightsReadinessPresentation presentation;
        QString title;
        QString message;
        std::optional<InsightsReadinessPresentation::HistoryAction> action;
        std::optional<double> fraction;
        QString spoken;
    };
    using Action = InsightsReadinessPresentation::HistoryAction;
    // The expected fractions show two phases: before 3 days the ring follows time, so 1.5 days
    // gives 0.5; from 3 days it follows coverage against the 70% goal, so 0.65 gives 0.65/0.7. The
    // spoken percent is rounded down: 0.9286 is read as 92%, and 0.6993/0.7 = 0.999 as 99%, so
    // 100% is spoken only when ready.
    const Case cases[] = {
        {"no progress", {std::nullopt, true, true}, "Preparing insights", "Checking your saved history.", std::nullopt,
         std::nullopt, "Checking saved history"},
        {"1.5 days, 90 %", {progress(1.5, 0.9), true, true}, "Building your insights",
         "Keep Quillby running to build your report. About 2 more days remain in the initial 3-day collection period. "
         "Insights also needs at least 70% coverage over the latest 3 days.",
         std::nullopt, 0.5, "50% collected"},
        {"3 days, 65 %", {progress(3, 0.65), true, true}, "More readings needed",
         "Insights needs at least 70% coverage over the latest 3 days.", std::nullopt, 0.65 / 0.7, "92% collected"},
        {"2 days, no readings", {progress(2, 0.9, false), true, false}, "Waiting for readings",
         "Readings are saved after a successful glucose refresh. Insights needs 3 days of collection and at least 70% "
         "coverage over the latest 3 days.",
         std::nullopt, 0.0, "0% collected"},
        {"ready", {progress(3, 0.7), true, true}, "Your insights are ready", "Your history is ready for insights.",
         std::nullopt, 1.0, "100% collected"},
        {"almost ready", {progress(3, 0.6993), true, true}, "More readings needed",
         "Insights needs at least 70% coverage over the latest 3 days.", std::nullopt, 0.6993 / 0.7, "99% collected"},
        {"paused with readings", {progress(1, 0.5), false, true}, "History collection is paused",
         "Resume saving in Insights settings to keep building your report.", Action::settings, 0.5 / 0.7 < 1.0 / 3 ? 0.5 / 0.7 : 1.0 / 3,
         "33% collected"},
        {"never saved", {progress(0, 0, false), false, false}, "Get started with Insights",
         "Explore your glucose patterns using readings saved on this computer. Your report will appear once enough "
         "history has been collected.",
         Action::enable, 0.0, "0% collected"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.presentation.title(), c.title);
        EXPECT_EQ(c.presentation.message(), c.message);
        EXPECT_EQ(c.presentation.historyAction(), c.action);
        // A presentation without progress must also have no fraction; the has_value check runs
        // first so the dereference below only happens when both sides have one.
        ASSERT_EQ(c.presentation.progressFraction().has_value(), c.fraction.has_value());
        if (c.fraction) {
            EXPECT_NEAR(*c.presentation.progressFraction(), *c.fraction, 1e-12);
        }
        EXPECT_EQ(c.presentation.progressAccessibilityValue(), c.spoken);
    }
}

TEST_F(InsightsPresentationTest, RemainingTimeSingularAndPlural)
{
    struct Case {
        double remainingSeconds;
        std::optional<QString> text;
    };
    // Every remaining-time sentence ends with this fixed tail, so the cases below vary only the
    // leading amount.
    const QString tail = QStringLiteral(" in the initial 3-day collection period.");
    // Remaining time rounds up: 1.5 days reads as 2 days, 20 minutes as 1 hour and 2 h 33 min as 3
    // hours; a day or more is counted in days, less than that in hours, and zero remaining gives
    // no sentence.
    const Case cases[] = {
        {86400, QStringLiteral("About 1 more day remains") + tail},
        {1.5 * 86400, QStringLiteral("About 2 more days remain") + tail},
        {20 * 60, QStringLiteral("About 1 more hour remains") + tail},
        {2 * 3600 + 33 * 60, QStringLiteral("About 3 more hours remain") + tail},
        {0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.remainingSeconds);
        // 259200 seconds is the 3-day period, so the elapsed collection is 3 days minus the
        // remaining time; 86400 remaining means 2 days collected.
        InsightsReadinessPresentation p{progress((259200 - c.remainingSeconds) / 86400, 0.9), true, true};
        EXPECT_EQ(p.remainingText(), c.text);
        // The same progress with saving switched off is checked again, so each case covers both
        // saving states.
        p.isSaving = false;
        EXPECT_EQ(p.remainingText(), std::nullopt);   // never while saving is off
    }
}

TEST_F(InsightsPresentationTest, CollectionStatusShowsTheCheckmarkOncePerHistory)
{
    InsightsCollectionStatusState state;
    const QUuid epoch = QUuid::createUuid();
    const auto p = progress(2, 0.8);
    using S = InsightsCollectionStatusState;
    // phase() holds one of Collecting, Complete or Hidden; this reads whether the checkmark notice
    // is currently up.
    const auto isComplete = [&] { return std::holds_alternative<S::Complete>(state.phase()); };

    // The arguments are progress, account scope, history epoch and whether insights are unlocked;
    // the first call, still locked, establishes this history as collecting.
    state.update(p, std::string("a"), epoch, false);
    EXPECT_TRUE(std::holds_alternative<S::Collecting>(state.phase()));
    state.update(p, std::string("a"), epoch, true);
    ASSERT_TRUE(isComplete());
    // The Complete phase carries an id, and only an acknowledgement with that same id may end it.
    const QUuid shown = std::get<S::Complete>(state.phase()).id;
    state.acknowledgeCompletion(QUuid::createUuid());   // an older notice's late acknowledgement
    EXPECT_TRUE(isComplete());
    state.acknowledgeCompletion(shown);
    EXPECT_TRUE(std::holds_alternative<S::Hidden>(state.phase()));
    // Once acknowledged, repeated unlocked updates for the same scope and epoch stay hidden, so
    // the notice appears only once per history.
    state.update(p, std::string("a"), epoch, true);
    EXPECT_TRUE(std::holds_alternative<S::Hidden>(state.phase()));

    // A history already unlocked when first seen never shows it; a new identity starts afresh.
    state.update(p, std::string("b"), epoch, true);
    // For a scope first seen already unlocked, the unlock counts as acknowledged at once and no
    // notice is shown.
    EXPECT_TRUE(std::holds_alternative<S::Hidden>(state.phase()));
    EXPECT_TRUE(state.hasAcknowledgedUnlock());
    state.update(std::nullopt, std::string("c"), std::nullopt, false);
    EXPECT_TRUE(std::holds_alternative<S::Collecting>(state.phase()));
    // matches compares scope and epoch together, and an absent epoch does not match a real one.
    EXPECT_TRUE(state.matches(std::string("c"), std::nullopt));
    EXPECT_FALSE(state.matches(std::string("c"), epoch));
}

TEST_F(InsightsPresentationTest, ReportNoticeByCoverageAndAge)
{
    const Date end = 1'800'000'000;
    // Both coverages are measured against a 1000-second total, so the share is the covered
    // fraction directly; the period is the 14 days ending at end.
    const auto summary = [&](double collectionShare, double periodShare, bool nights, int readings = 10) {
        InsightsSummary s;
        s.interval = DateInterval(end - 14 * 86400.0, end);
        s.readingCount = readings;
        s.collectionCoverage.totalDuration = 1000;
        s.collectionCoverage.coveredDuration = collectionShare * 1000;
        s.collectionCoverage.hasMissingNightWarning = nights;
        s.coverage.totalDuration = 1000;
        s.coverage.coveredDuration = periodShare * 1000;
        return s;
    };
    using Kind = InsightsReportQuality::Kind;
    struct Case {
        const char *name;
        InsightsSummary summary;
        std::optional<Date> started;
        std::optional<Kind> kind;
        QString text;
    };
    // From these cases: no readings give no notice at all; collection or period coverage under 0.7
    // gives a limited notice, and exactly 0.7 passes; history started less than 14 days before the
    // period end, or with no start date, gives an early notice, while 14 and 30 days give none.
    // The missing-night flag only changes the wording of limited and early notices, and on its own
    // it makes the missing-nights notice.
    const Case cases[] = {
        {"no readings", summary(0, 0, false, 0), std::nullopt, std::nullopt, {}},
        {"collection just under 70 %, old history", summary(0.6999, 0.9, false), end - 30 * 86400.0, Kind::limited,
         "Limited data. Gaps in the selected period may affect these insights."},
        {"70 % exactly, 13 days old", summary(0.7, 0.9, false), end - 13 * 86400.0, Kind::early,
         "Early insights. Patterns may change as more history is saved."},
        {"early with nights", summary(0.8, 0.9, true), std::nullopt, Kind::early,
         "Early insights. Overnight readings are often missing; patterns may change as more history is saved."},
        {"period under 70 % with nights", summary(0.8, 0.5, true), end - 30 * 86400.0, Kind::limited,
         "Limited data. Overnight readings are often missing; these insights may not reflect your usual glucose."},
        {"missing nights only", summary(0.8, 0.9, true), end - 30 * 86400.0, Kind::missingNights,
         "Overnight readings are often missing. These insights may not represent your usual glucose."},
        {"all good", summary(0.8, 0.9, false), end - 14 * 86400.0, std::nullopt, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The start date is passed separately from the summary because the early notice depends on
        // it.
        const auto notice = InsightsReportQuality::make(c.summary, c.started);
        ASSERT_EQ(notice.has_value(), c.kind.has_value());
        if (notice) {
            EXPECT_EQ(notice->kind, *c.kind);
            EXPECT_EQ(notice->text, c.text);
        }
    }
}

TEST_F(InsightsPresentationTest, HeadlineCardsByGMIState)
{
    // Coverage of 412.5 of 1000 seconds is 41.25%, which the coverage help shows with one decimal
    // as 41.3%.
    InsightsSummary s;
    s.meanMgdl = 100;
    s.standardDeviationMgdl = 31.4;
    s.coverage.totalDuration = 1000;
    s.coverage.coveredDuration = 412.5;
    struct Case {
        const char *name;
        InsightsGMI gmi;
        GlucoseUnits unit;
        QString mean, gmiValue;
        std::optional<QString> gmiUnit, caption;
        QString help;
    };
    using R = InsightsGMIUnavailableReason;
    // An available GMI shows one decimal with a % unit (6.99368 gives 7.0); every unavailable
    // reason shows a dash with no unit and its own caption and help. The mean follows the chosen
    // unit, so 100 mg/dL reads as 5.6 in mmol/L.
    const Case cases[] = {
        {"available, mg/dL", InsightsGMI::available(6.99368), GlucoseUnits::mgdL, "100", "7.0", "%",
         "Not a lab HbA1c result", ""},
        {"no readings, mmol/L", InsightsGMI::unavailable(R::noReadings), GlucoseUnits::mmolL, "5.6", "—", std::nullopt,
         "Needs saved readings", "GMI needs saved readings, 14 days of history, and at least 70% collected coverage."},
        {"collecting", InsightsGMI::unavailable(R::collectingHistory), GlucoseUnits::mgdL, "100", "—", std::nullopt,
         "Needs 14 days of history", "Available after 14 days of history with at least 70% collected coverage."},
        {"short period", InsightsGMI::unavailable(R::shortInterval), GlucoseUnits::mgdL, "100", "—", std::nullopt,
         "Needs a 14-day period", "Choose a period of at least 14 days."},
        {"coverage", InsightsGMI::unavailable(R::insufficientCoverage), GlucoseUnits::mgdL, "100", "—", std::nullopt,
         "Needs 70% coverage", "Coverage is 41.3%. At least 70% of the selected period is needed."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        s.gmi = c.gmi;
        const auto cards = InsightsReportView::highlights(s, c.unit);
        // Cards come in a fixed order: the mean at index 0 and GMI at index 2.
        ASSERT_EQ(cards.size(), 3u);
        EXPECT_EQ(cards[0].value, c.mean);
        EXPECT_EQ(cards[2].value, c.gmiValue);
        EXPECT_EQ(cards[2].unit, c.gmiUnit);
        EXPECT_EQ(cards[2].caption, c.caption);
        EXPECT_EQ(cards[2].help, c.help);
    }
    // With no mean the card falls back to the dash rather than a zero.
    s.meanMgdl.reset();
    EXPECT_EQ(InsightsReportView::highlights(s, GlucoseUnits::mgdL)[0].value, QStringLiteral("—"));
    // A whole percentage drops its decimal, so 0 with one decimal reads as 0% and not 0.0%.
    EXPECT_EQ(InsightsFormat::percent(0.0, 1), QStringLiteral("0%"));
}

TEST_F(InsightsPresentationTest, PercentagesFollowTheLocalesPattern)
{
    // The locale's percent pattern places the sign (and a no-break space); the fixed texts around
    // the number ("at least 70%") stay as they are.
    struct Case {
        QLocale locale;
        QString fraction, whole, help;
    };
    // Each locale places its own sign and separators: German writes a comma and a no-break space
    // before the sign, Turkish puts the sign first.
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "22.9%", "50%", "Coverage is 41.3%."},
        {QLocale(QLocale::German, QLocale::Germany), "22,9\u00A0%", "50\u00A0%", "Coverage is 41,3\u00A0%."},
        {QLocale(QLocale::Turkish, QLocale::Turkey), "%22,9", "%50", "Coverage is %41,3."},
    };
    InsightsSummary s;
    s.gmi = InsightsGMI::unavailable(InsightsGMIUnavailableReason::insufficientCoverage);
    s.coverage.totalDuration = 1000;
    s.coverage.coveredDuration = 412.5;
    // 1.5 of 3 days is a half, so the spoken progress must equal the whole-percent case of each
    // locale.
    const InsightsReadinessPresentation building{progress(1.5, 0.9), true, true};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // This test leaves the last locale set; the fixture's SetUp restores English before the
        // next test.
        QLocale::setDefault(c.locale);
        EXPECT_EQ(InsightsFormat::percent(0.229, 1), c.fraction);
        EXPECT_EQ(InsightsFormat::percent(0.5, 1), c.whole);
        EXPECT_EQ(building.progressAccessibilityValue(), c.whole + QStringLiteral(" collected"));
        // Only the measured coverage follows the locale; the fixed sentence after it keeps 70% in
        // its English form in every locale.
        EXPECT_EQ(InsightsReportView::highlights(s, GlucoseUnits::mgdL)[2].help,
                  c.help + QStringLiteral(" At least 70% of the selected period is needed."));
    }
}

TEST_F(InsightsPresentationTest, StateChoiceAndEmptyPeriodText)
{
    using S = InsightsViewState;
    struct Case {
        const char *name;
        InsightsStateFacts facts;
        S state;
    };
    // The facts are positional. Without a snapshot, either of the next two flags means loading,
    // and neither means the history is unavailable. The last value is the count of readings in the
    // period: zero gives the empty period, a positive count the report, and no count yet means
    // calculating. An unlocked history with no readings saved is an empty period even without a
    // count.
    const Case cases[] = {
        {"no snapshot, refreshing", {false, false, true, false, false, false, std::nullopt}, S::loading},
        {"no snapshot, busy", {false, true, false, false, false, false, std::nullopt}, S::loading},
        {"no snapshot, idle", {false, false, false, false, false, false, std::nullopt}, S::historyUnavailable},
        {"progress before unlock", {true, false, false, true, false, true, std::nullopt}, S::collecting},
        {"unlocked, no readings saved", {true, false, false, true, true, false, std::nullopt}, S::emptyPeriod},
        {"unlocked, none in the period", {true, false, false, true, true, true, 0}, S::emptyPeriod},
        {"unlocked with readings", {true, false, false, true, true, true, 12}, S::report},
        {"unlocked, no summary yet", {true, false, false, true, true, true, std::nullopt}, S::calculating},
        {"not unlocked, no progress yet", {true, false, false, false, false, true, std::nullopt}, S::calculating},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(selectInsightsViewState(c.facts), c.state);
    }
    // The banner never shows when the first flag is false; the three-flag cases show when the
    // collecting card takes the banner's place.
    EXPECT_TRUE(showsInsightsErrorBanner(true, false, false));
    EXPECT_FALSE(showsInsightsErrorBanner(true, false, true));   // the collecting card shows it
    EXPECT_TRUE(showsInsightsErrorBanner(true, true, true));
    EXPECT_FALSE(showsInsightsErrorBanner(false, true, true));

    // With saving off the message points to settings; with saving on, a shorter period than the 90
    // available suggests a longer one, and when both counts are equal it says that new readings
    // will appear.
    EXPECT_EQ(insightsEmptyPeriodMessage(true, false, 90, 90),
              QStringLiteral("Saving is off. Choose another period to see older readings, or resume saving in Insights "
                             "settings."));
    EXPECT_EQ(insightsEmptyPeriodMessage(true, true, 14, 90),
              QStringLiteral("Choose a longer period to see older readings, or keep Quillby running to collect more."));
    EXPECT_EQ(insightsEmptyPeriodMessage(true, true, 30, 30),
              QStringLiteral("New readings will appear here as they’re saved. You can manage saved history in Insights "
                             "settings."));
}

TEST_F(InsightsPresentationTest, ExplanationFollowsTheUnit)
{
    // The GMI coefficient differs by unit and is written with five decimals.
    EXPECT_EQ(InsightsExplanationView::gmiCoefficientText(GlucoseUnits::mgdL), QStringLiteral("0.02392"));
    EXPECT_EQ(InsightsExplanationView::gmiCoefficientText(GlucoseUnits::mmolL), QStringLiteral("0.43056"));
    EXPECT_EQ(InsightsExplanationView::rangeDefinitionsText(GlucoseUnits::mgdL),
              QStringLiteral("very low <54, low 54–<70, in range 70–180, high >180–250, and very high >250"));
    const auto mmol = InsightsExplanationView::sections(GlucoseUnits::mmolL);
    const auto mg = InsightsExplanationView::sections(GlucoseUnits::mgdL);
    QStringList titles;
    for (const auto &section : mg) {
        titles << section.title;
    }
    EXPECT_EQ(titles, (QStringList{"Headline numbers", "Ambulatory glucose profile", "Glucose ranges",
                                   "Notices below the report", "History collection", "Using Insights"}));
    // The mmol/L ranges section has one paragraph more than the mg/dL one, the note that readings
    // are sorted by exact value, so 10.0 can count as high.
    EXPECT_EQ(mmol[2].paragraphs.size(), 3);
    EXPECT_EQ(mmol[2].paragraphs[1],
              QStringLiteral("Readings are sorted using their exact values, so a reading shown as 10.0 can count as high."));
    EXPECT_EQ(mg[2].paragraphs.size(), 2);
    EXPECT_TRUE(mg[0].paragraphs[4].startsWith(QStringLiteral("GMI (%) = 3.31 + 0.02392 × average glucose in mg/dL.")));
    EXPECT_TRUE(mmol[1].paragraphs[1].startsWith(QStringLiteral("The green shading marks the 3.9–10.0 mmol/L target range.")));
    // Under German only the coefficient takes the comma; the constant 3.31, the range limits and
    // 10.0 keep their points, as the checks below show.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(InsightsExplanationView::gmiCoefficientText(GlucoseUnits::mgdL), QStringLiteral("0,02392"));
    // The coefficient in the locale's form; the fixed texts (the formula's constant, the range
    // limits, "10.0") keep their points.
    const auto german = InsightsExplanationView::sections(GlucoseUnits::mmolL);
    EXPECT_TRUE(german[0].paragraphs[4].startsWith(QStringLiteral("GMI (%) = 3.31 + 0,43056 × average glucose in mmol/L.")));
    EXPECT_TRUE(german[1].paragraphs[1].startsWith(QStringLiteral("The green shading marks the 3.9–10.0 mmol/L target range.")));
    EXPECT_EQ(german[2].paragraphs[1],
              QStringLiteral("Readings are sorted using their exact values, so a reading shown as 10.0 can count as high."));
    // The expected list keeps the points in its limits but joins its last item with the German
    // "und".
    EXPECT_EQ(InsightsExplanationView::rangeDefinitionsText(GlucoseUnits::mmolL),
              QStringLiteral("very low <3.0, low 3.0–<3.9, in range 3.9–10.0, high >10.0–13.9 und very high >13.9"));
    // Restores the English default so code that runs after this test sees the locale the fixture
    // starts with.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

} // namespace
} // namespace quillby::test
