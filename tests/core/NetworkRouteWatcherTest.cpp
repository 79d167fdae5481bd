#include "core/NetworkReachabilityMonitoring.h"
#include "core/NetworkRouteWatcher.h"

#include "fakes/NetworkNamespace.h"
#include "fakes/WaitUntil.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillby {
namespace {

using test::NetworkNamespace;

// The kernel's side of a route watcher's socket: reads its listing requests and answers them
// (and sends change messages) as rtnetlink does, several messages to a datagram.
class FakeRouteKernel {
public:
    FakeRouteKernel()
    {
        int pair[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
        watcherEnd = pair[0];
        kernelEnd_ = pair[1];
    }
    ~FakeRouteKernel() { ::close(kernelEnd_); }

    struct Route {
        unsigned char dstLength = 0;
        unsigned char type = RTN_UNICAST;
        unsigned table = RT_TABLE_MAIN;
        unsigned flags = 0;
        unsigned char family = AF_INET;
    };

    // The sequence number of the next listing request, once one has come.
    bool nextRequest(unsigned &sequence)
    {
        std::vector<char> buffer(4096);
        if (!test::waitUntil([&] { return ::recv(kernelEnd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_PEEK) > 0; })) {
            return false;
        }
        const ssize_t received = ::recv(kernelEnd_, buffer.data(), buffer.size(), 0);
        const auto *header = reinterpret_cast<const nlmsghdr *>(buffer.data());
        if (received < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(rtmsg))) || header->nlmsg_type != RTM_GETROUTE ||
            (header->nlmsg_flags & NLM_F_DUMP) != NLM_F_DUMP) {
            return false;
        }
        sequence = header->nlmsg_seq;
        return true;
    }
    bool hasRequest() const
    {
        char byte = 0;
        return ::recv(kernelEnd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
    }
    void answer(unsigned sequence, const std::vector<Route> &routes)
    {
        std::vector<char> datagram;
        for (const Route &route : routes) {
            append(datagram, RTM_NEWROUTE, NLM_F_MULTI, sequence, &route);
        }
        append(datagram, NLMSG_DONE, NLM_F_MULTI, sequence, nullptr);
        ASSERT_EQ(::send(kernelEnd_, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
    }
    void change(std::uint16_t type)
    {
        std::vector<char> datagram;
        append(datagram, type, 0, 0, nullptr);
        ASSERT_EQ(::send(kernelEnd_, datagram.data(), datagram.size(), 0), static_cast<ssize_t>(datagram.size()));
    }

    int watcherEnd = -1;

private:
    static void append(std::vector<char> &datagram, std::uint16_t type, std::uint16_t flags, unsigned sequence, const Route *route)
    {
        const std::size_t attributes = route ? RTA_SPACE(sizeof(std::uint32_t)) : 0;
        const std::size_t length = NLMSG_LENGTH(sizeof(rtmsg) + attributes);
        std::vector<char> message(NLMSG_ALIGN(length), 0);
        auto *header = reinterpret_cast<nlmsghdr *>(message.data());
        header->nlmsg_len = static_cast<std::uint32_t>(length);
        header->nlmsg_type = type;
        header->nlmsg_flags = flags;
        header->nlmsg_seq = sequence;
        if (route) {
            auto *body = static_cast<rtmsg *>(NLMSG_DATA(header));
            body->rtm_family = route->family;
            body->rtm_dst_len = route->dstLength;
            body->rtm_type = route->type;
            body->rtm_table = route->table < 256 ? static_cast<unsigned char>(route->table) : RT_TABLE_UNSPEC;
            body->rtm_flags = route->flags;
            auto *table = RTM_RTA(body);
            table->rta_type = RTA_TABLE;
            table->rta_len = RTA_LENGTH(sizeof(std::uint32_t));
            const std::uint32_t id = route->table;
            std::memcpy(RTA_DATA(table), &id, sizeof id);
        }
        datagram.insert(datagram.end(), message.begin(), message.end());
    }

    int kernelEnd_ = -1;
};

// Every link, address or route message leads to a complete listing of the routes; only a usable
// default route counts, and the monitor follows the answer on top of its source's state.
TEST(NetworkRouteWatcherTest, FollowsUsableDefaultRoutesThroughListings)
{
    FakeRouteKernel kernel;
    NetworkRouteWatcher watcher(kernel.watcherEnd);
    ASSERT_TRUE(watcher.isAvailable());
    NetworkMonitor monitor(NetworkMonitor::Source::manual, &watcher);
    monitor.updateReachability(true);   // what the glib backend says, whatever the links do
    QSignalSpy changes(&monitor, &NetworkMonitor::reachabilityChanged);
    using Route = FakeRouteKernel::Route;

    unsigned sequence = 0;
    ASSERT_TRUE(kernel.nextRequest(sequence));
    EXPECT_FALSE(watcher.hasUsableRoute());
    kernel.answer(sequence, {Route{24}, Route{}});
    ASSERT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute() == true; }));
    EXPECT_TRUE(monitor.isReachable());

