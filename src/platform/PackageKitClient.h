#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillby {

// What PackageKit says of an action for this user ("CanAuthorize").
enum class PackageKitAuthorization { unknown, no, yes, interactive };

// How one transaction ended.
struct PackageKitResult {
    bool succeeded = false;
    QString failure;   // PackageKit's own words, or what went wrong on the way
    // PackageKit's PkErrorEnum from its ErrorCode signal (0 when it sent none), and the D-Bus
    // error name when a call itself was refused (polkit, the bus).
    uint errorCode = 0;
    QString errorName = {};
};

// One package PackageKit offers as an update: its id ("name;version;arch;data", where the apt
// backend's data names the repository: "<origin>-<suite>-<component>", lower case).
struct PackageKitPackage {
    QString id;
    uint info = 0;   // PkInfoEnum: 1 installed, 2 available, ...
    QString name() const { return id.section(QLatin1Char(';'), 0, 0); }
    QString version() const { return id.section(QLatin1Char(';'), 1, 1); }
    QString data() const { return id.section(QLatin1Char(';'), 3, 3); }
};

struct PackageKitUpdates {
    PackageKitResult result;
    // Why the refresh of the package lists failed (the lists of before were used), when it did.
    std::optional<PackageKitResult> refreshFailure;
    std::vector<PackageKitPackage> packages;
};

// What PackageKit says is installed of a package.
struct PackageKitInstalled {
    PackageKitResult result;
    QString version;   // empty when the package is not installed
};

// How long a transaction may take, and how long each of its calls may wait for an answer.
struct PackageKitLimits {
    // The person asked for it: polkit may ask for a password, and each call may wait that long.
    bool interactive = false;
    std::chrono::milliseconds transaction{std::chrono::minutes(30)};
    // Each call of a transaction that shows no prompt (non-interactive ones).
    std::chrono::milliseconds call{std::chrono::seconds(30)};
};

// A client of PackageKit (`org.freedesktop.PackageKit`) on the system bus: whether it is there,
// whether an action would need a password, the updates the system's repositories offer, and
// updating packages from them. Nothing is ever installed from a file: apt fetches each package
// from its repository and checks it against the repository's signed index first. Every call is
// an asynchronous D-Bus call awaited on the main loop. A transaction's signals are taken only
// from the connection that answered CreateTransaction (PackageKit's unique bus name): anyone on
// the system bus may send signals on a transaction's path. Main thread only.
class PackageKitClient final : public QObject {
    Q_OBJECT
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.PackageKit");
    // The polkit action of UpdatePackages for packages from a trusted repository.
    static inline const QString kSystemUpdateAction = QStringLiteral("org.freedesktop.packagekit.system-update");

    // PkTransactionFlagEnum bits.
    static constexpr qulonglong kOnlyTrusted = 1u << 1;
    static constexpr qulonglong kOnlyDownload = 1u << 3;

    explicit PackageKitClient(QDBusConnection bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    // True when PackageKit runs or can be started on the bus.
    QCoro::Task<bool> isAvailable();
    // `unknown` too when PackageKit gives no answer within `timeout`.
    QCoro::Task<PackageKitAuthorization> canAuthorize(QString actionId,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Refreshes the package lists (RefreshCache, not forced; a failure there is kept in
    // `refreshFailure` and the lists of before are used), then asks for the updates of the
    // installed packages (GetUpdates) and returns those of `packageName` alone.
    QCoro::Task<PackageKitUpdates> findUpdates(QString packageName, PackageKitLimits limits, std::stop_token stop);
    // UpdatePackages for `packageIds` with `flags` (kOnlyTrusted, kOnlyDownload). Ends when
    // PackageKit reports the transaction finished, PackageKit leaves the bus, the limit passes
    // or stop is requested.
    QCoro::Task<PackageKitResult> updatePackages(QStringList packageIds, qulonglong flags, PackageKitLimits limits,
                                                 std::stop_token stop);
    // The version of `packageName` that is installed, as PackageKit reports it (Resolve with the
    // installed filter).
    QCoro::Task<PackageKitInstalled> installedVersion(QString packageName, PackageKitLimits limits,
                                                      std::stop_token stop);

    // How long a call that may show a password prompt may take.
    static constexpr int kPromptCallTimeoutMs = 5 * 60 * 1000;

private:
    struct Outcome {
        PackageKitResult result;
        std::vector<PackageKitPackage> packages;
    };
    QCoro::Task<Outcome> runTransaction(QString method, QVariantList arguments, PackageKitLimits limits,
                                        std::stop_token stop);

    QDBusConnection bus_;
};

} // namespace quillby
