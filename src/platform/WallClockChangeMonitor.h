#pragma once

#include "core/WallClockChangeMonitoring.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <sys/types.h>

class QSocketNotifier;

namespace quillby {

// Hears the kernel's notice that the wall clock was set: a timer file on CLOCK_REALTIME armed
// for a far date with TFD_TIMER_CANCEL_ON_SET, whose read fails with ECANCELED after every
// settimeofday/clock_settime (NTP steps, resume adjustments). Gradual corrections (slewing)
// are not changes. Without timer files (a kernel or sandbox that refuses them) it reports
// nothing, and callers still see a step as a jump between the wall and monotonic clocks when
// they next look. Lives on the main thread.
class WallClockChangeMonitor final : public QObject, public WallClockChangeMonitoring {
    Q_OBJECT
public:
    // read(2) on the timer file; tests hand in one that fails with ECANCELED as after a step.
    using ReadTimer = std::function<ssize_t(int descriptor, void *buffer, std::size_t size)>;

    explicit WallClockChangeMonitor(QObject *parent = nullptr);
    explicit WallClockChangeMonitor(ReadTimer readTimer, QObject *parent = nullptr);
    ~WallClockChangeMonitor() override;

    void observeWallClockChanges(QObject *context, std::function<void()> handler) override;
    // Whether the kernel's notice is being listened to.
    bool isWatching() const { return descriptor_ >= 0; }

signals:
    void wallClockChanged();

private:
    bool arm();
    void readNotice();

    ReadTimer readTimer_;
    int descriptor_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace quillby
