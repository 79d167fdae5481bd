// Replies of hostile shapes through the provider clients, over loopback: what one poll costs in
// time, main-thread CPU (the CPU column: the benchmark runs on the main thread, which runs the
// event loop, while replies are parsed on a pool thread) and peak resident memory, beside a real
// day of readings.
//
// Dexcom readings request (the client holds a session, so one request per poll):
//   RealDay                 288 readings, about 35 KB
//   EmptyObjects4MiB        [{},{},...] of 4 MiB: abandoned as it arrives, past the 1 MiB bound
//   EmptyObjectsUnder1MiB   [{},{},...] just under 1 MiB: refused by its elements, never parsed
//   EmptyArraysAtTheBound   [[],[],...] just under the element bound: parsed, then refused
//   LongString              one string of just under 1 MiB: parsed, then refused
//   Brackets                a million '[': refused by its nesting
// LibreLinkUp connection list (signed in, one request per call), the same shapes inside the
// envelope {"status":0,"data":...}.

#include "FakeClock.h"
#include "FakeDexcomServer.h"
#include "FakeLibreLinkUpServer.h"
#include "ResidentMemory.h"
#include "TaskRunner.h"

#include "providers/DexcomAPI.h"
#include "providers/LibreLinkUpAPI.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>

namespace quillby {
namespace {

using test::FakeDexcomServer;
using test::FakeLibreLinkUpServer;
using test::ScriptedReply;
using test::runTask;

constexpr double kTenOClock = 1704189600.0;
constexpr double kLibreNow = 1800000000.0;

std::string repeated(const char *item, std::size_t count)
{
    std::string text;
    text.reserve(count * (std::char_traits<char>::length(item) + 1));
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += item;
    }
    return text;
}

// The body of each shape; `envelope` wraps it for LibreLinkUp.
std::string shape(int which)
{
    switch (which) {
    case 0: {
        std::string text = "[";
        for (int i = 0; i < 288; ++i) {
            text += (i == 0 ? "" : ",") +
                    FakeDexcomServer::record(100 + i % 120, "FortyFiveDown", kTenOClock - 300.0 * i).dump();
        }
        return text + "]";
    }
    case 1:
        return "[" + repeated("{}", 4 * 1024 * 1024 / 3) + "]";
    case 2:
        return "[" + repeated("{}", 1000 * 1024 / 3) + "]";
    case 3:
        return "[" + repeated("[]", 24'990) + "]";
    case 4:
        return "[\"" + std::string(1000 * 1024, 'a') + "\"]";
    default:
        return std::string(1'000'000, '[');
    }
}

const char *const kShapeNames[] = {"RealDay",    "EmptyObjects4MiB", "EmptyObjectsUnder1MiB", "EmptyArraysAtTheBound",
                                   "LongString", "Brackets"};

// Runs one poll per iteration; the reply is refused or read, either way the poll ends.
template <typename Call>
void pollEachIteration(benchmark::State &state, Call poll)
{
    bench::PeakResidentGrowth peak;
    peak.start();
    std::int64_t refused = 0;
    for (auto _ : state) {
        try {
            poll();
        } catch (const std::exception &) {
            ++refused;
        }
    }
    state.counters["peakMiB"] = peak.mebibytes();
    state.counters["refused"] = benchmark::Counter(static_cast<double>(refused), benchmark::Counter::kAvgIterations);
}

void BM_DexcomReadingsReply(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(kShapeNames[which]);
    FakeDexcomServer server;
    DexcomAPIOptions options;
    options.baseURLs = DexcomAPI::baseURLsAt(server.origin());
    auto api = std::make_shared<DexcomAPI>("user@example.com", "secret", "ous", options);
    runTask(api->authenticate());
    const ScriptedReply reply = ScriptedReply::text(200, shape(which), "application/json");
    pollEachIteration(state, [&] {
        server.enqueueReply(FakeDexcomServer::kReadingsPath, reply);
        runTask(api->fetchLatestReadings());
    });
}

void BM_LibreLinkUpConnectionsReply(benchmark::State &state)
{
    const int which = static_cast<int>(state.range(0));
    state.SetLabel(kShapeNames[which]);
    FakeLibreLinkUpServer server;
    server.setTicketExpires(kLibreNow + 365 * 86400.0);
    auto hosts = LibreLinkUpAPI::defaultHosts();
    hosts["eu"] = server.origin();
    LibreLinkUpAPIOptions options;
    options.clock = std::make_shared<test::FakeClock>(kLibreNow);
    options.hosts = hosts;
    auto api = std::make_shared<LibreLinkUpAPI>("user@example.com", "secret", "eu", std::nullopt, options);
    runTask(api->authenticate());
    const std::string body = shape(which);
    const ScriptedReply reply =
        ScriptedReply::text(200, "{\"status\":0,\"data\":" + (which == 0 ? std::string("[]") : body) + "}", "application/json");
    pollEachIteration(state, [&] {
        server.enqueueReply(FakeLibreLinkUpServer::kConnectionsPath, reply);
        runTask(api->fetchConnections());
    });
}

BENCHMARK(BM_DexcomReadingsReply)->DenseRange(0, 5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibreLinkUpConnectionsReply)->DenseRange(1, 5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quillby

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
