/*
 * Tests the schedule that decides how long the status-bar poll loop sleeps before its next poll. A
 * planned date is slept until when it is far enough ahead; otherwise the delay comes from back-off
 * tables chosen by the last outcome, using the failure count or the age of the last reading,
 * spread by jitter from a replaceable random source. Each test fixes the random draw, drives
 * recordReading, recordNoData, followWallClockStep and reset in the order the poller calls them,
 * and then checks the fields and delays that result. nextPollDelay returns milliseconds; the
 * back-off and jitter functions work in seconds.
 */
#include "polling/StatusBarPollingSchedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>
#include <limits>

namespace quillby {
namespace {

// A fixed wall-clock time in seconds that every test measures from instead of the real clock. It
// is far enough from zero that subtracting hours, or adding a year, stays in range.
constexpr Date kNow = 1'800'000'000.0;

// Replaces the random source with a constant draw. At a draw of 0 the jitter leaves intervals as
// they are, so the tables can be checked exactly; for example, jittered(75) stays 75.
StatusBarPollingSchedule scheduleWithRandom(double unit)
{
    StatusBarPollingSchedule schedule;
    // The lambda captures the draw by value, so the schedule keeps it for as long as it lives,
    // even after the caller's variable is gone.
    schedule.randomUnit = [unit] { return unit; };
    return schedule;
}

TEST(StatusBarPollingScheduleTest, NothingKnownWaitsFiveSeconds)
{
    auto schedule = scheduleWithRandom(0);
    // With no reading, no planned date and no outcome, the delay is the five-second floor, 5000
    // ms.
    EXPECT_EQ(schedule.nextPollDelay(kNow), 5000);
}

TEST(StatusBarPollingScheduleTest, PlannedDateIsSleptUntilOnlyWhenAtLeastFiveSecondsAway)
{
    auto schedule = scheduleWithRandom(0);
    // A reading 100 s old falls under the 600 s line of the no-new-data table, so the interval
    // used instead of a rejected plan is 75 s, or 75000 ms.
    schedule.lastReadingDate = kNow - 100;   // fresh reading: a replacement interval is 75 s

    schedule.nextPollDate = kNow + 5.0;
    // A plan exactly 5 s ahead meets the floor and is kept, giving 5000 ms.
    EXPECT_EQ(schedule.nextPollDelay(kNow), 5000);
    schedule.nextPollDate = kNow + 4.999;
    // A plan under 5 s ahead is dropped for the 75 s back-off, not shortened to the floor.
    EXPECT_EQ(schedule.nextPollDelay(kNow), 75000);
    schedule.nextPollDate = kNow - 30;
    // A plan already in the past is treated like a plan that is too close.
    EXPECT_EQ(schedule.nextPollDelay(kNow), 75000);
    // Rounded up: the sleep never ends before the planned date (a provider's retry time).
    schedule.nextPollDate = kNow + 90.0004;
    EXPECT_EQ(schedule.nextPollDelay(kNow), 90001);
    schedule.nextPollDate = kNow + 90.0;
    // A whole number of milliseconds is not rounded up any further.
    EXPECT_EQ(schedule.nextPollDelay(kNow), 90000);
}

TEST(StatusBarPollingScheduleTest, PlannedDateBeyondAnyMillisecondCountIsBounded)
{
    auto schedule = scheduleWithRandom(0);
    schedule.nextPollDate = 1e300;   // only a provider's retry time can be this far out
    // Whatever the distance, the delay must come out as a positive millisecond count; it must not
    // wrap to zero or a negative value.
    EXPECT_GT(schedule.nextPollDelay(kNow), 0);
    schedule.nextPollDate = std::numeric_limits<double>::infinity();
    EXPECT_GT(schedule.nextPollDelay(kNow), 0);
}

TEST(StatusBarPollingScheduleTest, JitterSpreadsByTwentyPercentAndClampsTheDraw)
{
    struct Case {
        double unit;
        double expected;
    };
    // Each case is 75 × (1 + 0.2 × draw), with the draw clamped to [-1, 1]. A draw of 3 gives 90,
    // the same as 1. A draw of -7 gives 60, the same as -1. A draw of 0.5 gives 82.5. A NaN draw
    // gives 75, the same as a draw of 0.
    for (const Case c : {Case{1.0, 90}, Case{-1.0, 60}, Case{3.0, 90}, Case{-7.0, 60}, Case{0.5, 82.5},
                         Case{std::nan(""), 75}}) {
        auto schedule = scheduleWithRandom(c.unit);
        EXPECT_DOUBLE_EQ(schedule.jittered(75), c.expected) << c.unit;
    }
    auto schedule = scheduleWithRandom(-1.0);
    // 0.5 × (1 − 0.2) = 0.4, which is raised to 1.
    EXPECT_DOUBLE_EQ(schedule.jittered(0.5), 1.0);   // never below one second
}

TEST(StatusBarPollingScheduleTest, DefaultRandomUnitStaysInTheClosedRange)
{
    // Both bounds start outside the range, so the first draw replaces each of them.
    double lowest = 2, highest = -2;
    for (int i = 0; i < 10000; ++i) {
        const double r = defaultRandomUnit();
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    EXPECT_GE(lowest, -1.0);
    EXPECT_LE(highest, 1.0);
    // After 10,000 draws, results beyond ±0.9 show the draws cover the range rather than
    // clustering near zero.
    EXPECT_LT(lowest, -0.9);
    EXPECT_GT(highest, 0.9);
}

TEST(StatusBarPollingScheduleTest, FailureBackoffTable)
{
    auto schedule = scheduleWithRandom(0);
    // Zero or negative failure counts give 15 s. The value then doubles up to 120 s at three
    // failures, goes to 300 and 600, and is capped at 900 s from six failures on.
    const std::pair<int, double> cases[] = {{-3, 15}, {0, 15}, {1, 30}, {2, 60}, {3, 120},
                                            {4, 300}, {5, 600}, {6, 900}, {40, 900}};
    for (const auto &[failures, expected] : cases) {
        EXPECT_DOUBLE_EQ(schedule.failureBackoff(failures), expected) << failures;
    }
}

TEST(StatusBarPollingScheduleTest, NoNewDataBackoffByAgeOfTheLastReading)
{
    auto schedule = scheduleWithRandom(0);
    // Ages below 600 s, negative ones included, give 75 s. Ages from 600 to under 1800 give 150 s,
    // and ages from 1800 to under 3600 give 420 s. Ages of 3600 s or more, or no reading at all,
    // give 900 s.
    const std::pair<std::optional<double>, double> cases[] = {
        {-500, 75}, {0, 75},     {599.9, 75},  {600, 150},  {1799, 150},
        {1800, 420}, {3599, 420}, {3600, 900}, {86400, 900}, {std::nullopt, 900}};
    for (const auto &[age, expected] : cases) {
        // value_or(-1) only labels the failing row in the test output.
        EXPECT_DOUBLE_EQ(schedule.noNewDataBackoff(age), expected) << age.value_or(-1);
    }
}

TEST(StatusBarPollingScheduleTest, AdaptiveBackoffFollowsTheLastOutcome)
{
    auto schedule = scheduleWithRandom(0);
    schedule.consecutiveFailures = 3;
    schedule.lastOutcome = StatusBarPollOutcome::sessionExpired();
    // A session expiry with three failures backs off 2700 s, far longer than the 120 s the failure
    // table gives for three failures.
    EXPECT_DOUBLE_EQ(schedule.adaptiveBackoff(kNow), 2700);
    schedule.lastOutcome = StatusBarPollOutcome::networkError();
    EXPECT_DOUBLE_EQ(schedule.adaptiveBackoff(kNow), 120);
    schedule.lastOutcome = StatusBarPollOutcome::httpError(429);
    // An HTTP 429 with no retry time follows the failure table, like a network error.
    EXPECT_DOUBLE_EQ(schedule.adaptiveBackoff(kNow), 120);
    schedule.lastOutcome = StatusBarPollOutcome::noNewData();
    schedule.lastReadingDate = kNow - 1000;
    // With a noNewData outcome the age table applies instead: a reading 1000 s old gives 150 s.
    EXPECT_DOUBLE_EQ(schedule.adaptiveBackoff(kNow), 150);
}

TEST(StatusBarPollingScheduleTest, NewDataUsesTwoFastResumeIntervalsThenTheRegularOne)
{
    auto schedule = scheduleWithRandom(0);
    // New data sets two fast-resume cycles. Each adaptiveBackoff call uses one up, so calling it
    // only to inspect the value changes the schedule.
    schedule.recordReading(kNow - 400, true, kNow);
    EXPECT_EQ(schedule.fastResumeCycles, 2);
    EXPECT_DOUBLE_EQ(schedule.adaptiveBackoff(kNow), 45);
    EXPECT_DOUBLE_EQ(schedule.adaptiveBackoff(kNow), 45);
    // Once both cycles are used, the regular 75 s interval for a fresh reading applies again.
    EXPECT_DOUBLE_EQ(schedule.adaptiveBackoff(kNow), 75);
    EXPECT_EQ(schedule.fastResumeCycles, 0);

    // A late reading: its plan is already past, so the loop takes the fast interval.
    schedule.recordReading(kNow - 400, true, kNow);
    // The plan is kNow − 400 + 330 = kNow − 70, which is already past. nextPollDelay therefore
    // falls back to adaptiveBackoff, which uses a fast cycle: 45 s.
    EXPECT_EQ(schedule.nextPollDelay(kNow), 45000);
}

TEST(StatusBarPollingScheduleTest, RecordReadingKeepsMoreFastResumeCyclesAndSetsAtLeastTwo)
{
    // New data raises the cycle count to at least two but never lowers a larger count.
    for (const auto &[before, after] : {std::pair{0, 2}, std::pair{1, 2}, std::pair{5, 5}}) {
        auto schedule = scheduleWithRandom(0);
        schedule.fastResumeCycles = before;
        schedule.recordReading(kNow, true, kNow);
        EXPECT_EQ(schedule.fastResumeCycles, after);
    }
    auto schedule = scheduleWithRandom(0);
    schedule.fastResumeCycles = 1;
    // A poll without new data leaves the cycles untouched and records noNewData.
    schedule.recordReading(kNow, false, kNow);
    EXPECT_EQ(schedule.fastResumeCycles, 1);
    EXPECT_EQ(schedule.lastOutcome, StatusBarPollOutcome::noNewData());
}

TEST(StatusBarPollingScheduleTest, RecordReadingPlansAfterTheReadingAndClearsFailures)
{
    auto schedule = scheduleWithRandom(0);
    schedule.consecutiveFailures = 4;
    schedule.consecutiveNoData = 2;
    schedule.lastNoDataAt = kNow - 10;
    // A new reading 20 s old clears both counters and the no-data time.
    schedule.recordReading(kNow - 20, true, kNow);
    EXPECT_EQ(schedule.consecutiveFailures, 0);
    EXPECT_EQ(schedule.consecutiveNoData, 0);
    EXPECT_FALSE(schedule.lastNoDataAt);
    EXPECT_EQ(schedule.lastReadingDate, kNow - 20);
    EXPECT_EQ(schedule.lastOutcome, StatusBarPollOutcome::newData());
    // The plan is the reading date plus the 300 s default interval plus a 30 s offset: kNow − 20 +
    // 330 = kNow + 310, hence 310,000 ms.
    EXPECT_DOUBLE_EQ(*schedule.nextPollDate, kNow - 20 + 330);
    EXPECT_EQ(schedule.nextPollDelay(kNow), 310000);

    schedule.readingInterval = 60;   // LibreLinkUp
    schedule.recordReading(kNow - 5, true, kNow);
    // At a 60 s interval the offset is 10 s, so the plan is kNow − 5 + 70.
    EXPECT_DOUBLE_EQ(*schedule.nextPollDate, kNow - 5 + 70);
}

TEST(StatusBarPollingScheduleTest, ReadingFromTheFutureDoesNotPushThePollOut)
{
    for (const double interval : {300.0, 60.0}) {
        for (const double ahead : {30.0, 3600.0, 86400.0 * 365}) {
            auto schedule = scheduleWithRandom(0);
            schedule.readingInterval = interval;
            schedule.recordReading(kNow + ahead, true, kNow);
            const double offset = interval < 300 ? 10 : 30;
            // A reading dated ahead of the poll is planned from the poll time instead. The plan is
            // kNow + interval + offset, so even a year ahead leaves the delay at most interval +
            // 30 s.
            EXPECT_DOUBLE_EQ(*schedule.nextPollDate, kNow + interval + offset) << ahead;
            EXPECT_LE(schedule.nextPollDelay(kNow), static_cast<std::int64_t>((interval + 30) * 1000));
        }
    }
    // The same reading again later: still planned from the time of that poll, not its date.
    auto schedule = scheduleWithRandom(0);
    schedule.recordReading(kNow + 3600, true, kNow);
    // Seen again at kNow + 330 with no new data, the plan is kNow + 330 + 330 = kNow + 660.
    schedule.recordReading(kNow + 3600, false, kNow + 330);
    EXPECT_DOUBLE_EQ(*schedule.nextPollDate, kNow + 660);
}

// The no-new-data back-off goes by the time that really passed since the reading came, not by
// its age on a clock that was set forward after it came, or was ahead when it came.
TEST(StatusBarPollingScheduleTest, AReadingThatOnlyLooksOldDoesNotBackOff)
{
    struct Row {
        const char *name;
        // Each course drives the schedule as the poller would and returns the wall-clock time to
        // judge the back-off at.
        std::function<Date(StatusBarPollingSchedule &)> course;   // returns "now"
    };
    const std::vector<Row> rows{
        {"clock set two hours forward after a fresh reading",
         [](StatusBarPollingSchedule &s) {
             s.recordReading(kNow - 20, true, kNow);
             // Tells the schedule that the wall clock jumped 7200 s forward while real time did
             // not.
             s.followWallClockStep(7200);
             // By date the reading is 7320 s old, but only 100 s of real time passed since it
             // arrived.
             s.recordReading(kNow - 20, false, kNow + 7200 + 100);   // the same reading again
             return kNow + 7200 + 100;
         }},
        {"new readings on a clock two hours ahead",
         [](StatusBarPollingSchedule &s) {
             s.recordReading(kNow - 7200 - 20, true, kNow);
             // Readings that keep arriving with dates two hours behind the poll times: the newest
             // one came 100 s before the judging time.
             s.recordReading(kNow - 7200 + 280, true, kNow + 300);
             s.recordReading(kNow - 7200 + 280, false, kNow + 400);
             return kNow + 400;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        auto schedule = scheduleWithRandom(0);
        const Date now = row.course(schedule);
        // Both courses must give 75 s, the back-off for a fresh reading, and not the 900 s that
        // the date alone would give.
        EXPECT_EQ(schedule.adaptiveBackoff(now), 75);
    }

    // The first reading ever that is two hours old still backs off (the sensor may be off).
    auto schedule = scheduleWithRandom(0);
    schedule.recordReading(kNow - 7200, true, kNow);
    schedule.recordReading(kNow - 7200, false, kNow + 60);
    // With no earlier arrival to measure from, the age comes from the date: 7260 s, which gives
    // 900.
    EXPECT_EQ(schedule.adaptiveBackoff(kNow + 60), 900);
    // And a reading that really ages backs off as it ages, steps or not.
    schedule = scheduleWithRandom(0);
    schedule.recordReading(kNow, true, kNow + 10);
    schedule.followWallClockStep(3600);
    schedule.recordReading(kNow, false, kNow + 3600 + 700);
    // Real time since arrival is 4300 − 10 − 3600 = 690 s, which is at least 600, so the back-off
    // is 150 s.
    EXPECT_EQ(schedule.adaptiveBackoff(kNow + 3600 + 700), 150);
}

TEST(StatusBarPollingScheduleTest, AWallClockStepMovesThePlanWithIt)
{
    auto schedule = scheduleWithRandom(0);
    schedule.recordReading(kNow - 20, true, kNow);   // next poll at kNow + 310
    schedule.recordNoData(kNow, 1800);
    for (const double step : {-3600.0, 7200.0}) {
        SCOPED_TRACE(step);
        // The steps of −3600 and +7200 add up to +3600 s, and the plan and the no-data time both
        // move by that amount.
        schedule.followWallClockStep(step);
    }
    // The plan is now kNow + 310 + 3600, which is 310 s after kNow + 3600.
    EXPECT_EQ(schedule.nextPollDelay(kNow + 3600), 310'000);
    EXPECT_EQ(*schedule.lastNoDataAt, kNow + 3600);
    EXPECT_EQ(*schedule.lastReadingDate, kNow - 20);   // the provider's date stays
}

TEST(StatusBarPollingScheduleTest, NoDataCountsWithinTheWindowAndChangesNothingElse)
{
    auto schedule = scheduleWithRandom(0);
    schedule.nextPollDate = kNow + 100;
    // The first no-data poll starts the count at one.
    EXPECT_EQ(schedule.recordNoData(kNow, 1800), 1);
    // 1799 s is inside the 1800 s window, so the count rises to two.
    EXPECT_EQ(schedule.recordNoData(kNow + 1799, 1800), 2);
    // The gap from the last no-data time is exactly 1800 s, which ends the window and restarts the
    // count at one.
    EXPECT_EQ(schedule.recordNoData(kNow + 1799 + 1800, 1800), 1);
    EXPECT_EQ(schedule.lastNoDataAt, kNow + 3599);
    EXPECT_EQ(schedule.lastOutcome, StatusBarPollOutcome::noNewData());
    // Recording no data leaves the planned date alone.
    EXPECT_EQ(schedule.nextPollDate, kNow + 100);
}

TEST(StatusBarPollingScheduleTest, ResetForgetsHistoryButKeepsCadenceAndRandomSource)
{
    // A draw of 1 makes jittered(100) return 120, which shows that reset keeps the random source.
    auto schedule = scheduleWithRandom(1.0);
    schedule.readingInterval = 60;
    schedule.recordReading(kNow, true, kNow);
    schedule.consecutiveFailures = 2;
    schedule.recordNoData(kNow, 1800);
    schedule.reset();
    EXPECT_EQ(schedule.readingInterval, 60);
    EXPECT_DOUBLE_EQ(schedule.jittered(100), 120);
    EXPECT_EQ(schedule.consecutiveFailures, 0);
    EXPECT_EQ(schedule.consecutiveNoData, 0);
    EXPECT_EQ(schedule.fastResumeCycles, 0);
    EXPECT_FALSE(schedule.lastReadingDate || schedule.lastNoDataAt || schedule.nextPollDate);
    // After reset nothing is known, so the delay is the five-second floor again.
    EXPECT_EQ(schedule.nextPollDelay(kNow), 5000);
}

} // namespace
} // namespace quillby
