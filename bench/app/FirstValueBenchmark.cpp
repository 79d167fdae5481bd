// Start to first value: the program as it ships (the production composition root with its
// compiled-in update feed, package origin and every system service it asks) launched in a fresh
// process against a loopback Dexcom service, timed from the moment it is started (before exec)
// to the moment its status item presents the first reading ("first value"), with the moment the
// status item is first on screen beside it ("tray_icon_ms": the tray icon where a tray host runs,
// else the status window). One launch per repetition: the figures are medians over 15 launches.
// Pin it to one core to see what a launch costs when it has the CPU to itself:
//
//   scripts/with-session.sh taskset -c 3 build/bench/app/first_value_bench
//
// Everything the launch started (processes included) is ended before the next one begins.
#include "app/QuillbyApp.h"
#include "core/ConfigurationManager.h"
#include "menubar/StatusBarController.h"
#include "menubar/StatusBarViewModel.h"
#include "platform/MemoryAllocator.h"
#include "platform/ReducedMotionMonitor.h"
#include "platform/SleepWakeMonitor.h"
#include "providers/DexcomAPI.h"

#include "BenchAccount.h"
#include "FakeDexcomServer.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <QCoroTask>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace quillby;

constexpr int kLaunchLimitMs = 30000;

struct LaunchFigures {
    // steady_clock (CLOCK_MONOTONIC, the same in every process) times in nanoseconds.
    long long statusItemShown = 0;
    long long firstValue = 0;
};

long long monotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QuillbyEnvironment launchEnvironment(const std::string &origin)
{
    QuillbyEnvironment environment = QuillbyEnvironment::production();
    environment.makeAPIClient = [origin](const GlucoseAccountConfiguration &account) {
        DexcomAPIOptions options;
        options.baseURLs = DexcomAPI::baseURLsAt(origin);
        return std::make_shared<DexcomAPI>(account.username, account.password, account.region, options);
    };
    return environment;
}

void nameApplication()
{
    QApplication::setOrganizationName(QStringLiteral("Quillby"));
    QApplication::setApplicationName(QStringLiteral("Quillby"));
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(QStringLiteral("quillby"));
}

// Once, before the launches: the account in the keyring and settings, terms accepted,
// onboarding done (not timed).
int prepare(int argc, char **argv, const std::string &origin)
{
    QApplication app(argc, argv);
    nameApplication();
    QuillbyEnvironment environment = launchEnvironment(origin);
    ConfigurationManager &manager = *environment.configurationManager;
    QCoro::waitFor(manager.loadConfiguration());
    QCoro::waitFor(bench::storeBenchAccount(manager));
    return 0;
}

bool statusItemOnScreen(StatusBarViewModel &model)
{
    if (!model.hasController()) {
        return false;
    }
    if (auto *tray = dynamic_cast<StatusBarController *>(&model.controller())) {
        if (tray->trayIcon() && tray->trayIcon()->isVisible()) {
            return true;
        }
    }
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->isVisible()) {
            return true;
        }
    }
    return false;
}

