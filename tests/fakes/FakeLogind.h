#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QStringList>

#include <vector>

namespace quillby::test {

// A stand-in for logind on the private system bus (see FakePackageKit.h): owns
// `org.freedesktop.login1` from construction to destruction, answers Inhibit with a real file
// descriptor (the write end of a pipe, whose read end it keeps to see when the caller lets go)
// and the Manager's InhibitDelayMaxUSec property. It keeps logind's rules for a sleep: once one
// has begun (beginSleep(), which sends PrepareForSleep(true)) a new sleep lock is refused with
// org.freedesktop.login1.OperationInProgress until it ends (endSleep()); the sleep goes ahead
// when every delay lock is let go or InhibitDelayMaxUSec has passed, whichever comes first.
class FakeLogind final : public QDBusVirtualObject {
public:
    FakeLogind();
    ~FakeLogind() override;

    qulonglong inhibitDelayMaxUSec = 5'000'000;
    // Each granted Inhibit call's four arguments, joined by "|".
    QStringList inhibits;
    // Inhibit calls refused because a sleep had begun.
    int refusedDuringSleep = 0;
    // Whether the caller still holds the lock of the n-th granted Inhibit.
    bool isHeld(std::size_t index) const;
    bool holdsAnyDelayLock() const;

    void beginSleep();
    void endSleep();
    bool isSleeping() const { return sleeping_; }
    // How the sleep that began went ahead, seen at the first call that finds it so.
    enum class Proceeded { notYet, locksReleased, delayMaxPassed };
    Proceeded proceeded();

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    QDBusConnection bus_;
    std::vector<int> readEnds_;
    bool sleeping_ = false;
    Proceeded proceeded_ = Proceeded::notYet;
    QElapsedTimer sleepingFor_;
};

} // namespace quillby::test