    // The link goes down: no default route is usable any more.
    const struct {
        const char *name;
        Route route;
    } unusable[] = {
        {"link down", Route{0, RTN_UNICAST, RT_TABLE_MAIN, RTNH_F_LINKDOWN}},
        {"unreachable", Route{0, RTN_UNREACHABLE}},
        {"local table", Route{0, RTN_UNICAST, RT_TABLE_LOCAL}},
        {"not a default route", Route{8, RTN_UNICAST, RT_TABLE_MAIN, 0, AF_INET6}},
    };
    kernel.change(RTM_NEWLINK);
    ASSERT_TRUE(kernel.nextRequest(sequence));
    std::vector<Route> routes;
    for (const auto &c : unusable) {
        routes.push_back(c.route);
    }
    kernel.answer(sequence, routes);
    ASSERT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute() == false; }));
    EXPECT_FALSE(monitor.isReachable());
    ASSERT_EQ(changes.size(), 1);
    EXPECT_FALSE(changes.at(0).at(0).toBool());

    // A change during a listing asks for one more listing after it; the route is back in a table
    // of its own (ids above 255 come as an attribute).
    kernel.change(RTM_NEWADDR);
    ASSERT_TRUE(kernel.nextRequest(sequence));
    kernel.change(RTM_NEWROUTE);
    kernel.answer(sequence, {});
    unsigned again = 0;
    ASSERT_TRUE(kernel.nextRequest(again));
    EXPECT_NE(again, sequence);
    kernel.answer(again, {Route{0, RTN_UNICAST, 1000, 0, AF_INET6}});
    ASSERT_TRUE(test::waitUntil([&] { return monitor.isReachable(); }));
    ASSERT_EQ(changes.size(), 2);
    EXPECT_TRUE(changes.at(1).at(0).toBool());   // the poller refreshes on this
    test::processQueuedEvents();
    EXPECT_FALSE(kernel.hasRequest());
}

// A watcher whose every socket is one end of a fake kernel of its own, with reads that fail as
// an overflowed socket does when the test says so.
class RenewableRouteSockets {
public:
    NetworkRouteWatcher::Receive receive()
    {
        return [this](int socket, void *buffer, std::size_t size) -> ssize_t {
            if (overflowed_) {
                overflowed_ = false;
                errno = ENOBUFS;
                return -1;
            }
            return ::recv(socket, buffer, size, MSG_DONTWAIT);
        };
    }
    std::function<int()> open()
    {
        return [this] {
            kernels_.push_back(std::make_unique<FakeRouteKernel>());
            return kernels_.back()->watcherEnd;
        };
    }
    // Messages were lost: the next read fails with ENOBUFS (a change message makes it read).
    void overflow()
    {
        overflowed_ = true;
        kernels_.back()->change(RTM_NEWROUTE);
    }
    FakeRouteKernel &kernel(std::size_t index) { return *kernels_.at(index); }
    std::size_t opened() const { return kernels_.size(); }

private:
    std::vector<std::unique_ptr<FakeRouteKernel>> kernels_;
    bool overflowed_ = false;
};

