// The poller in a process of its own on the real clock and sleeper, whose wall clock libfaketime
// sets ahead and back while its monotonic clock stays real, as NTP at boot or a resumed virtual
// machine does: the next poll reaches the service within one poll interval of every step.

#include "WaitUntil.h"
#include "fakes/FakeDexcomServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

// Built where libfaketime can be preloaded into the probe (not under AddressSanitizer).
#ifdef QUILLBY_CLOCK_STEP_PROBE

namespace quillby::test {
namespace {

double realNow()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Readings on the real clock, the newest 320 to 325 s old, the others 300 s apart before it
// (closer ones would be taken for duplicates), all moving on in steps of 5 s: the poller plans
// each poll 330 s after the newest reading, 5 to 10 s ahead, and finds a new reading every
// time. So here one poll interval is at most 10 s.
std::vector<nlohmann::json> readingsAt(double now)
{
    const double newest = std::floor((now - 320) / 5) * 5;
    std::vector<nlohmann::json> records;
    for (int i = 0; i < 12; ++i) {
        records.push_back(FakeDexcomServer::record(110, "Flat", newest - i * 300.0));
    }
    return records;
}

TEST(PollingClockStepProcessTest, ThePollAfterEachStepComesWithinOneInterval)
{
    constexpr int kOneIntervalMs = 10'000;
    FakeDexcomServer server;
    server.setReadings(readingsAt(realNow()));
    QTimer moveOn;
    QObject::connect(&moveOn, &QTimer::timeout, [&server] { server.setReadings(readingsAt(realNow())); });
    moveOn.start(500);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString clockFile = folder.filePath(QStringLiteral("faketime"));
    const auto setWallClock = [&clockFile](const QByteArray &offset) {
        QFile file(clockFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(offset + '\n');
    };
    setWallClock("+0");

    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILLBY_LIBFAKETIME));
    environment.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), clockFile);
    environment.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
    environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(QStringLiteral(QUILLBY_CLOCK_STEP_PROBE), {QString::fromStdString(server.origin())});
    ASSERT_TRUE(probe.waitForStarted());
    const auto polls = [&server] { return server.requestCount(FakeDexcomServer::kReadingsPath); };
    // The start (sign-in, then two polls) gets room for one failed poll and its 15 s retry: the
    // fake service closes connections idle for 5 s, and a poll sent just as it closes one fails,
    // since a request to a glucose service is never sent twice.
    ASSERT_TRUE(waitUntil([&] { return polls() >= 2; }, 60'000)) << "the probe never polled: " << [&server] {
        std::string paths;
        for (const RecordedRequest &request : server.requests()) {
            paths += request.method + " " + request.target + "\n";
        }
        return paths;
    }();

    // Set ahead two hours, right again, two hours behind, right again.
    for (const QByteArray offset : {"+2h", "+0", "-2h", "+0"}) {
        SCOPED_TRACE(offset.toStdString());
        // Steps more than the poller's 10 s apart, so each one asks for a refresh of its own.
        const QDeadlineTimer apart(11'000);
        waitUntil([&] { return apart.hasExpired(); }, 60'000);
        const std::size_t before = polls();
        setWallClock(offset);
        EXPECT_TRUE(waitUntil([&] { return polls() > before; }, kOneIntervalMs))
            << "no poll within one interval of the step";
        ASSERT_EQ(probe.state(), QProcess::Running);
    }
    probe.kill();
    probe.waitForFinished();
}

} // namespace
} // namespace quillby::test

#endif // QUILLBY_CLOCK_STEP_PROBE
