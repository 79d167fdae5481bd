// The first calendar a program makes of a time zone: reading the zone's offsets from the
// system's zone data. Each iteration runs in a fresh process (with its QCoreApplication, as in
// the program), since a zone is read once per process. Zones without daylight saving (UTC, Japan,
// India, China, Mexico since 2022) and with it (Berlin; Lord Howe, whose half-hour changes cost
// most to read).
//
//   BM_FirstCalendar: LocalCalendar(zone) and the day it is now.
//   BM_FirstCurrentCalendar: the computer's calendar (TZ names the zone), as start-up makes it.
//   BM_FirstCalendarFarAhead: the first calendar asked about a day in 2150, past the decades
//     that are read at once.

#include "../FreshProcess.h"
#include "insights/LocalCalendar.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace quillby;

const char *const kZones[] = {"Etc/UTC",       "Asia/Tokyo",         "Asia/Kolkata", "Asia/Shanghai",
                              "America/Mexico_City", "Europe/Berlin", "Australia/Lord_Howe"};

constexpr Date k2150 = 5'680'281'600.0;   // 2150-01-01 00:00 UTC

Date now()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bench::FirstTimeWork firstCalendar(bool current, bool farAhead)
{
    return [current, farAhead](const std::string &zone) -> std::function<void()> {
        static int argc = 1;
        static char name[] = "calendar_bench";
        static char *argv[] = {name, nullptr};
        if (current) {
            ::setenv("TZ", zone.c_str(), 1);
        }
        auto application = std::make_shared<QCoreApplication>(argc, argv);
        const Date asked = farAhead ? k2150 : now();
        return [application, zone, current, asked] {
            const LocalCalendar calendar = current ? LocalCalendar::current() : LocalCalendar(zone);
            const auto day = calendar.dayInterval(asked);
            if (!day || calendar.timeZoneIdentifier() != zone) {
                std::_Exit(2);
            }
        };
    };
}

void BM_FirstCalendar(benchmark::State &state)
{
    bench::measureFirstTime(state, "calendar", kZones[state.range(0)]);
}
void BM_FirstCurrentCalendar(benchmark::State &state)
{
    bench::measureFirstTime(state, "current", kZones[state.range(0)]);
}
void BM_FirstCalendarFarAhead(benchmark::State &state)
{
    bench::measureFirstTime(state, "far", kZones[state.range(0)]);
}

void zones(benchmark::internal::Benchmark *benchmark)
{
    for (int i = 0; i < static_cast<int>(std::size(kZones)); ++i) {
        benchmark->Arg(i);
    }
    // One process per repetition: the figures are medians over 15 processes.
    benchmark->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(15);
    benchmark->ReportAggregatesOnly(true);
}

BENCHMARK(BM_FirstCalendar)->Apply(zones);
BENCHMARK(BM_FirstCurrentCalendar)->Apply(zones);
BENCHMARK(BM_FirstCalendarFarAhead)->Apply(zones);

} // namespace

int main(int argc, char **argv)
{
    bench::firstTimeWorks()["calendar"] = firstCalendar(false, false);
    bench::firstTimeWorks()["current"] = firstCalendar(true, false);
    bench::firstTimeWorks()["far"] = firstCalendar(false, true);
    if (const int status = bench::runFirstTimeChild(argc, argv); status >= 0) {
        return status;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