// An overflow loses messages, perhaps the end of a listing: the watcher leaves that socket at once
// (a listing asked on it might be refused while the kernel still sends the old one, and the
// refusal lost as well) and lists anew on a new socket, whose answer counts.
TEST(NetworkRouteWatcherTest, AnOverflowStartsOverOnANewSocket)
{
    RenewableRouteSockets sockets;
    NetworkRouteWatcher watcher(sockets.open(), sockets.receive());
    using Route = FakeRouteKernel::Route;
    unsigned sequence = 0;
    ASSERT_TRUE(sockets.kernel(0).nextRequest(sequence));
    sockets.kernel(0).answer(sequence, {Route{}});
    ASSERT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute() == true; }));

    // A listing runs when the socket overflows; its end never comes.
    sockets.kernel(0).change(RTM_DELROUTE);
    ASSERT_TRUE(sockets.kernel(0).nextRequest(sequence));
    sockets.overflow();
    ASSERT_TRUE(test::waitUntil([&] { return sockets.opened() == 2 || sockets.kernel(0).hasRequest(); }));
    EXPECT_FALSE(sockets.kernel(0).hasRequest());
    ASSERT_EQ(sockets.opened(), 2u) << "asked again on the socket that lost messages";

    ASSERT_TRUE(sockets.kernel(1).nextRequest(sequence));
    sockets.kernel(1).answer(sequence, {Route{0, RTN_UNREACHABLE}});
    EXPECT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute() == false; }));
}

// A listing whose end never comes (lost without an overflow being told) is given up after the
// bound: the watcher starts over on a new socket instead of waiting for ever.
TEST(NetworkRouteWatcherTest, AListingThatNeverEndsIsGivenUpOnANewSocket)
{
    RenewableRouteSockets sockets;
    NetworkRouteWatcher watcher(sockets.open(), sockets.receive());
    unsigned sequence = 0;
    ASSERT_TRUE(sockets.kernel(0).nextRequest(sequence));
    ASSERT_TRUE(test::waitUntil([&] { return sockets.opened() == 2; }, 2 * NetworkRouteWatcher::kListingTimeout));
    EXPECT_FALSE(watcher.hasUsableRoute());
    ASSERT_TRUE(sockets.kernel(1).nextRequest(sequence));
    sockets.kernel(1).answer(sequence, {FakeRouteKernel::Route{}});
    EXPECT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute() == true; }));
    EXPECT_FALSE(sockets.kernel(0).hasRequest());
}

// The real kernel, in a network namespace of the test's own: a link taken down and brought back
// with its default route is seen both ways by the system monitor, whatever Qt's backend reports.
TEST(NetworkRouteWatcherTest, SeesALinkGoDownAndComeBackInANetworkNamespace)
{
    const int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original, 0);
    if (::unshare(CLONE_NEWNET) != 0) {
        ::close(original);
        GTEST_SKIP() << "no network namespace can be made here: " << std::strerror(errno);
    }
    const auto ip = [](const QStringList &arguments) { return QProcess::execute(QStringLiteral("ip"), arguments) == 0; };
    const bool ready = ip({"link", "add", "quillbyA", "type", "veth", "peer", "name", "quillbyB"}) &&
                       ip({"addr", "add", "10.211.0.2/24", "dev", "quillbyA"}) && ip({"link", "set", "quillbyB", "up"}) &&
                       ip({"link", "set", "quillbyA", "up"}) && ip({"route", "add", "default", "via", "10.211.0.1"});
    {
        NetworkMonitor monitor(NetworkMonitor::Source::system);
        QSignalSpy changes(&monitor, &NetworkMonitor::reachabilityChanged);
        if (ready) {
            EXPECT_TRUE(test::waitUntil([&] { return monitor.isReachable(); }));
            ip({"link", "set", "quillbyA", "down"});
            EXPECT_TRUE(test::waitUntil([&] { return !monitor.isReachable(); }));
            ip({"link", "set", "quillbyA", "up"});
            ip({"route", "add", "default", "via", "10.211.0.1"});
            EXPECT_TRUE(test::waitUntil([&] { return monitor.isReachable(); }));
            ASSERT_GE(changes.size(), 2);
            EXPECT_TRUE(changes.last().at(0).toBool());
        }
    }
    ASSERT_EQ(::setns(original, CLONE_NEWNET), 0);
    ::close(original);
    ASSERT_TRUE(ready) << "the namespace's links could not be set up with ip(8)";
}

