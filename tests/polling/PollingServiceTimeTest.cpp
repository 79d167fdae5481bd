// Readings judged on the service's time: with this computer's clock behind (from the start or
// set back while polling), the tray shows the service's newest reading as current, a low alerts
// within one poll, and a note tells the user while the clocks disagree.

#include "PollingCoordinatorFixture.h"

#include "core/UserDefaults.h"

#include <cmath>

namespace quillby::test {
namespace {

constexpr double kCadence = 300;
constexpr double kOneInterval = kCadence + 30;   // a reading's cadence plus the schedule's margin

class PollingServiceTimeTest : public PollingCoordinatorTest {
protected:
    // A sensor on real time with a reading every 300 s: 155 mg/dL, and 58 from `lowFrom` on.
    // With `withDate` every reply carries the service's time.
    void serve(double lowFrom, bool withDate)
    {
        api->onFetch = [this, lowFrom, withDate] {
            fetchTimes.push_back(clock->monotonicNow());
            const double newest = std::floor(realNow() / kCadence) * kCadence;
            GlucoseReadings readings;
            for (int i = 23; i >= 0; --i) {
                const double date = newest - i * kCadence;
                readings.push_back(makeReading(date >= lowFrom ? 58 : 155, date));
            }
            served.push_back(readings.back());
            api->replyTime = withDate ? std::optional<ServiceTime>(ServiceTime{std::floor(realNow()), clock->monotonicNow()})
                                      : std::nullopt;
            return FakeGlucoseAPI::readings(readings);
        };
    }

    double realNow() const { return kStart + clock->monotonicNow() - startMonotonic; }

    void stepWallClock(double step, bool notify = true)
    {
        clock->setNow(now() + step);
        if (notify) {
            wallClockChanges.notify();
        }
        VirtualTimeSleeper::drain();
    }

    void startPollingAt(double computerClockOffset)
    {
        startMonotonic = clock->monotonicNow();
        clock->setNow(kStart + computerClockOffset);
        alerts->onSent = [this] { alertTimes.push_back(clock->monotonicNow()); };
        startPolling(dexcomAccount());
        coordinator->startUpdateLoopIfNeeded();
    }

    // Runs virtual time until the next fetch has been handled.
    void runUntilNextFetch()
    {
        const std::size_t before = fetchTimes.size();
        ASSERT_TRUE(sleeper->advanceUntil([&] { return fetchTimes.size() > before; }));
        VirtualTimeSleeper::drain();
    }

    // The reading shown is the newest served, current on the service's time.
    void expectNewestShownCurrent()
    {
        ASSERT_TRUE(presenter.presentedReading);
        EXPECT_EQ(presenter.presentedReading->date, served.back().date);
        const double age = presenter.presentedAt.back() - presenter.presentedReading->date;
        EXPECT_GE(age, 0);
        EXPECT_LT(age, kOneInterval);
    }

    std::string note() const { return presenter.clockNote().value_or(""); }

