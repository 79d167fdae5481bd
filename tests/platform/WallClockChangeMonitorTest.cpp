#include "platform/WallClockChangeMonitor.h"

#include "fakes/WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <set>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quillby {
namespace {

// What the kernel shows of a timer file in /proc/self/fdinfo.
struct TimerFileInfo {
    int clock = -1;
    unsigned long long ticks = 0;   // expirations not read yet
    unsigned settimeFlags = 0;      // the flags of the last timerfd_settime
};

std::optional<TimerFileInfo> timerFileInfo(int descriptor)
{
    QFile file(QStringLiteral("/proc/self/fdinfo/%1").arg(descriptor));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    TimerFileInfo info;
    bool isTimer = false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        const QByteArray key = line.left(colon);
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (key == "clockid") {
            isTimer = true;
            info.clock = value.toInt();
        } else if (key == "ticks") {
            info.ticks = value.toULongLong();
        } else if (key == "settime flags") {
            info.settimeFlags = value.toUInt(nullptr, 8);
        }
    }
    return isTimer ? std::optional(info) : std::nullopt;
}

std::set<int> wallClockTimers()
{
    std::set<int> timers;
    for (const QString &name : QDir(QStringLiteral("/proc/self/fdinfo")).entryList(QDir::Files)) {
        const auto info = timerFileInfo(name.toInt());
        if (info && info->clock == CLOCK_REALTIME) {
            timers.insert(name.toInt());
        }
    }
    return timers;
}

// The wall-clock timer file that `make` opened.
template <typename Make>
int wallClockTimerOpenedBy(Make make)
{
    const std::set<int> before = wallClockTimers();
    make();
    int found = -1;
    for (const int timer : wallClockTimers()) {
        if (!before.contains(timer)) {
            EXPECT_EQ(found, -1) << "more than one new wall-clock timer";
            found = timer;
        }
    }
    return found;
}

constexpr unsigned kCancelledBySteps = TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET;

// Lets the timer expire at once (as nothing but a step would make it readable), without the
// monitor's flags.
void makeReadable(int descriptor)
{
    itimerspec soon{};
    soon.it_value.tv_nsec = 1;
    ASSERT_EQ(::timerfd_settime(descriptor, 0, &soon, nullptr), 0);
}

// The kernel tells of a set clock only when the machine's clock is set, which no test does. What
// the kernel holds is checked instead: a wall-clock timer that a step cancels (a timer without
// TFD_TIMER_CANCEL_ON_SET never tells of one; every step would be seen only at the poller's
// next look at the clock).
TEST(WallClockChangeMonitorTest, ListensForTheKernelsNotice)
{
    std::optional<WallClockChangeMonitor> monitor;
    const int timer = wallClockTimerOpenedBy([&] { monitor.emplace(); });
    EXPECT_TRUE(monitor->isWatching());
    ASSERT_GE(timer, 0);
    const auto info = timerFileInfo(timer);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->settimeFlags, kCancelledBySteps);
    EXPECT_EQ(info->ticks, 0u);
}

// After each notice (a read failing with ECANCELED, as after a step) the timer is armed again,
// so the next step is told too; a timer left cancelled would be readable for ever, and one
// closed would tell nothing more. A timer that really expired (the clock was set past its far
// date) cannot be armed usefully: the monitor stops listening then.
TEST(WallClockChangeMonitorTest, ArmsItselfAgainAfterEachNotice)
{
    int cancelledReads = 0;   // reads still to fail as after a step
    const auto read = [&cancelledReads](int descriptor, void *buffer, std::size_t size) -> ssize_t {
        if (cancelledReads > 0) {
            --cancelledReads;
            errno = ECANCELED;
            return -1;
        }
        return ::read(descriptor, buffer, size);
    };
    std::optional<WallClockChangeMonitor> monitor;
    const int timer = wallClockTimerOpenedBy([&] { monitor.emplace(read); });
    ASSERT_GE(timer, 0);
    QSignalSpy notices(&*monitor, &WallClockChangeMonitor::wallClockChanged);

    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        cancelledReads = 1;
        makeReadable(timer);
        ASSERT_TRUE(test::waitUntil([&] { return notices.size() == step; }));
        test::processQueuedEvents();
        EXPECT_EQ(notices.size(), step);   // told once, not again and again
        EXPECT_TRUE(monitor->isWatching());
        const auto info = timerFileInfo(timer);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->settimeFlags, kCancelledBySteps);
        EXPECT_EQ(info->ticks, 0u);
    }

    makeReadable(timer);
    ASSERT_TRUE(test::waitUntil([&] { return notices.size() == 3; }));
    EXPECT_FALSE(monitor->isWatching());
}

} // namespace
} // namespace quillby