// Started before the network is up (no default route yet), with a backend that reports
// "disconnected" then and never again (Qt's glib backend): the routes the kernel reports decide,
// so the network coming up is seen at once.
TEST(NetworkRouteWatcherTest, NetworkThatComesUpAfterStartIsSeenWhateverTheBackendSaid)
{
    NetworkNamespace ns;
    if (!ns.failure().empty()) {
        GTEST_SKIP() << ns.failure();
    }
    ASSERT_TRUE(NetworkNamespace::addLink());
    NetworkRouteWatcher watcher;
    ASSERT_TRUE(watcher.isAvailable());
    NetworkMonitor monitor(NetworkMonitor::Source::manual, &watcher);
    monitor.updateReachability(false);
    QSignalSpy changes(&monitor, &NetworkMonitor::reachabilityChanged);
    ASSERT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute().has_value(); }));
    EXPECT_FALSE(monitor.isReachable());

    ASSERT_TRUE(NetworkNamespace::addDefaultRoute());
    EXPECT_TRUE(test::waitUntil([&] { return monitor.isReachable(); }));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_TRUE(changes.at(0).at(0).toBool());

    // The backend's word no longer moves it either way; the routes do.
    monitor.updateReachability(false);
    EXPECT_TRUE(monitor.isReachable());
    ASSERT_TRUE(NetworkNamespace::removeDefaultRoute());
    EXPECT_TRUE(test::waitUntil([&] { return !monitor.isReachable(); }));
}

// A flood of route changes overflows the watcher's socket, also while a listing of the routes
// is running. Each time it must come back: later changes of the default route are still seen.
TEST(NetworkRouteWatcherTest, KeepsFollowingTheDefaultRouteAfterFloodsOverflowItsSocket)
{
    NetworkNamespace ns;
    if (!ns.failure().empty()) {
        GTEST_SKIP() << ns.failure();
    }
    ASSERT_TRUE(NetworkNamespace::addLink());
    ASSERT_TRUE(NetworkNamespace::addDefaultRoute());
    NetworkRouteWatcher watcher;
    ASSERT_TRUE(watcher.isAvailable());
    ASSERT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute() == true; }));

    // 20 000 routes added and removed again: 40 000 change messages, far more than the socket's
    // queue holds, sent while the watcher reads and lists.
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString batch = directory.filePath(QStringLiteral("flood"));
    {
        QFile file(batch);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (const char *verb : {"add", "del"}) {
            for (int i = 0; i < 20000; ++i) {
                file.write(QStringLiteral("route %1 10.%2.%3.0/24 via 10.211.0.1\n")
                               .arg(QLatin1String(verb))
                               .arg(100 + i / 256)
                               .arg(i % 256)
                               .toLatin1());
            }
        }
    }
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        QProcess flood;
        flood.start(QStringLiteral("ip"), {QStringLiteral("-batch"), batch});
        ASSERT_TRUE(flood.waitForStarted());
        ASSERT_TRUE(test::waitUntil([&] { return flood.state() == QProcess::NotRunning; }, 60'000));
        ASSERT_EQ(flood.exitCode(), 0);

        ASSERT_TRUE(NetworkNamespace::removeDefaultRoute());
        ASSERT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute() == false; })) << "frozen after the flood";
        ASSERT_TRUE(NetworkNamespace::addDefaultRoute());
        ASSERT_TRUE(test::waitUntil([&] { return watcher.hasUsableRoute() == true; })) << "frozen after the flood";
    }
}

} // namespace
} // namespace quillby
