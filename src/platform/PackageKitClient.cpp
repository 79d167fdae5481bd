/*
 * Drives PackageKit over the system bus as coroutines. Refreshing and listing updates, updating
 * packages and resolving the installed version each go through runTransaction. It creates a
 * transaction and subscribes a PackageKitTransactionWatch to its signals. Then it sets hints,
 * calls the method and waits until the watch ends: through Finished, PackageKit leaving the bus, a
 * deadline or a stop request. The watch collects packages and the first error, which become the
 * Outcome. isAvailable and canAuthorize are single calls without a transaction.
 */
#include "platform/PackageKitClient.h"

#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace quillby {

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/PackageKit");
const QString kInterface = QStringLiteral("org.freedesktop.PackageKit");
const QString kTransactionInterface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
// Exit code 1 counts as success and 3 is reported for a stop; any other exit, or any error text,
// makes the result a failure.
constexpr uint kExitSuccess = 1;
constexpr uint kExitCancelled = 3;
// PkFilterEnum bits: "none" (every package) and "installed".
constexpr qulonglong kFilterNone = 1u << 1;
constexpr qulonglong kFilterInstalled = 1u << 2;
// PkInfoEnum "installed".
constexpr uint kInfoInstalled = 1;

// Prefers the readable error message and falls back to the error name, which also fills the last
// field in either case.
PackageKitResult callFailure(const QDBusMessage &reply)
{
    return PackageKitResult{false, reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage(), 0,
                            reply.errorName()};
}

} // namespace

// Receives one transaction's signals and ends its wait: Package (kept), Finished, ErrorCode
// (kept for the reason), PackageKit leaving the bus, the time-out or stop. A signal counts only
// when `packageKit` (the unique name that made the transaction) sent it.
class PackageKitTransactionWatch final : public QObject {
    Q_OBJECT
public:
    explicit PackageKitTransactionWatch(QString sender) : packageKit(std::move(sender)) {}
    // The unique bus name that Package, ErrorCode and Finished must come from to count.
    const QString packageKit;
    // Set once by finish; after it, Package and ErrorCode are ignored and later finish calls
    // change nothing.
    bool done = false;
    uint exit = 0;
    uint errorCode = 0;
    QString error;
    std::vector<PackageKitPackage> packages;

    // The first of Finished, the service vanishing, the deadline or a stop wins. A failure text
    // given here fills error only when ErrorCode left it empty, so PackageKit's own reason is
    // kept.
    void finish(uint exitCode, const QString &failure = {})
    {
        if (done) {
            return;
        }
        done = true;
        exit = exitCode;
        if (error.isEmpty()) {
            error = failure;
        }
        emit ended();
    }

public slots:
    void onPackage(uint info, const QString &id, const QString &summary, const QDBusMessage &message)
    {
        Q_UNUSED(summary);
        // Packages past 100000 are dropped, which bounds the list however many the sender reports.
        if (!done && message.service() == packageKit && packages.size() < 100000) {
            packages.push_back(PackageKitPackage{id, info});
        }
    }
    void onErrorCode(uint code, const QString &details, const QDBusMessage &message)
    {
        // Only the first ErrorCode is kept, with its details trimmed of surrounding whitespace.
        if (!done && message.service() == packageKit && error.isEmpty()) {
            errorCode = code;
            error = details.trimmed();
        }
    }
    void onFinished(uint exitCode, uint runtime, const QDBusMessage &message)
    {
        Q_UNUSED(runtime);
        // The exit code goes straight to finish; a Finished after a deadline or stop changes
        // nothing.
        if (message.service() == packageKit) {
            finish(exitCode);
        }
    }

signals:
    void ended();
};

PackageKitClient::PackageKitClient(QDBusConnection bus, QObject *parent) : QObject(parent), bus_(std::move(bus)) {}

QCoro::Task<bool> PackageKitClient::isAvailable()
{
    if (!bus_.isConnected()) {
        co_return false;
    }
    const QString busService = QStringLiteral("org.freedesktop.DBus");
    const QString busPath = QStringLiteral("/org/freedesktop/DBus");
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("NameHasOwner"));
    hasOwner << kService;
    // NameHasOwner asks the bus daemon whether PackageKit runs now. If it does not,
    // ListActivatableNames below tells whether the bus can start it on demand, which counts as
    // available too.
    const QDBusMessage owned = co_await bus_.asyncCall(hasOwner, 10000);
    if (owned.type() == QDBusMessage::ReplyMessage && !owned.arguments().isEmpty() &&
        owned.arguments().constFirst().toBool()) {
        co_return true;
    }
    const QDBusMessage activatable = co_await bus_.asyncCall(
        QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("ListActivatableNames")), 10000);
    co_return activatable.type() == QDBusMessage::ReplyMessage && !activatable.arguments().isEmpty() &&
        activatable.arguments().constFirst().toStringList().contains(kService);
}

