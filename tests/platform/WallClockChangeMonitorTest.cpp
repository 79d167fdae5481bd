#include "platform/WallClockChangeMonitor.h"

#include <gtest/gtest.h>

namespace quillby {
namespace {

// The kernel tells of a set clock only when the machine's clock is set, which no test does.
// What is checked is that the monitor listens at all: a timer the kernel refused to arm would
// leave every step to be seen only at the poller's next look at the clock.
TEST(WallClockChangeMonitorTest, ListensForTheKernelsNotice)
{
    WallClockChangeMonitor monitor;
    EXPECT_TRUE(monitor.isWatching());
}

} // namespace
} // namespace quillby
