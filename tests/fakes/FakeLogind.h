#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QStringList>

#include <vector>

namespace quillby::test {

// A stand-in for logind on the private system bus (see FakePackageKit.h): owns
// `org.freedesktop.login1` from construction to destruction, answers Inhibit with a real file
// descriptor (the write end of a pipe, whose read end it keeps to see when the caller lets go)
// and the Manager's InhibitDelayMaxUSec property.
class FakeLogind final : public QDBusVirtualObject {
public:
    FakeLogind();
    ~FakeLogind() override;

    qulonglong inhibitDelayMaxUSec = 5'000'000;
    // Each Inhibit call's four arguments, joined by "|".
    QStringList inhibits;
    // Whether the caller still holds the lock of the n-th Inhibit.
    bool isHeld(std::size_t index) const;

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;
    QString introspect(const QString &path) const override;

private:
    QDBusConnection bus_;
    std::vector<int> readEnds_;
};

} // namespace quillby::test