// One launch, as main() does it, until the first value is on screen; the figures go to
// `channel`. The parent ends this process (and whatever it started) afterwards.
int launch(int argc, char **argv, const std::string &origin, int channel)
{
    quillby::tuneMemoryAllocator();
    QApplication app(argc, argv);
    nameApplication();
    SleepWakeMonitor sleepWake;
    ReducedMotionMonitor reducedMotion;
    QuillbyEnvironment environment = launchEnvironment(origin);
    environment.sleepWakeMonitor = &sleepWake;
    environment.reducedMotionMonitor = &reducedMotion;
    QuillbyApp quillby(std::move(environment));
    AppDelegate &delegate = quillby.appDelegate();
    QMetaObject::invokeMethod(&delegate, [&delegate] { delegate.finishLaunching(); }, Qt::QueuedConnection);

    LaunchFigures figures;
    StatusBarViewModel &model = quillby.statusBarViewModel();
    const auto send = [&] {
        const bool sent = ::write(channel, &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        std::fflush(nullptr);
        std::_Exit(sent ? 0 : 1);
    };
    const auto look = [&] {
        if (figures.statusItemShown == 0 && statusItemOnScreen(model)) {
            figures.statusItemShown = monotonicNow();
        }
        if (figures.firstValue == 0 && model.presentedReading()) {
            // Shown once the event loop has painted what the change asked for.
            QTimer::singleShot(0, &app, [&] {
                figures.firstValue = monotonicNow();
                if (figures.statusItemShown == 0) {
                    figures.statusItemShown = figures.firstValue;
                }
                send();
            });
        }
    };
    QObject::connect(&model, &StatusBarViewModel::stateChanged, &app, look);
    // The tray icon appears without a state change of its own: looked for at each turn until seen.
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        look();
        if (figures.statusItemShown != 0) {
            watch.stop();
        }
    });
    watch.start(1);
    QTimer::singleShot(kLaunchLimitMs, &app, [] { std::_Exit(2); });
    return app.exec();
}

struct Service {
    test::FakeDexcomServer server;
    Service()
    {
        server.setAccount("idle@example.com", "secret", "5d9c8f3e-1b2a-4c6d-9e8f-0a1b2c3d4e5f");
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        std::vector<nlohmann::json> records;
        for (int i = 0; i < 36; ++i) {   // three hours, newest first; the newest a minute old
            records.push_back(test::FakeDexcomServer::record(108 - (i % 5), "Flat", now - 60 - i * 300.0));
        }
        server.setReadings(std::move(records));
    }
};

Service &service()
{
    static Service instance;
    return instance;
}

// Starts this program again with `mode`; returns the child's process id (its own process group).
pid_t spawn(const char *mode, const std::string &origin, int channel)
{
    const std::string fd = std::to_string(channel);
    const pid_t child = ::fork();
    if (child == 0) {
        ::setpgid(0, 0);
        if (channel >= 0) {
            ::fcntl(channel, F_SETFD, 0);   // the write end stays open across exec
        }
        ::execl("/proc/self/exe", "quillby", mode, origin.c_str(), fd.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (child > 0) {
        ::setpgid(child, child);
    }
    return child;
}

// Ends the child and everything in its process group, and waits for it.
void end(pid_t child)
{
    ::kill(-child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

bool prepared()
{
    static const bool done = [] {
        const pid_t child = spawn("--prepare", service().server.origin(), -1);
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return done;
}

void BM_StartToFirstValue(benchmark::State &state)
{
    if (!prepared()) {
        state.SkipWithError("the account could not be prepared (run inside scripts/with-session.sh)");
        return;
    }
    double statusItemMs = 0;
    for (auto _ : state) {
        int channel[2];
        if (::pipe2(channel, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const long long started = monotonicNow();
        const pid_t child = spawn("--launch", service().server.origin(), channel[1]);
        ::close(channel[1]);
        LaunchFigures figures;
        pollfd waiting{channel[0], POLLIN, 0};
        const bool received = child > 0 && ::poll(&waiting, 1, kLaunchLimitMs + 5000) == 1 &&
                              ::read(channel[0], &figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        ::close(channel[0]);
        if (child > 0) {
            end(child);
        }
        if (!received || figures.firstValue == 0) {
            state.SkipWithError("the launch showed no value");
            return;
        }
        state.SetIterationTime(static_cast<double>(figures.firstValue - started) * 1e-9);
        statusItemMs += static_cast<double>(figures.statusItemShown - started) * 1e-6;
    }
    state.counters["tray_icon_ms"] = benchmark::Counter(statusItemMs, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_StartToFirstValue)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--prepare") == 0) {
        return prepare(1, argv, argv[2]);
    }
    if (argc == 4 && std::strcmp(argv[1], "--launch") == 0) {
        return launch(1, argv, argv[2], std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
