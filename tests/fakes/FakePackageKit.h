#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace quillby::test {

// A private system bus for this test process: a dbus-daemon started on first use with its own
// configuration (any name may be owned, any call made) and DBUS_SYSTEM_BUS_ADDRESS pointing at
// it. libdbus reads that variable once, when the process first opens any bus, so a test that
// runs after another one used the session bus must connect by this address, not by bus type.
// The daemon ends with the process.
QString privateSystemBusAddress();

// A stand-in for PackageKit on the private system bus: owns `org.freedesktop.PackageKit` from
// construction (the name is owned when the constructor returns) to destruction, answers
// CanAuthorize with `authorization`, creates transactions, offers `offered` as updates
// (GetUpdates, through Package signals), reports `installedVersion` of quillby (Resolve with the
// installed filter; a successful install changes it), and ends each transaction with the scripted
// outcome through the transaction's ErrorCode and Finished signals, after the call returned.
// It also records the transaction signals that other connections send (`foreignSignals`).
class FakePackageKit final : public QDBusVirtualObject {
public:
    static constexpr qulonglong kOnlyTrusted = 1u << 1;
    static constexpr qulonglong kOnlyDownload = 1u << 3;

    FakePackageKit();
    ~FakePackageKit() override;

    // PkAuthorizeEnum: 1 yes, 2 no, 3 interactive.
    uint authorization = 1;
    // Answers no call at all, as a PackageKit that hangs (the caller's own time-out ends its wait).
    bool silent = false;
    // Answers every call but CanAuthorize.
    bool silentOnCanAuthorize = false;
    // The ids GetUpdates offers.
    QStringList offered{QStringLiteral("quillby;1.5.0;amd64;quillby-stable-main")};
    // RefreshCache fails with these words (empty: it succeeds).
    QString refreshFailure;
    // UpdatePackages with only-download fails / without it fails, with `failureDetails`.
    bool failDownload = false;
    bool failInstall = false;
    QString failureDetails = QStringLiteral("The package could not be installed");
    uint failureCode = 16;   // PkErrorEnum transaction-error
    // What Resolve reports installed of quillby (empty: not installed).
    QString installedVersion = QStringLiteral("1.4.2");
    // An install reports success but changes nothing.
    bool installsNothing = false;
    // The calls whose transactions, once answered, wait for release() before their signals (an
    // UpdatePackages only when it installs).
    QStringList hold;
    bool holding() const { return static_cast<bool>(held_); }
    void release();
    // "<member> <path>" of each transaction signal another connection sent.
    QStringList foreignSignals;

    struct Transaction {
        QString path;
        QString method;          // RefreshCache, GetUpdates, UpdatePackages, or any other call made on it
        qulonglong flags = 0;    // UpdatePackages
        QStringList packageIds;  // UpdatePackages
        QStringList hints;
    };
    std::vector<Transaction> transactions;
    // The UpdatePackages transactions, with only-download or without.
    std::vector<Transaction> updates(bool onlyDownload) const;
    // Called when an UpdatePackages without only-download arrives.
    std::function<void()> whenInstalling;
    QStringList authorizationsAsked;
    QStringList unanswered;   // the calls that came while silent
    // Every call's member and arguments, as text.
    QStringList calls;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    QDBusConnection bus_;
    int transactions_ = 0;
    std::function<void()> held_;
    QObject *foreignWatch_ = nullptr;
};

} // namespace quillby::test
