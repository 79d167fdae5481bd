#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace quillby::test {

// A network namespace of the test's own for the calling thread, with the real kernel's links,
// addresses and routes: only the loopback link exists (brought up here), and there is no route
// out until the test adds one with ip(8). Threads started later (servers, Qt's network thread)
// inherit it, so make everything that opens sockets after this. The thread returns to its
// former namespace when this goes.
class NetworkNamespace {
public:
    NetworkNamespace()
    {
        original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (original_ < 0) {
            failure_ = std::string("cannot open the current namespace: ") + std::strerror(errno);
            return;
        }
        if (::unshare(CLONE_NEWNET) != 0) {
            failure_ = std::string("no network namespace can be made here: ") + std::strerror(errno);
            ::close(original_);
            original_ = -1;
            return;
        }
        entered_ = true;
        if (!ip({"link", "set", "lo", "up"})) {
            failure_ = "the loopback link could not be brought up with ip(8)";
        }
    }
    ~NetworkNamespace()
    {
        if (entered_) {
            ::setns(original_, CLONE_NEWNET);
        }
        if (original_ >= 0) {
            ::close(original_);
        }
    }
    NetworkNamespace(const NetworkNamespace &) = delete;
    NetworkNamespace &operator=(const NetworkNamespace &) = delete;

    // Empty when the namespace is ready; else why not (the test should skip).
    const std::string &failure() const { return failure_; }

    // Runs ip(8) with `arguments` and waits for it; true when it succeeded.
    static bool ip(const QStringList &arguments) { return QProcess::execute(QStringLiteral("ip"), arguments) == 0; }

    // A veth pair whose first end has 10.211.0.2/24 and is up: a link with a gateway on it
    // (10.211.0.1), but no default route yet.
    static bool addLink()
    {
        return ip({"link", "add", "quillbyA", "type", "veth", "peer", "name", "quillbyB"}) &&
               ip({"addr", "add", "10.211.0.2/24", "dev", "quillbyA"}) && ip({"link", "set", "quillbyB", "up"}) &&
               ip({"link", "set", "quillbyA", "up"});
    }
    static bool addDefaultRoute() { return ip({"route", "replace", "default", "via", "10.211.0.1"}); }
    static bool removeDefaultRoute() { return ip({"route", "del", "default"}); }

private:
    int original_ = -1;
    bool entered_ = false;
    std::string failure_;
};

} // namespace quillby::test
