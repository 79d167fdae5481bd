#include "platform/WallClockChangeMonitor.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

namespace quillby {

WallClockChangeMonitor::WallClockChangeMonitor(QObject *parent) : WallClockChangeMonitor(&::read, parent)
{
}

WallClockChangeMonitor::WallClockChangeMonitor(ReadTimer readTimer, QObject *parent)
    : QObject(parent), readTimer_(std::move(readTimer))
{
    descriptor_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (descriptor_ < 0) {
        return;
    }
    if (!arm()) {
        ::close(descriptor_);
        descriptor_ = -1;
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readNotice(); });
}

WallClockChangeMonitor::~WallClockChangeMonitor()
{
    notifier_.reset();
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool WallClockChangeMonitor::arm()
{
    // An absolute time far off (the year 2096, within what the kernel takes): the timer never
    // expires, it only gets cancelled.
    itimerspec farOff {};
    farOff.it_value.tv_sec = static_cast<time_t>(4'000'000'000LL);
    return ::timerfd_settime(descriptor_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &farOff, nullptr) == 0;
}

void WallClockChangeMonitor::readNotice()
{
    std::uint64_t expirations = 0;
    ssize_t result = 0;
    do {
        result = readTimer_(descriptor_, &expirations, sizeof expirations);
    } while (result < 0 && errno == EINTR);
    if (result < 0 && errno != ECANCELED) {
        return;   // EAGAIN: nothing to read after all
    }
    // Cancelled: the clock was set; listen again. Expired: the clock was set past the far date,
    // where arming again would expire at once; stop listening (as where it cannot be armed).
    if (result >= 0 || !arm()) {
        // Called from the notifier's own signal: it goes once the signal has returned.
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater();
        ::close(descriptor_);
        descriptor_ = -1;
    }
    emit wallClockChanged();
}

void WallClockChangeMonitor::observeWallClockChanges(QObject *context, std::function<void()> handler)
{
    connect(this, &WallClockChangeMonitor::wallClockChanged, context, [handler = std::move(handler)] { handler(); });
}

} // namespace quillby
