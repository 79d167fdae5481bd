/*
 * Takes a logind delay lock in two asynchronous D-Bus calls. Inhibit returns a descriptor that is
 * the lock itself. The Manager's InhibitDelayMaxUSec property then says how long that lock may
 * hold sleep back. A SleepDelayLock comes back only when both calls answer.
 */
#include "platform/LogindSleepDelay.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusVariant>

namespace quillby {

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");
constexpr int kCallTimeoutMs = 10000;
} // namespace

LogindSleepDelay::LogindSleepDelay(QDBusConnection bus, QString service) : bus_(std::move(bus)), service_(std::move(service))
{
}

QCoro::Task<std::optional<SleepDelayLock>> LogindSleepDelay::take(QString why)
{
    if (!bus_.isConnected()) {
        co_return std::nullopt;
    }
    QDBusMessage inhibit = QDBusMessage::createMethodCall(service_, kPath, kManager, QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("sleep") << QStringLiteral("Quillby") << why << QStringLiteral("delay");
    const QDBusMessage locked = co_await bus_.asyncCall(inhibit, kCallTimeoutMs);
    if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().isEmpty()) {
        co_return std::nullopt;
    }
    // The lock lasts as long as this descriptor stays open; an invalid one means logind granted
    // nothing.
    QDBusUnixFileDescriptor fd = locked.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    if (!fd.isValid()) {
        co_return std::nullopt;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(service_, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kManager << QStringLiteral("InhibitDelayMaxUSec");
    const QDBusMessage delay = co_await bus_.asyncCall(get, kCallTimeoutMs);
    if (delay.type() != QDBusMessage::ReplyMessage || delay.arguments().isEmpty()) {
        co_return std::nullopt;   // the lock is released here: how long it may hold is unknown
    }
    // The property's value arrives wrapped in a variant; its microseconds, for example 5000000 for
    // five seconds, become the lock's maximumDelay.
    const qulonglong microseconds = delay.arguments().constFirst().value<QDBusVariant>().variant().toULongLong();
    co_return SleepDelayLock(std::move(fd), std::chrono::microseconds(static_cast<std::int64_t>(microseconds)));
}

} // namespace quillby
