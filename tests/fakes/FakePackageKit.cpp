/*
 * Starts a throwaway dbus-daemon to act as this process's system bus, and impersonates PackageKit
 * on it. PrivateBus lives in a function-local static, so the first caller of
 * privateSystemBusAddress forks the daemon and later callers share its address. FakePackageKit
 * registers the root path and every path below it, so the transaction paths it hands out reach the
 * same handleMessage. Each call is logged and answered at once; its transaction's signals follow
 * from the event loop, or are kept until release(). A ForeignSignalWatch on the same connection
 * notes transaction signals from any other sender.
 */
#include "FakePackageKit.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillby::test {

namespace {

const QString kService = QStringLiteral("org.freedesktop.PackageKit");
const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");

// The destructor body stops the daemon before the members go; folder, declared first, is destroyed
// last, which removes the socket's directory.
struct PrivateBus {
    QTemporaryDir folder;
    pid_t pid = -1;
    QString address;

    PrivateBus()
    {
        const QString config = folder.filePath(QStringLiteral("system.conf"));
        QFile file(config);
        // On any setup failure address stays empty and no variable is set.
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                       "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                       "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n")
                       .arg(folder.filePath(QStringLiteral("bus")))
                       .toUtf8());
        file.close();
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) {
            return;
        }
        const std::string configArgument = "--config-file=" + config.toStdString();
        pid = ::fork();
        // In the child, PR_SET_PDEATHSIG sends SIGTERM to the daemon if this process dies. stdout
        // becomes the pipe, so --print-address=1 writes into it. _exit(127) runs only if exec
        // fails, which closes the pipe, so the parent reads end of file and gets an empty address.
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::execlp("dbus-daemon", "dbus-daemon", configArgument.c_str(), "--nofork", "--print-address=1",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // The daemon prints its address once it listens: the bus is ready when the line arrives.
        std::string line;
        char c = 0;
        // Reads byte by byte up to the first newline; end of file or an error also ends the loop
        // with whatever was read.
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n') {
            line += c;
        }
        ::close(pipeFds[0]);
        address = QString::fromStdString(line);
        if (!address.isEmpty()) {
            qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
        }
    }

    ~PrivateBus()
    {
        // waitpid reaps the stopped daemon.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

} // namespace

// Records the transaction signals that any connection but the stand-in's own sends.
class ForeignSignalWatch final : public QObject {
    Q_OBJECT
public:
    ForeignSignalWatch(QString own, QStringList *seen) : own_(std::move(own)), seen_(seen) {}

public slots:
    void onSignal(const QDBusMessage &message)
    {
        if (message.service() != own_ && message.path().startsWith(kPath + QLatin1Char('/'))) {
            *seen_ << message.member() + QLatin1Char(' ') + message.path();
        }
    }

private:
    QString own_;
    QStringList *seen_;
};

QString privateSystemBusAddress()
{
    // Built once on the first call; its destructor stops the daemon at process exit.
    static PrivateBus bus;
    return bus.address;
}

FakePackageKit::FakePackageKit()
    : bus_(QDBusConnection::connectToBus(privateSystemBusAddress(), QStringLiteral("fake-packagekit")))
{
    // SubPath lets calls on /org/freedesktop/PackageKit/transactionN reach handleMessage too.
    bus_.registerVirtualObject(kPath, this, QDBusConnection::SubPath);
    bus_.registerService(kService);
    // baseService is this connection's unique name, the sender the watch ignores. The watch has no
    // parent, so the destructor deletes it.
    foreignWatch_ = new ForeignSignalWatch(bus_.baseService(), &foreignSignals);
    for (const char *member : {"Package", "ErrorCode", "Finished"}) {
        // Empty service and path match these signals from any sender on any object.
        bus_.connect(QString(), QString(), kTransactionInterface, QLatin1String(member), foreignWatch_,
                     SLOT(onSignal(QDBusMessage)));
    }
}