QCoro::Task<PackageKitAuthorization> PackageKitClient::canAuthorize(QString actionId, std::chrono::milliseconds timeout)
{
    if (!bus_.isConnected()) {
        co_return PackageKitAuthorization::unknown;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CanAuthorize"));
    message << actionId;
    const QDBusMessage reply = co_await bus_.asyncCall(message, static_cast<int>(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        co_return PackageKitAuthorization::unknown;
    }
    // PkAuthorizeEnum: 0 unknown, 1 yes, 2 no, 3 interactive.
    switch (reply.arguments().constFirst().toUInt()) {
    case 1:
        co_return PackageKitAuthorization::yes;
    case 2:
        co_return PackageKitAuthorization::no;
    case 3:
        co_return PackageKitAuthorization::interactive;
    default:
        co_return PackageKitAuthorization::unknown;
    }
}

QCoro::Task<PackageKitUpdates> PackageKitClient::findUpdates(QString packageName, PackageKitLimits limits,
                                                             std::stop_token stop)
{
    // The client may be destroyed while a transaction is awaited; the QPointer then reads null and
    // the coroutine returns "cancelled" without touching members.
    QPointer<PackageKitClient> self(this);
    PackageKitUpdates updates;
    // Not forced: apt fetches only the lists that changed.
    const Outcome refreshed = co_await runTransaction(QStringLiteral("RefreshCache"), {QVariant(false)}, limits, stop);
    if (!self || stop.stop_requested()) {
        updates.result.failure = QStringLiteral("cancelled");
        co_return updates;
    }
    if (!refreshed.result.succeeded) {
        // A failed refresh is recorded but does not stop the search: GetUpdates still runs against
        // the lists already cached, and its result becomes the overall result.
        updates.refreshFailure = refreshed.result;
    }
    const Outcome listed = co_await runTransaction(
        QStringLiteral("GetUpdates"), {QVariant::fromValue(kFilterNone)}, limits, stop);
    if (!self || stop.stop_requested()) {
        updates.result.failure = QStringLiteral("cancelled");
        co_return updates;
    }
    updates.result = listed.result;
    // Only this program's own package: an update of another name is never ours to install.
    for (const PackageKitPackage &package : listed.packages) {
        // Every listed update whose name equals packageName is kept, so more than one may come
        // back.
        if (package.name() == packageName) {
            updates.packages.push_back(package);
        }
    }
    co_return updates;
}

QCoro::Task<PackageKitResult> PackageKitClient::updatePackages(QStringList packageIds, qulonglong flags,
                                                               PackageKitLimits limits, std::stop_token stop)
{
    // flags are passed as the transaction flags, ahead of the package ids.
    const Outcome outcome = co_await runTransaction(
        QStringLiteral("UpdatePackages"), {QVariant::fromValue(flags), QVariant(packageIds)}, limits, stop);
    co_return outcome.result;
}

QCoro::Task<PackageKitInstalled> PackageKitClient::installedVersion(QString packageName, PackageKitLimits limits,
                                                                    std::stop_token stop)
{
    const Outcome resolved = co_await runTransaction(
        QStringLiteral("Resolve"), {QVariant::fromValue(kFilterInstalled), QVariant(QStringList{packageName})}, limits,
        stop);
    PackageKitInstalled installed{resolved.result, {}};
    for (const PackageKitPackage &package : resolved.packages) {
        // Only packages reported as installed count; if several match, the last one's version
        // wins, and version stays empty when none do.
        if (package.info == kInfoInstalled && package.name() == packageName) {
            installed.version = package.version();
        }
    }
    co_return installed;
}

QCoro::Task<PackageKitClient::Outcome> PackageKitClient::runTransaction(QString method, QVariantList arguments,
                                                                        PackageKitLimits limits, std::stop_token stop)
{
    // self guards every later step against the client being destroyed during an await. In the
    // timeout below, an interactive call gets 30000 ms. Otherwise limits.call is clamped to
    // 1..30000 ms, so 45 s becomes 30000 ms and 0 becomes 1 ms.
    QPointer<PackageKitClient> self(this);
    // Calls that never show a password prompt: PackageKit answers them at once or not at all.
    const int callTimeoutMs =
        limits.interactive ? 30000 : static_cast<int>(std::clamp<qint64>(limits.call.count(), 1, 30000));
    if (!bus_.isConnected()) {
        co_return Outcome{{false, QStringLiteral("the system bus is not reachable")}, {}};
    }
    // A local copy of the connection, used by the calls and by the unsubscribe lambda without
    // going through this.
    QDBusConnection bus = bus_;
    const QDBusMessage created = co_await bus.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateTransaction")), callTimeoutMs);
    if (created.type() != QDBusMessage::ReplyMessage || created.arguments().isEmpty()) {
        co_return Outcome{callFailure(created), {}};
    }
    const QString transaction = created.arguments().constFirst().value<QDBusObjectPath>().path();
    // The reply's sender is the unique name of the PackageKit that made the transaction: its
    // signals are taken from that name alone, as each one names its sender. Any other process on
    // the bus may send signals on the same path. (Subscribed by path, not by that name: Qt would
    // look the name's owner up with a blocking call.)
    const QString packageKit = created.service();
    // A sender without the leading ':' is no unique name, and the watch could not match signals
    // against it.
    if (!self || transaction.isEmpty() || !packageKit.startsWith(QLatin1Char(':')) || stop.stop_requested()) {
        co_return Outcome{{false, QStringLiteral("no transaction was created")}, {}};
    }

    // The watch lives in the coroutine frame, so raw stays valid until unsubscribe has removed
    // every bus subscription to it.
    auto watch = std::make_unique<PackageKitTransactionWatch>(packageKit);
    PackageKitTransactionWatch *raw = watch.get();
    bus.connect(QString(), transaction, kTransactionInterface, QStringLiteral("Package"), raw,
                SLOT(onPackage(uint, QString, QString, QDBusMessage)));
    bus.connect(QString(), transaction, kTransactionInterface, QStringLiteral("ErrorCode"), raw,
                SLOT(onErrorCode(uint, QString, QDBusMessage)));
    bus.connect(QString(), transaction, kTransactionInterface, QStringLiteral("Finished"), raw,
                SLOT(onFinished(uint, uint, QDBusMessage)));
    // The watcher and the deadline live in the coroutine frame too; both end the wait with exit 0,
    // which reads as a failure with their own text.
    QDBusServiceWatcher vanished(kService, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&vanished, &QDBusServiceWatcher::serviceUnregistered, raw,
                     [raw] { raw->finish(0, QStringLiteral("PackageKit stopped before it was done")); });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, raw,
                     [raw] { raw->finish(0, QStringLiteral("PackageKit did not finish in time")); });
    // limits.transaction bounds the whole wait, while callTimeoutMs bounds each single call.
    deadline.start(limits.transaction);
    // A stop may be requested from another thread; the queued invocation runs finish on raw's
    // thread. onStop's destructor unregisters the callback when the coroutine returns.
    std::stop_callback onStop(stop, [raw] {
        QMetaObject::invokeMethod(raw, [raw] { raw->finish(kExitCancelled, QStringLiteral("cancelled")); },
                                  Qt::QueuedConnection);
    });
    // Run on both the error path and the normal path, so no subscription points at raw after it is
    // destroyed.
    auto unsubscribe = [bus, transaction, raw]() mutable {
        bus.disconnect(QString(), transaction, kTransactionInterface, QStringLiteral("Package"), raw,
                       SLOT(onPackage(uint, QString, QString, QDBusMessage)));
        bus.disconnect(QString(), transaction, kTransactionInterface, QStringLiteral("ErrorCode"), raw,
                       SLOT(onErrorCode(uint, QString, QDBusMessage)));
        bus.disconnect(QString(), transaction, kTransactionInterface, QStringLiteral("Finished"), raw,
                       SLOT(onFinished(uint, uint, QDBusMessage)));
    };

    QDBusMessage hints = QDBusMessage::createMethodCall(kService, transaction, kTransactionInterface,
                                                        QStringLiteral("SetHints"));
    hints << QStringList{limits.interactive ? QStringLiteral("interactive=true") : QStringLiteral("interactive=false")};
    co_await bus.asyncCall(hints, callTimeoutMs);   // a daemon without hints goes on all the same

    QDBusMessage call = QDBusMessage::createMethodCall(kService, transaction, kTransactionInterface, method);
    call.setArguments(arguments);
    // An interactive method may wait while a password prompt shows, so it gets
    // kPromptCallTimeoutMs instead of the short call limit.
    const QDBusMessage started = co_await bus.asyncCall(call, limits.interactive ? kPromptCallTimeoutMs : callTimeoutMs);
    if (started.type() != QDBusMessage::ReplyMessage) {
        unsubscribe();
        co_return Outcome{callFailure(started), {}};
    }
    // Finished may already have arrived before the method's reply; ended was then emitted already
    // and would not fire again.
    if (!raw->done) {
        co_await qCoro(raw, &PackageKitTransactionWatch::ended);
    }
    unsubscribe();
    Outcome outcome;
    outcome.packages = std::move(raw->packages);
    // Success needs exit 1 and no error text. An ErrorCode followed by Finished with exit 1 still
    // fails with that text and code. Exit 4 without text gives "PackageKit ended with code 4".
    if (raw->exit == kExitSuccess && raw->error.isEmpty()) {
        outcome.result = PackageKitResult{true, {}};
    } else {
        outcome.result = PackageKitResult{
            false, raw->error.isEmpty() ? QStringLiteral("PackageKit ended with code %1").arg(raw->exit) : raw->error,
            raw->errorCode};
    }
    co_return outcome;
}

} // namespace quillby

#include "PackageKitClient.moc"
