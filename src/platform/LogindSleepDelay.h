#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace quillby {

// A logind "delay" inhibitor lock on system sleep: while it is held, logind waits with the
// sleep, at most `maximumDelay` (its InhibitDelayMaxUSec) after the sleep began. Released when
// release() is called or the lock is destroyed.
class SleepDelayLock {
public:
    SleepDelayLock(QDBusUnixFileDescriptor fd, std::chrono::microseconds maximumDelay)
        : fd_(std::move(fd)), maximumDelay_(maximumDelay)
    {
    }
    std::chrono::microseconds maximumDelay() const { return maximumDelay_; }
    bool isHeld() const { return fd_.isValid(); }
    void release() { fd_ = QDBusUnixFileDescriptor(); }

private:
    QDBusUnixFileDescriptor fd_;
    std::chrono::microseconds maximumDelay_;
};

// Takes delay locks on system sleep from logind (`org.freedesktop.login1`) on the system bus.
// Main thread only; every call is an asynchronous D-Bus call.
class LogindSleepDelay {
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.login1");

    explicit LogindSleepDelay(QDBusConnection bus = QDBusConnection::systemBus(), QString service = kService);

    // Inhibit("sleep", "Quillby", why, "delay") and the allowed delay; nothing when logind does
    // not answer either.
    QCoro::Task<std::optional<SleepDelayLock>> take(QString why);

private:
    QDBusConnection bus_;
    QString service_;
};

} // namespace quillby
