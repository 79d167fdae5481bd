// The poller with the real reachability monitor and route watcher on the real kernel, in a
// network namespace of the test's own, and the real Dexcom Share client talking to a loopback
// fake service: how it behaves when the network comes up after start, and when the network
// has no default route at all yet reaches the service.

#include "PollingCoordinatorFixture.h"

#include "core/NetworkRouteWatcher.h"
#include "fakes/FakeDexcomServer.h"
#include "fakes/NetworkNamespace.h"
#include "fakes/WaitUntil.h"
#include "providers/DexcomAPI.h"

namespace quillby::test {
namespace {

class PollingNetworkNamespaceTest : public PollingCoordinatorTest {
protected:
    void SetUp() override
    {
        PollingCoordinatorTest::SetUp();
        ns = std::make_unique<NetworkNamespace>();
        if (!ns->failure().empty()) {
            GTEST_SKIP() << ns->failure();
        }
        // Everything that opens sockets comes after the namespace.
        server = std::make_unique<FakeDexcomServer>();
        server->setAccount("user@example.com", "secret", "5d9c8f3e-1b2a-4c6d-9e8f-0a1b2c3d4e5f");
        server->setReadings({FakeDexcomServer::record(120, "Flat", kStart - 60)});
        watcher = std::make_unique<NetworkRouteWatcher>();
        ASSERT_TRUE(watcher->isAvailable());
        // As Qt's glib backend does: "disconnected" at start, and never a change after.
        monitor = std::make_unique<NetworkMonitor>(NetworkMonitor::Source::manual, watcher.get());
        monitor->updateReachability(false);
        ASSERT_TRUE(waitUntil([&] { return watcher->hasUsableRoute().has_value(); }));

        const std::string origin = server->origin();
        clientFactory = [origin](const GlucoseAccountConfiguration &) -> std::shared_ptr<GlucoseAPIProtocol> {
            DexcomAPIOptions options;
            options.baseURLs = DexcomAPI::baseURLsAt(origin);
            return std::make_shared<DexcomAPI>("user@example.com", "secret", "us", options);
        };
        const GlucoseAccountConfiguration account = dexcomAccount("user@example.com");
        configure(account);
        makeCoordinatorWith(monitor.get());
        runOverNetwork(coordinator->start(clientFactory(account), std::nullopt, GlucoseProvider::dexcom));
    }

    void TearDown() override
    {
        coordinator.reset();
        VirtualTimeSleeper::drain();
        server.reset();
        monitor.reset();
        watcher.reset();
        PollingCoordinatorTest::TearDown();
        ns.reset();
    }

    void makeCoordinatorWith(NetworkReachabilityMonitoring *networkMonitor)
    {
        StatusBarPollingCoordinator::Dependencies dependencies;
        dependencies.configurationManager = configuration.get();
        dependencies.statusBar = &presenter;
        dependencies.makeAPIClient = [this](const GlucoseAccountConfiguration &account) {
            factoryCalls.push_back(account);
            return clientFactory(account);
        };
        dependencies.networkMonitor = networkMonitor;
        dependencies.alertDelivery = alerts;
        dependencies.clock = clock;
        dependencies.sleeper = sleeper;
        dependencies.randomUnit = [] { return 0.0; };
        dependencies.defaults = defaults;
        coordinator = std::make_unique<StatusBarPollingCoordinator>(std::move(dependencies));
    }

    // Runs a task that waits for loopback HTTP and the monitor's own (real) time-outs as well
    // as for virtual-time sleeps.
    void runOverNetwork(QCoro::Task<void> task)
    {
        bool done = false;
        auto wrapper = [](QCoro::Task<void> inner, bool *finished) -> QCoro::Task<void> {
            co_await std::move(inner);
            *finished = true;
        };
        wrapper(std::move(task), &done);
        ASSERT_TRUE(waitUntil(
            [&] {
                VirtualTimeSleeper::drain();
                if (!done && sleeper->pendingCount() > 0) {
                    sleeper->runNext();
                }
                return done;
            },
            60'000))
            << "the task never finished";
        VirtualTimeSleeper::drain();
    }

    std::unique_ptr<NetworkNamespace> ns;
    std::unique_ptr<FakeDexcomServer> server;
    std::unique_ptr<NetworkRouteWatcher> watcher;
    std::unique_ptr<NetworkMonitor> monitor;
};

// Started before the network was up: a poll failed for want of it, and the backend never says
// the network came back. The route watcher does, and the poller refreshes at once instead of
// waiting for its back-off poll.
TEST_F(PollingNetworkNamespaceTest, NetworkComingUpAfterStartIsNoticedAtOnce)
{
    ASSERT_TRUE(NetworkNamespace::addLink());
    EXPECT_FALSE(monitor->isReachable());
    server->enqueueReply(FakeDexcomServer::kAuthenticatePath,
                         ScriptedReply::json(200, "5d9c8f3e-1b2a-4c6d-9e8f-0a1b2c3d4e5f").cutShortAfter(12));
    runOverNetwork(coordinator->requestRefresh());
    ASSERT_EQ(coordinator->pollingSchedule().lastOutcome, StatusBarPollOutcome::networkError());
    ASSERT_TRUE(presenter.nextRetryAt());
    const Date backOffPoll = *presenter.nextRetryAt();
    coordinator->startUpdateLoopIfNeeded();
    VirtualTimeSleeper::drain();

    const Date cameBackAt = now();
    ASSERT_TRUE(NetworkNamespace::addDefaultRoute());
    ASSERT_TRUE(waitUntil([&] { return monitor->isReachable(); })) << "the network coming up was not seen";
    // The refresh after the network settled (0.4 s), long before the back-off poll.
    ASSERT_TRUE(waitUntil(
        [&] {
            VirtualTimeSleeper::drain();
            if (!presenter.presentedReading && sleeper->pendingCount() > 0 && now() < cameBackAt + 0.5) {
                sleeper->runFor(0.5);
            }
            return presenter.presentedReading.has_value() && !coordinator->isRefreshing();
        },
        30'000));
    EXPECT_LT(now(), backOffPoll);
    EXPECT_EQ(presenter.presentedReading->mgdL, 120);
    EXPECT_EQ(error(), std::nullopt);
}

// No default route (a network that reaches the service through routes of its own): the
// monitor says offline, yet a wake still refreshes and a re-sign-in still signs in. Only a
// request that really fails would show the network error.
TEST_F(PollingNetworkNamespaceTest, WithoutADefaultRouteWakeAndReSignInStillReachTheService)
{
    EXPECT_FALSE(monitor->isReachable());
    runOverNetwork(coordinator->handleWake());
    EXPECT_EQ(server->requestCount(FakeDexcomServer::kReadingsPath), 1u);
    ASSERT_TRUE(presenter.presentedReading);
    EXPECT_EQ(presenter.presentedReading->mgdL, 120);
    EXPECT_EQ(error(), std::nullopt);

    // The service forgets the session: signed in again with a new client, and read.
    server->expireSessions();
    server->setReadings({FakeDexcomServer::record(64, "Flat", now() - 30)});
    clock->advance(300);
    runOverNetwork(coordinator->requestRefresh());
    EXPECT_EQ(factoryCalls.size(), 1u);
    EXPECT_EQ(server->requestCount(FakeDexcomServer::kAuthenticatePath), 2u);
    EXPECT_EQ(error(), std::nullopt);
    EXPECT_EQ(presenter.presentedReading->mgdL, 64);
    EXPECT_FALSE(monitor->isReachable());
}

} // namespace
} // namespace quillby::test
