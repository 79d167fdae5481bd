// Start-up: the production composition root built over fakes (an in-memory keyring and history,
// Dexcom Share at a loopback server, one signed-in account, onboarding done, terms accepted), the
// first time in a fresh process, as at every launch. Only its construction is timed; the
// application object and the services it stands on are made before. The computer's time zone
// (TZ) is one without daylight saving (UTC, India) or one with it (Berlin).
//
// Run it inside scripts/with-session.sh (a throwaway keyring, bus and display).

#include "../FreshProcess.h"
#include "AppHarness.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace quillby;

const char *const kZones[] = {"Etc/UTC", "Asia/Kolkata", "Europe/Berlin"};

struct Launch {
    std::unique_ptr<QApplication> application;
    std::unique_ptr<test::AppHarness> harness;
    QuillbyEnvironment environment;

    ~Launch()
    {
        harness.reset();
        application.reset();
    }
};

std::function<void()> prepareLaunch(const std::string &zone)
{
    static int argc = 1;
    static char name[] = "startup_bench";
    static char *argv[] = {name, nullptr};
    ::setenv("TZ", zone.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto launch = std::make_shared<Launch>();
    launch->application = std::make_unique<QApplication>(argc, argv);
    launch->harness = std::make_unique<test::AppHarness>();
    launch->harness->storeAccount(test::AppHarness::dexcomAccount());
    launch->harness->setOnboardingCompleted(true);
    launch->harness->acceptTerms();
    launch->harness->buildServices();
    launch->environment = launch->harness->environment();
    return [launch] { launch->harness->app = std::make_unique<QuillbyApp>(std::move(launch->environment)); };
}

void BM_BuildCompositionRoot(benchmark::State &state)
{
    bench::measureFirstTime(state, "launch", kZones[state.range(0)]);
}

// One launch per repetition: the figures are medians over 15 launches.
BENCHMARK(BM_BuildCompositionRoot)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    bench::firstTimeWorks()["launch"] = prepareLaunch;
    if (const int status = bench::runFirstTimeChild(argc, argv); status >= 0) {
        return status;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
