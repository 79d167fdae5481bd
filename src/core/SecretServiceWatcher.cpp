/*
 * Turns session-bus events from the Secret Service into keyringMayHaveChanged(). The events are
 * the service name gaining an owner, the collection-created and collection-changed signals on the
 * service path, and any PropertiesChanged from the service. watchForAnswer() starts a ping loop
 * that repeats until the service gives something other than a no-answer error. It then reports a
 * change if a ping of that round failed or the final answer was slow. watchingForAnswer_ keeps a
 * second loop from starting while one runs.
 */
#include "core/SecretServiceWatcher.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QTimer>

#include <memory>

namespace quillby {

namespace {
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

// Replies that say nobody answered; any other reply, an error included, came from the service.
bool isNoAnswer(const QDBusError &error)
{
    // An error such as an unknown method or a denied call still proves the service is alive, so
    // only failures of delivery count as no answer.
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::NoNetwork:
        return true;
    default:
        // The bus may report a name with no owner by this error name rather than by a mapped type.
        return error.name() == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}
} // namespace

SecretServiceWatcher::SecretServiceWatcher(QString service, int slowAnswerMs, QObject *parent)
    : KeyringWatching(parent), service_(std::move(service)), slowAnswerMs_(slowAnswerMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus nothing is watched, and watchForAnswer() also returns at once.
    if (!bus.isConnected()) {
        return;
    }
    // Registration only: the name losing its owner is not reported; gaining one is.
    registration_ = new QDBusServiceWatcher(service_, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(registration_, &QDBusServiceWatcher::serviceRegistered, this, &SecretServiceWatcher::keyringMayHaveChanged);
    // Signals of the service's own name only (Qt follows the name to its current owner). The slot
    // takes no arguments: which collection changed does not matter, a read tells.
    bus.connect(service_, kServicePath, kServiceInterface, QStringLiteral("CollectionCreated"), this,
                SLOT(onSecretServiceSignal()));
    bus.connect(service_, kServicePath, kServiceInterface, QStringLiteral("CollectionChanged"), this,
                SLOT(onSecretServiceSignal()));
    // The empty path takes PropertiesChanged from any object of the service, collections included.
    bus.connect(service_, QString(), kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                SLOT(onSecretServiceSignal()));
}

SecretServiceWatcher::~SecretServiceWatcher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    // The three disconnects mirror the three connects argument for argument, since the bus matches
    // on all of them.
    bus.disconnect(service_, kServicePath, kServiceInterface, QStringLiteral("CollectionCreated"), this,
                   SLOT(onSecretServiceSignal()));
    bus.disconnect(service_, kServicePath, kServiceInterface, QStringLiteral("CollectionChanged"), this,
                   SLOT(onSecretServiceSignal()));
    bus.disconnect(service_, QString(), kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                   SLOT(onSecretServiceSignal()));
}

void SecretServiceWatcher::watchForAnswer()
{
    // A call while a loop runs does nothing, so at most one ping is pending.
    if (watchingForAnswer_ || !QDBusConnection::sessionBus().isConnected()) {
        return;
    }
    watchingForAnswer_ = true;
    // Reset for each round, so a failure from an earlier round does not force a report.
    missedAnswer_ = false;
    ping();
}

void SecretServiceWatcher::ping()
{
    QDBusMessage message = QDBusMessage::createMethodCall(service_, kServicePath, QStringLiteral("org.freedesktop.DBus.Peer"),
                                                          QStringLiteral("Ping"));
    // The ping does not ask the bus to start the service, so a stopped daemon stays stopped.
    message.setAutoStartService(false);
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message, kPingTimeoutMs), this);
    // The timer is shared with the handler and measures this ping alone, not the whole round.
    auto sent = std::make_shared<QElapsedTimer>();
    sent->start();
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, sent](QDBusPendingCallWatcher *finished) {
        // deleteLater, because the watcher is still emitting finished.
        finished->deleteLater();
        const QDBusError error = finished->error();
        if (finished->isError() && isNoAnswer(error)) {
            missedAnswer_ = true;
            // Nobody there: ask again after a pause. No answer in time: ask again at once.
            const bool atOnce = error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout ||
                                error.type() == QDBusError::TimedOut;
            // Example: a NoReply after 25 s is retried at once; a ServiceUnknown is retried after
            // 500 ms.
            QTimer::singleShot(atOnce ? 0 : kPingPauseMs, this, &SecretServiceWatcher::ping);
            return;
        }
        watchingForAnswer_ = false;
        // Example with the default 1000 ms: a first ping answered in 300 ms reports nothing. One
        // answered in 1500 ms, or any answer after a failed ping, reports a change.
        if (missedAnswer_ || sent->elapsed() > slowAnswerMs_) {
            emit keyringMayHaveChanged();
        }
    });
}

void SecretServiceWatcher::onSecretServiceSignal()
{
    emit keyringMayHaveChanged();
}

} // namespace quillby
