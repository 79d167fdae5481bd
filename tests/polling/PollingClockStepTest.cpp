// The poller when the wall clock is set while it runs (NTP at boot, a resumed virtual machine):
// polls and low alerts go on within one interval of every step, and what is shown follows the
// clock as set.

#include "PollingCoordinatorFixture.h"

#include <algorithm>
#include <cmath>

namespace quillby::test {
namespace {

constexpr double kCadence = 300;
constexpr double kOneInterval = kCadence + 30;   // a reading's cadence plus the schedule's margin

class PollingClockStepTest : public PollingCoordinatorTest {
protected:
    // A sensor at a steady 60 mg/dL (below the low threshold) with a reading every 300 s. With
    // `onWallClock` the service dates its readings on this computer's wall clock, so both are
    // stepped together (as when both run on one faked clock); else on real time, as a real
    // service does while this computer's clock is wrong.
    void serveSteadyLow(bool onWallClock)
    {
        api->onFetch = [this, onWallClock] {
            fetchTimes.push_back(clock->monotonicNow());
            const double serviceNow = onWallClock ? now() : realNow();
            const double newest = std::floor(serviceNow / kCadence) * kCadence;
            GlucoseReadings readings;
            for (int i = 11; i >= 0; --i) {
                readings.push_back(makeReading(60, newest - i * kCadence));
            }
            servedNewest.push_back(newest);
            return FakeGlucoseAPI::readings(readings);
        };
    }

    double realNow() const { return kStart + clock->monotonicNow() - startMonotonic; }

    // Moves the wall clock alone; the kernel's notice follows when `notify`.
    void stepWallClock(double step, bool notify)
    {
        clock->setNow(now() + step);
        if (notify) {
            wallClockChanges.notify();
        }
    }

    // Runs virtual time until the next fetch; returns the real seconds it took.
    double secondsUntilNextFetch()
    {
        const double from = clock->monotonicNow();
        const std::size_t before = fetchTimes.size();
        EXPECT_TRUE(sleeper->advanceUntil([&] { return fetchTimes.size() > before; }));
        return clock->monotonicNow() - from;
    }

    void startWithLowRepeat(bool onWallClock)
    {
        startMonotonic = clock->monotonicNow();
        alerts->onSent = [this] { alertTimes.push_back(clock->monotonicNow()); };
        serveSteadyLow(onWallClock);
        startPolling(dexcomAccount());
        configure(dexcomAccount(), [](AppSettings &app) { app.lowAlertRepeatMinutes = 5; });
        coordinator->startUpdateLoopIfNeeded();
    }

    // The longest real time between two fetches so far.
    double longestGap() const
    {
        double gap = 0;
        for (std::size_t i = 1; i < fetchTimes.size(); ++i) {
            gap = std::max(gap, fetchTimes[i] - fetchTimes[i - 1]);
        }
        return gap;
    }

    // The reading shown is the newest served and reads as fresh on the clock as set now.
    void expectNewestShownFresh()
    {
        ASSERT_TRUE(presenter.presentedReading);
        EXPECT_EQ(presenter.presentedReading->date, servedNewest.back());
        const double age = presenter.presentedAt.back() - presenter.presentedReading->date;
        EXPECT_GE(age, 0);
        EXPECT_LT(age, 900);
    }

    double startMonotonic = 0;
    std::vector<double> fetchTimes;     // on the monotonic clock
    std::vector<double> servedNewest;   // the newest reading of each reply
    std::vector<double> alertTimes;     // on the monotonic clock
};

// The service and this computer on one clock that is set back an hour, forward two hours and
// back again: each reading is new, a 5-minute low repeat alerts every 5 minutes of real time,
// and the newest is shown as fresh. With and without the kernel's notice (then the step is seen as a jump
// between the wall and monotonic clocks when the loop wakes).
TEST_F(PollingClockStepTest, PollsAndLowAlertsFollowTheClockAsItIsSet)
{
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "kernel notice" : "jump seen on waking");
        coordinator.reset();
        fetchTimes.clear();
        servedNewest.clear();
        alertTimes.clear();
        alerts->sent.clear();
        startWithLowRepeat(true);
        sleeper->runFor(900);
        const std::size_t alertsBefore = alerts->sent.size();
        ASSERT_GE(alertsBefore, 3u);

