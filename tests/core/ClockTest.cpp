#include "core/Clock.h"
#include "core/ServiceClock.h"
#include "core/async/Sleeper.h"

#include "FakeClock.h"
#include "TaskRunner.h"
#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stop_token>

namespace quillby {
namespace {

TEST(EventLoopSleeper, WaitsAtLeastTheRequestedTimeAndWakesEarlyOnStop)
{
    EventLoopSleeper sleeper;
    QElapsedTimer elapsed;
    elapsed.start();
    test::runTask(sleeper.sleep(0.12, {}));
    EXPECT_GE(elapsed.elapsed(), 120);

    std::stop_source stop;
    QTimer::singleShot(50, [&stop] { stop.request_stop(); });
    elapsed.restart();
    test::runTask(sleeper.sleep(3600, stop.get_token()));
    EXPECT_LT(elapsed.elapsed(), test::scaledTimeoutMs(5000));

    elapsed.restart();
    test::runTask(sleeper.sleep(-1, {}));   // nothing to wait for
    EXPECT_LT(elapsed.elapsed(), test::scaledTimeoutMs(1000));
}

TEST(SystemClock, MonotonicTimeNeverGoesBack)
{
    SystemClock clock;
    const double first = clock.monotonicNow();
    EXPECT_GE(clock.monotonicNow(), first);
    EXPECT_GT(clock.now(), 1.7e9);
}

// The service's time, once a reply tells it, is carried forward on the monotonic clock: steps of
// this computer's clock no longer move it, a reply that agrees within a few seconds keeps it,
// and an unusable time is not taken.
TEST(ServiceClock, CarriesTheServicesTimeForwardOnTheMonotonicClock)
{
    const auto computer = std::make_shared<test::FakeClock>(1'800'000'000.0);
    ServiceClock clock(computer);
    EXPECT_EQ(clock.now(), computer->now());
    EXPECT_FALSE(clock.computerClockOffset());
    computer->setNow(computer->now() - 60);   // without the service's time, the computer's steps count
    EXPECT_EQ(clock.now(), computer->now());

    // The computer an hour behind: the reply came 2 s ago and said 1'800'003'600.
    computer->setNow(1'800'000'000.0);
    EXPECT_TRUE(clock.setServiceTime({1'800'003'600.0, computer->monotonicNow() - 2}));
    EXPECT_EQ(clock.now(), 1'800'003'602.0);
    EXPECT_EQ(clock.computerClockOffset(), -3602.0);
    computer->advance(100);
    EXPECT_EQ(clock.now(), 1'800'003'702.0);
    computer->setNow(computer->now() + 3600);   // set right: the service's time stays
    EXPECT_EQ(clock.now(), 1'800'003'702.0);
    EXPECT_NEAR(*clock.computerClockOffset(), -2, 1e-6);

    // A second off (whole seconds, the reply's travel): kept; a minute off: taken.
    EXPECT_FALSE(clock.setServiceTime({1'800'003'701.0, computer->monotonicNow()}));
    EXPECT_EQ(clock.now(), 1'800'003'702.0);
    EXPECT_TRUE(clock.setServiceTime({1'800'003'760.0, computer->monotonicNow()}));
    EXPECT_EQ(clock.now(), 1'800'003'760.0);

    for (const double unusable : {std::nan(""), 0.0, 946'684'800.0 /* 2000 */}) {
        SCOPED_TRACE(unusable);
        EXPECT_FALSE(clock.setServiceTime({unusable, computer->monotonicNow()}));
        EXPECT_EQ(clock.now(), 1'800'003'760.0);
    }
}

} // namespace
} // namespace quillby
