// The production poller on the real clock and sleeper, signed in to a Dexcom Share service at
// the origin given, until it is killed. Run under libfaketime by the clock-step test, which
// moves the wall clock while the monotonic clock stays real. libfaketime's steps make no
// kernel notice (the kernel's clock never moves), so the wall clock is compared with the
// monotonic clock five times a second here in its place.
// With --report it writes what the tray would show, as lines on its standard output:
// "shown <mg/dL> <reading date> <judged at>", "alert <title>", "note <text>" ("note -": none).
// Usage: quillby_clock_step_probe <origin> [--report]

#include "FakeAlertDelivery.h"
#include "FakeKeychainItemStore.h"
#include "FakeNetworkMonitor.h"
#include "FakeStatusBarPresenter.h"
#include "TaskRunner.h"

#include "core/AppNotifications.h"
#include "core/Clock.h"
#include "core/ConfigurationManager.h"
#include "core/WallClockChangeMonitoring.h"
#include "core/async/Sleeper.h"
#include "polling/StatusBarPollingCoordinator.h"
#include "providers/DexcomAPI.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace quillby;

class ClockJumpWatch final : public WallClockChangeMonitoring {
public:
    explicit ClockJumpWatch(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), offset_(offset())
    {
        timer_.setInterval(200);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const double now = offset();
            const bool jumped = std::fabs(now - offset_) >= 1;
            offset_ = now;
            if (jumped) {
                for (const auto &[context, handler] : observers_) {
                    if (context) {
                        handler();
                    }
                }
            }
        });
        timer_.start();
    }
    void observeWallClockChanges(QObject *context, std::function<void()> handler) override
    {
        observers_.emplace_back(QPointer<QObject>(context), std::move(handler));
    }

private:
    double offset() const { return clock_->now() - clock_->monotonicNow(); }

    std::shared_ptr<Clock> clock_;
    double offset_;
    QTimer timer_;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> observers_;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillby_clock_step_probe <origin>\n");
        return 2;
    }
    const std::string origin = argv[1];
    QTemporaryDir folder;
    auto clock = std::make_shared<SystemClock>();
    auto sleeper = std::make_shared<EventLoopSleeper>();
    auto defaults = std::make_shared<QSettings>(folder.filePath(QStringLiteral("defaults.ini")), QSettings::IniFormat);
    AppNotifications notifications;
    ConfigurationManager configuration(std::make_shared<test::FakeKeychainItemStore>(), defaults,
                                       QLocale(QLocale::English, QLocale::UnitedStates), clock, sleeper, notifications);
    GlucoseAccountConfiguration account;
    account.provider = GlucoseProvider::dexcom;
    account.username = "user@example.com";
    account.password = "secret";
    account.region = "us";
    test::runTask(configuration.updateConfiguration([account](const std::optional<AppConfiguration> &current) {
        AppConfiguration next = current.value_or(AppConfiguration{});
        next.account = account;
        return next;
    }));

    test::FakeStatusBarPresenter presenter;
    test::FakeNetworkMonitor network(true);
    ClockJumpWatch clockJumps(clock);
    const auto makeClient = [origin](const GlucoseAccountConfiguration &) -> std::shared_ptr<GlucoseAPIProtocol> {
        DexcomAPIOptions options;
        options.baseURLs = DexcomAPI::baseURLsAt(origin);
        return std::make_shared<DexcomAPI>("user@example.com", "secret", "us", options);
    };
    StatusBarPollingCoordinator::Dependencies dependencies;
    dependencies.configurationManager = &configuration;
    dependencies.statusBar = &presenter;
    dependencies.makeAPIClient = makeClient;
    dependencies.networkMonitor = &network;
    const auto alerts = std::make_shared<test::FakeAlertDelivery>();
    dependencies.alertDelivery = alerts;
    dependencies.clock = clock;
    dependencies.sleeper = sleeper;
    dependencies.defaults = defaults;
    dependencies.wallClockChanges = &clockJumps;
    StatusBarPollingCoordinator poller(std::move(dependencies));
    test::runTask(poller.start(makeClient(account), std::nullopt, GlucoseProvider::dexcom));
    poller.startUpdateLoopIfNeeded();

    QTimer report;
    std::size_t presentedSeen = 0;
    std::size_t alertsSeen = 0;
    std::optional<std::string> noteSeen;
    QObject::connect(&report, &QTimer::timeout, [&] {
        if (presenter.presented.size() > presentedSeen) {
            presentedSeen = presenter.presented.size();
            std::printf("shown %.0f %.3f %.3f\n", presenter.presented.back().mgdL, presenter.presented.back().date,
                        presenter.presentedAt.back());
        }
        for (; alertsSeen < alerts->sent.size(); ++alertsSeen) {
            std::printf("alert %s\n", alerts->sent[alertsSeen].title.c_str());
        }
        if (presenter.clockNote() != noteSeen) {
            noteSeen = presenter.clockNote();
            std::printf("note %s\n", noteSeen ? noteSeen->c_str() : "-");
        }
        std::fflush(stdout);
    });
    if (argc > 2 && std::string(argv[2]) == "--report") {
        report.start(100);
    }
    return app.exec();
}