        for (const double step : {-3600.0, 7200.0, -3600.0}) {
            SCOPED_TRACE(step);
            sleeper->runFor(100);   // mid-interval: the loop sleeps on its plan
            stepWallClock(step, notify);
            EXPECT_LE(secondsUntilNextFetch(), kOneInterval + 0.01);
            expectNewestShownFresh();
            sleeper->runFor(1000);
            expectNewestShownFresh();
        }
        EXPECT_LE(longestGap(), kOneInterval + 0.01);
        // The low repeats every 5 minutes of real time, on the first new reading due: never
        // sooner, and none missed.
        ASSERT_GE(alertTimes.size(), 8u);
        for (std::size_t i = 1; i < alertTimes.size(); ++i) {
            const double gap = alertTimes[i] - alertTimes[i - 1];
            EXPECT_GE(gap, kCadence - GlucoseAlertEvaluator::kLowRepeatTolerance);
            EXPECT_LE(gap, kCadence + kOneInterval + 0.01);
        }
        EXPECT_EQ(api->authenticateCount, 0);
    }
}

// A real service while this computer's clock is wrong: set back, every reading is dated ahead
// of it; set forward, every reading looks two hours old. Polling goes on at the cadence
// throughout (no re-sign-in, no escalation to the slow interval, no back-off for old
// readings), and once the clock is right again the next poll shows the newest reading as fresh
// and low alerts resume.
TEST_F(PollingClockStepTest, AWrongClockNeverHoldsPollingBack)
{
    startWithLowRepeat(false);
    sleeper->runFor(900);

    for (const double step : {-7200.0, 7200.0, 7200.0, -7200.0}) {
        SCOPED_TRACE(step);
        sleeper->runFor(100);
        stepWallClock(step, false);
        EXPECT_LE(secondsUntilNextFetch(), kOneInterval + 0.01);
        sleeper->runFor(1800);
        EXPECT_LE(longestGap(), kOneInterval + 0.01);
    }
    EXPECT_EQ(api->authenticateCount, 0);
    EXPECT_NE(coordinator->pollingSchedule().lastOutcome, StatusBarPollOutcome::sessionExpired());

    // Right again: the readings are new, fresh, and alert.
    const std::size_t alertsBefore = alerts->sent.size();
    sleeper->runFor(700);
    expectNewestShownFresh();
    EXPECT_GE(alerts->sent.size(), alertsBefore + 2);
    EXPECT_FALSE(error());
}

// Waits asked for as lengths keep their length when the clock is set under them: a snooze, a
// provider's retry time, and the plan the loop sleeps on.
TEST_F(PollingClockStepTest, WaitsKeepTheirLengthWhenTheClockIsSet)
{
    startWithLowRepeat(true);
    sleeper->runFor(400);
    coordinator->snoozeAlerts(1800);
    api->fetchScript.push_back(FakeGlucoseAPI::failure(LibreLinkUpError::rateLimited(600)));
    sleeper->runFor(400);   // the next poll is throttled for 600 s
    ASSERT_TRUE(coordinator->retryNotBefore());
    const double retryIn = *coordinator->retryNotBefore() - now();
    const double snoozeLeft = *coordinator->alertsSnoozedUntil() - now();
    ASSERT_GT(retryIn, 100);

    for (const double step : {-3600.0, 7200.0}) {
        SCOPED_TRACE(step);
        stepWallClock(step, true);
        VirtualTimeSleeper::drain();
        EXPECT_NEAR(*coordinator->retryNotBefore() - now(), retryIn, 0.01);
        EXPECT_NEAR(*coordinator->alertsSnoozedUntil() - now(), snoozeLeft, 0.01);
        EXPECT_NEAR(*presenter.alertsSnoozedUntil() - now(), snoozeLeft, 0.01);
    }
    // The poll comes at the retry time, not an hour after it nor before it.
    EXPECT_NEAR(secondsUntilNextFetch(), retryIn, 0.01);
}

} // namespace
} // namespace quillby::test