    double startMonotonic = 0;
    std::vector<double> fetchTimes;   // monotonic
    std::vector<double> alertTimes;   // monotonic
    GlucoseReadings served;           // the newest reading of each reply
};

// This computer's clock behind from the start: the first poll shows the service's newest
// reading (a low) as current and alerts; the note says how far behind; set right, it goes.
TEST_F(PollingServiceTimeTest, AClockBehindFromTheStartShowsAndAlertsTheNewestReading)
{
    struct Case {
        double offset;
        const char *note;
    };
    for (const Case c : {Case{-600, "This computer's clock is 10 minutes behind. Readings are shown by Dexcom's time."},
                         Case{-3600, "This computer's clock is 1 hour behind. Readings are shown by Dexcom's time."}}) {
        SCOPED_TRACE(c.offset);
        coordinator.reset();
        served.clear();
        alertTimes.clear();
        alerts->sent.clear();
        startPollingAt(c.offset);
        serve(realNow() - 2 * kCadence, true);
        runUntilNextFetch();
        expectNewestShownCurrent();
        EXPECT_EQ(presenter.presentedReading->mgdL, 58);
        ASSERT_EQ(alerts->sent.size(), 1u);
        EXPECT_EQ(alerts->sent[0].title, "Low glucose alert");
        EXPECT_EQ(note(), c.note);

        // Later readings are new and shown at once; polling keeps the cadence.
        for (int i = 0; i < 4; ++i) {
            runUntilNextFetch();
            expectNewestShownCurrent();
        }
        for (std::size_t i = 2; i < fetchTimes.size(); ++i) {
            EXPECT_LE(fetchTimes[i] - fetchTimes[i - 1], kOneInterval + 0.01);
        }

        stepWallClock(-c.offset);   // set right
        EXPECT_EQ(note(), "");
        runUntilNextFetch();
        expectNewestShownCurrent();
        EXPECT_EQ(note(), "");
    }
}

// Set back an hour while polling: the readings that follow are new and shown as current, the
// reading held is never taken for current by the clock, a low that starts after the step
// alerts within one poll, and the note comes with the step.
TEST_F(PollingServiceTimeTest, AClockSetBackWhilePollingKeepsShowingAndAlertingTheNewestReading)
{
    startPollingAt(0);
    serve(realNow() + 1500, true);
    sleeper->runFor(900);
    ASSERT_GE(served.size(), 2u);
    EXPECT_EQ(note(), "");
    EXPECT_TRUE(alerts->sent.empty());

    sleeper->runFor(100);
    stepWallClock(-3600);
    EXPECT_EQ(note(), "This computer's clock is 1 hour behind. Readings are shown by Dexcom's time.");

    double firstLowServedAt = 0;
    while (realNow() < kStart + 3000) {
        runUntilNextFetch();
        expectNewestShownCurrent();
        EXPECT_NEAR(presenter.presentedAt.back(), realNow(), 1.0);   // judged on the service's time
        if (served.back().mgdL == 58 && firstLowServedAt == 0) {
            firstLowServedAt = fetchTimes.back();
            ASSERT_EQ(alertTimes.size(), 1u);
            EXPECT_EQ(alertTimes[0], firstLowServedAt);
        }
    }
    EXPECT_GT(firstLowServedAt, 0);
    // The low reading came within one poll of its date.
    EXPECT_LE(firstLowServedAt - startMonotonic - (std::ceil(1500 / kCadence) * kCadence), kOneInterval + 0.01);
    EXPECT_EQ(api->authenticateCount, 0);
}

// The note's words, for this computer's clock behind or ahead of the service's.
TEST_F(PollingServiceTimeTest, ClockNoteWords)
{
    struct Case {
        double offset;
        GlucoseProvider provider;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {-119, GlucoseProvider::dexcom, std::nullopt},
        {119, GlucoseProvider::dexcom, std::nullopt},
        {-120, GlucoseProvider::dexcom, "This computer's clock is 2 minutes behind. Readings are shown by Dexcom's time."},
        {-3590, GlucoseProvider::dexcom, "This computer's clock is 1 hour behind. Readings are shown by Dexcom's time."},
        {3900, GlucoseProvider::libreLinkUp,
         "This computer's clock is 1 hour 5 minutes ahead. Readings are shown by LibreLinkUp's time."},
        {-2 * 86400 - 3 * 3600, GlucoseProvider::dexcom,
         "This computer's clock is 2 days 3 hours behind. Readings are shown by Dexcom's time."},
        {std::nan(""), GlucoseProvider::dexcom, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(StatusBarPollingCoordinator::clockNote(c.offset, c.provider), c.note);
    }
}

// Without the service's time (replies without a Date), a low that came while this computer's
// clock was two hours ahead (so it looked two hours old) alerts as soon as the clock is set
// right, before any newer reading: the clock alone kept it from alerting.
TEST_F(PollingServiceTimeTest, ALowHeldBackByAWrongClockAlertsOnceTheClockIsSetRight)
{
    startPollingAt(7200);
    serve(0, false);
    runUntilNextFetch();
    ASSERT_EQ(presenter.presentedReading->mgdL, 58);
    EXPECT_TRUE(alerts->sent.empty());
    EXPECT_EQ(note(), "");

    const double setRightAt = clock->monotonicNow();
    stepWallClock(-7200);
    sleeper->runFor(1);
    ASSERT_EQ(alertTimes.size(), 1u);
    EXPECT_LE(alertTimes[0] - setRightAt, 1);
    EXPECT_EQ(alerts->sent[0].title, "Low glucose alert");
    // Once: the next polls of the same episode stay silent.
    sleeper->runFor(1200);
    EXPECT_EQ(alerts->sent.size(), 1u);
}

// A snooze saved before launch, ending 160 s after it; this computer starts five hours behind and
// is set right 40 s later: the snooze still ends at its moment (it was written under the clock
// as it was before launch, not under the one that stepped), so the first low after it alerts.
TEST_F(PollingServiceTimeTest, ASnoozeSavedBeforeLaunchKeepsItsMomentWhenTheClockIsSetRight)
{
    defaults::writeDate(*defaults, GlucoseAlertController::kAlertSnoozeDefaultsKey, kStart + 160);
    defaults->sync();
    startPollingAt(-5 * 3600);
    serve(0, false);
    sleeper->runFor(40);
    stepWallClock(5 * 3600);
    ASSERT_TRUE(coordinator->alertsSnoozedUntil());
    EXPECT_EQ(*coordinator->alertsSnoozedUntil(), kStart + 160);
    sleeper->runFor(300 + kOneInterval - 40);
    ASSERT_EQ(alerts->sent.size(), 1u);
    EXPECT_LE(alertTimes[0] - startMonotonic, 300 + kOneInterval + 0.01);
    EXPECT_FALSE(coordinator->alertsSnoozedUntil());
}

// After a step of this computer's clock (the service's time unknown): the reading held is
// judged on the clock as set at once, before any refresh; steps in a row refresh at most once
// per debounce interval; and a step the loop only sees when it wakes polls then, as planned.
TEST_F(PollingServiceTimeTest, AfterAClockStep)
{
    startPollingAt(0);
    serve(0, false);
    runUntilNextFetch();
    sleeper->runFor(100);

    {
        SCOPED_TRACE("held reading judged again");
        const std::size_t presentations = presenter.presentedAt.size();
        stepWallClock(7200);
        ASSERT_GT(presenter.presentedAt.size(), presentations);
        EXPECT_EQ(presenter.presentedAt.back(), now());
        sleeper->runFor(600);
    }
    {
        SCOPED_TRACE("refreshes debounced");
        const std::size_t fetches = fetchTimes.size();
        for (int i = 0; i < 37; ++i) {
            stepWallClock(1);
            sleeper->runFor(0.2);
        }
        EXPECT_LE(fetchTimes.size(), fetches + 1);
        sleeper->runFor(600);
    }
    {
        SCOPED_TRACE("a step seen on waking");
        stepWallClock(-7237);   // right again
        sleeper->runFor(600);
        runUntilNextFetch();
        ASSERT_TRUE(coordinator->pollingSchedule().nextPollDate);
        const double plannedIn = *coordinator->pollingSchedule().nextPollDate - now();
        ASSERT_GT(plannedIn, 100);
        sleeper->runFor(50);
        stepWallClock(-3600, false);
        const double from = clock->monotonicNow();
        runUntilNextFetch();
        EXPECT_NEAR(clock->monotonicNow() - from, plannedIn - 50, 0.01);
    }
}

} // namespace
} // namespace quillby::test
