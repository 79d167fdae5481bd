// A local Dexcom Share service for measuring the running program: it knows one account and
// serves a reading every five minutes up to now, and prints its origin on the first line.
// Runs until it is killed. With --fast a new reading comes every 15 s, dated 300 s back, so
// the program polls about every 15 s and gets one new reading each time;
// the values swing through low and high once every few minutes, so alerts are raised too
// (a soak of the whole poll, alert and graph path). With --faults as well, one readings request
// a minute gets a fault, in turn: a server fault (500), 503, 429, a malformed reply, a reply cut
// short, an expired session, and a reply held back past the client's time-out.
#include "FakeDexcomServer.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::vector<nlohmann::json> readingsUpTo(double now)
{
    std::vector<nlohmann::json> records;
    for (int i = 0; i < 36; ++i) {   // three hours, newest first
        records.push_back(quillby::test::FakeDexcomServer::record(108 - (i % 5), "Flat", now - i * 300.0));
    }
    return records;
}

// Readings on a 15-second grid, the newest 300 to 315 s old, 36 of them newest first: each poll
// about 15 s later finds one new reading, and the older ones keep their dates as a real
// service's do. The values follow a slow wave from 50 to 290 mg/dL (one period every 6 minutes).
std::vector<nlohmann::json> swingingReadingsUpTo(double now)
{
    std::vector<nlohmann::json> records;
    const double newest = std::floor((now - 300.0) / 15.0) * 15.0;
    for (int i = 0; i < 36; ++i) {
        const double date = newest - i * 15.0;
        const double value = std::round(170.0 + 120.0 * std::sin(date / 360.0 * 2.0 * M_PI));
        records.push_back(quillby::test::FakeDexcomServer::record(value, "Flat", date));
    }
    return records;
}

double secondsSinceEpoch()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

} // namespace

void enqueueFault(quillby::test::FakeDexcomServer &server, int which)
{
    using quillby::test::FakeDexcomServer;
    using quillby::test::ScriptedReply;
    const std::string path = FakeDexcomServer::kReadingsPath;
    switch (which % 7) {
    case 0: server.enqueueReply(path, FakeDexcomServer::fault("InternalError", "Something went wrong")); break;
    case 1: server.enqueueReply(path, ScriptedReply::text(503, "Service Unavailable")); break;
    case 2: server.enqueueReply(path, ScriptedReply::text(429, "Too Many Requests")); break;
    case 3: server.enqueueReply(path, ScriptedReply::text(200, "[{\"WT\":", "application/json")); break;
    case 4: server.enqueueReply(path, ScriptedReply::text(200, std::string(4096, ' ') + "[]", "application/json").cutShortAfter(100)); break;
    case 5: server.expireSessions(); break;
    default: {
        ScriptedReply slow = ScriptedReply::json(200, nlohmann::json::array());
        slow.delaySeconds = 90;
        server.enqueueReply(path, std::move(slow));
    }
    }
}

int main(int argc, char **argv)
{
    const bool fast = argc > 1 && std::strcmp(argv[1], "--fast") == 0;
    const bool faults = fast && argc > 2 && std::strcmp(argv[2], "--faults") == 0;
    const auto readings = fast ? swingingReadingsUpTo : readingsUpTo;
    quillby::test::FakeDexcomServer server;
    server.setAccount("idle@example.com", "secret", "5d9c8f3e-1b2a-4c6d-9e8f-0a1b2c3d4e5f");
    server.setReadings(readings(secondsSinceEpoch()));
    std::printf("%s\n", server.origin().c_str());
    std::fflush(stdout);
    for (int turn = 1;; ++turn) {
        std::this_thread::sleep_for(std::chrono::seconds(fast ? 3 : 60));
        server.setReadings(readings(secondsSinceEpoch()));
        if (faults && turn % 20 == 0) {
            enqueueFault(server, turn / 20);
        }
    }
}
