#pragma once

#include <QObject>

#include <functional>

namespace quillby {

// Tells when the wall clock was set: stepped by NTP at boot, by hand, or by a virtual machine
// that resumed. Plans made on wall-clock dates (the next poll, a retry time, a snooze end, the
// moment a reading turns stale) are made again then, since the dates they aim at moved.
class WallClockChangeMonitoring {
public:
    virtual ~WallClockChangeMonitoring() = default;
    // Calls `handler` on the main thread after each change, for as long as `context` lives.
    virtual void observeWallClockChanges(QObject *context, std::function<void()> handler) = 0;
};

} // namespace quillby
