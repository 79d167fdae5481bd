/*
 * Impersonates logind's Manager on the private system bus under the connection name "fake-logind",
 * and lets a test drive a sleep cycle. Each granted Inhibit hands out the write end of a fresh
 * pipe and keeps the read end, so isHeld can tell from the read end alone whether the caller has
 * closed its lock. beginSleep starts a timer and broadcasts PrepareForSleep(true). proceeded()
 * then checks the timer and the locks and keeps the first outcome it sees until the next
 * beginSleep resets it.
 */
#include "FakeLogind.h"
#include "FakePackageKit.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quillby::test {

namespace {
const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
} // namespace

// Connecting by address rather than by bus type also starts the private daemon on first use,
// through privateSystemBusAddress.
FakeLogind::FakeLogind() : bus_(QDBusConnection::connectToBus(privateSystemBusAddress(), QStringLiteral("fake-logind")))
{
    // SingleNode: only calls on exactly this path reach handleMessage.
    bus_.registerVirtualObject(kPath, this, QDBusConnection::SingleNode);
    bus_.registerService(kService);
}

FakeLogind::~FakeLogind()
{
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-logind"));
    // The read ends are owned here; the write ends went out to callers in Inhibit replies.
    for (const int fd : readEnds_) {
        ::close(fd);
    }
}

bool FakeLogind::isHeld(std::size_t index) const
{
    if (index >= readEnds_.size()) {
        return false;
    }
    // The read end reports end of file (readable, nothing written) once every write end is closed.
    pollfd entry{readEnds_[index], POLLIN, 0};
    // With a zero time-out the check returns at once. A result of 0 means nothing is readable, so
    // some write end is still open. A result of 1 (end of file) or an error counts as released.
    return ::poll(&entry, 1, 0) == 0;
}

bool FakeLogind::holdsAnyDelayLock() const
{
    for (std::size_t i = 0; i < readEnds_.size(); ++i) {
        if (isHeld(i)) {
            return true;
        }
    }
    return false;
}

void FakeLogind::beginSleep()
{
    sleeping_ = true;
    // Resetting the outcome makes each sleep judged afresh; endSleep leaves it as it was.
    proceeded_ = Proceeded::notYet;
    sleepingFor_.start();
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << true;
    bus_.send(signal);
}

void FakeLogind::endSleep()
{
    sleeping_ = false;
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"));
    signal << false;
    bus_.send(signal);
}

FakeLogind::Proceeded FakeLogind::proceeded()
{
    if (sleeping_ && proceeded_ == Proceeded::notYet) {
        // nsecsElapsed / 1000 gives microseconds, the unit of inhibitDelayMaxUSec, so with the
        // default 5'000'000 the delay counts as passed after 5 s. The time limit is tested first,
        // so it wins when the locks are also gone.
        if (sleepingFor_.nsecsElapsed() / 1000 >= static_cast<qint64>(inhibitDelayMaxUSec)) {
            proceeded_ = Proceeded::delayMaxPassed;
        } else if (!holdsAnyDelayLock()) {
            proceeded_ = Proceeded::locksReleased;
        }
    }
    return proceeded_;
}

QString FakeLogind::introspect(const QString &path) const
{
    Q_UNUSED(path);
    return {};
}

bool FakeLogind::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    QDBusConnection bus = connection;
    const QVariantList arguments = message.arguments();
    if (message.member() == QLatin1String("Inhibit")) {
        // logind refuses a lock on an operation that is already under way.
        if (sleeping_ && arguments.value(0).toString().split(QLatin1Char(':')).contains(QLatin1String("sleep"))) {
            ++refusedDuringSleep;
            bus.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.login1.OperationInProgress"),
                QStringLiteral("The operation inhibition has been requested for is already running")));
            return true;
        }
        QStringList parts;
        for (const QVariant &argument : arguments) {
            parts << argument.toString();
        }
        // The arguments are joined in order, for example what|who|why|mode.
        inhibits << parts.join(QLatin1Char('|'));
        int ends[2];
        // O_CLOEXEC keeps both ends out of any child process this test starts.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            bus.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("pipe")));
            return true;
        }
        // isHeld takes this read end's position among the kept read ends.
        readEnds_.push_back(ends[0]);
        bus.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);   // the reply carries its own copy
        return true;
    }
    if (message.member() == QLatin1String("Get") &&
        arguments.value(1).toString() == QLatin1String("InhibitDelayMaxUSec")) {
        // Properties.Get takes the interface and then the property name. The value goes back
        // wrapped in a variant, as the Properties interface returns it.
        bus.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(inhibitDelayMaxUSec)))));
        return true;
    }
    // Any other call, including Get of another property, gets an error reply. Returning true tells
    // Qt the message was handled, so it would otherwise go unanswered.
    bus.send(message.createErrorReply(QDBusError::UnknownMethod, message.member()));
    return true;
}

} // namespace quillby::test