FakePackageKit::~FakePackageKit()
{
    delete foreignWatch_;
    bus_.unregisterService(kService);
    bus_.unregisterObject(kPath, QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-packagekit"));
}

QString FakePackageKit::introspect(const QString &path) const
{
    Q_UNUSED(path);
    return {};
}

std::vector<FakePackageKit::Transaction> FakePackageKit::updates(bool onlyDownload) const
{
    std::vector<Transaction> found;
    for (const Transaction &each : transactions) {
        // updates(true) returns the only-download transactions and updates(false) the installs.
        // Transactions whose method is not UpdatePackages never match.
        if (each.method == QLatin1String("UpdatePackages") && ((each.flags & kOnlyDownload) != 0) == onlyDownload) {
            found.push_back(each);
        }
    }
    return found;
}

bool FakePackageKit::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QString member = message.member();
    const QVariantList arguments = message.arguments();
    QDBusConnection bus = connection;
    QStringList words{member};
    for (const QVariant &argument : arguments) {
        // List arguments are joined with commas, so two package ids read "id1,id2" within the
        // call's line.
        words << (argument.canConvert<QStringList>() ? argument.toStringList().join(QLatin1Char(',')) : argument.toString());
    }
    calls << words.join(QLatin1Char(' '));
    // The call is already in calls; returning true without a reply leaves the caller waiting.
    if (silent || (silentOnCanAuthorize && member == QLatin1String("CanAuthorize"))) {
        unanswered << member;
        return true;
    }
    if (member == QLatin1String("CanAuthorize")) {
        authorizationsAsked << arguments.value(0).toString();
        bus.send(message.createReply(QVariant::fromValue(authorization)));
        return true;
    }
    if (member == QLatin1String("CreateTransaction")) {
        // The counter starts at 0, so the first path ends in transaction1, the next in
        // transaction2.
        const QString path = kPath + QStringLiteral("/transaction%1").arg(++transactions_);
        transactions.push_back(Transaction{path, {}, 0, {}, {}});
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
        return true;
    }
    // Every remaining method must target a transaction made here; calls on the root path not
    // handled above also get UnknownObject.
    auto transaction = std::find_if(transactions.begin(), transactions.end(),
                                    [&](const Transaction &each) { return each.path == message.path(); });
    if (transaction == transactions.end()) {
        bus.send(message.createErrorReply(QDBusError::UnknownObject, message.path()));
        return true;
    }
    // SetHints returns before method is set, so method names the transaction's last call other
    // than SetHints.
    if (member == QLatin1String("SetHints")) {
        transaction->hints = arguments.value(0).toStringList();
        bus.send(message.createReply());
        return true;
    }
    // Set even for an unknown member, which is refused below.
    transaction->method = member;
    QStringList packages;
    uint packageInfo = 11;   // PkInfoEnum: normal
    std::optional<QString> failure;
    if (member == QLatin1String("RefreshCache")) {
        if (!refreshFailure.isEmpty()) {
            failure = refreshFailure;
        }
    } else if (member == QLatin1String("GetUpdates")) {
        packages = offered;
    } else if (member == QLatin1String("Resolve")) {
        // Only the installed filter is asked for.
        packageInfo = 1;
        // Argument 1 holds the names. Only a request naming quillby, while a version is installed,
        // yields one Package signal, such as "quillby;1.4.2;amd64;installed".
        if (!installedVersion.isEmpty() && arguments.value(1).toStringList().contains(QStringLiteral("quillby"))) {
            packages << QStringLiteral("quillby;%1;amd64;installed").arg(installedVersion);
        }
    } else if (member == QLatin1String("UpdatePackages")) {
        transaction->flags = arguments.value(0).toULongLong();
        transaction->packageIds = arguments.value(1).toStringList();
        const bool onlyDownload = (transaction->flags & kOnlyDownload) != 0;
        // The hook runs synchronously, before the reply is sent and before the failure is chosen.
        if (!onlyDownload && whenInstalling) {
            whenInstalling();
        }
        // Download and install fail independently; the only-download bit picks which flag applies.
        if (onlyDownload ? failDownload : failInstall) {
            failure = failureDetails;
        } else if (!onlyDownload && !installsNothing && !transaction->packageIds.isEmpty()) {
            // The version is the second ';' field of the first id, so
            // "quillby;1.5.0;amd64;quillby-stable-main" gives "1.5.0". It changes now, before any
            // signal, even when the signals are held.
            installedVersion = transaction->packageIds.constFirst().section(QLatin1Char(';'), 1, 1);
        }
    } else {
        bus.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        return true;
    }
    // The empty reply goes out first and the signals follow on the same connection, so the caller
    // sees the reply before them.
    bus.send(message.createReply());
    // The transaction runs after the call returned, as PackageKit's does.
    const QString path = message.path();
    // Everything is captured by value, failureCode included. Changing the fake's settings
    // afterwards does not alter a transaction already answered.
    auto signal = [bus, path, packages, packageInfo, failure, code = failureCode]() mutable {
        for (const QString &id : packages) {
            QDBusMessage package = QDBusMessage::createSignal(path, kTransactionInterface, QStringLiteral("Package"));
            package << QVariant::fromValue(packageInfo) << id << QStringLiteral("an update");
            bus.send(package);
        }
        if (failure) {
            QDBusMessage error = QDBusMessage::createSignal(path, kTransactionInterface, QStringLiteral("ErrorCode"));
            error << QVariant::fromValue(code) << *failure;
            bus.send(error);
        }
        QDBusMessage finished = QDBusMessage::createSignal(path, kTransactionInterface, QStringLiteral("Finished"));
        // Finished carries the exit code (2 on failure, 1 on success) and a runtime of 10.
        finished << QVariant::fromValue(uint(failure ? 2 : 1)) << QVariant::fromValue(uint(10));
        bus.send(finished);
    };
    // An only-download UpdatePackages is never held, even when UpdatePackages is listed. held_
    // keeps a single transaction, so a second held call replaces the first, whose signals are then
    // never sent.
    if (hold.contains(member) &&
        (member != QLatin1String("UpdatePackages") || (transaction->flags & kOnlyDownload) == 0)) {
        held_ = std::move(signal);
    } else {
        // Queued on this object, so the signals go out on a later turn of its thread's event loop.
        QMetaObject::invokeMethod(this, std::move(signal), Qt::QueuedConnection);
    }
    return true;
}

void FakePackageKit::release()
{
    // exchange empties held_ before the call, so holding() is false while the signals go out and a
    // second release() does nothing.
    if (auto signal = std::exchange(held_, {})) {
        signal();
    }
}

} // namespace quillby::test

#include "FakePackageKit.moc"
