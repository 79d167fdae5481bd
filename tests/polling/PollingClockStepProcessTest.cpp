// The poller in a process of its own on the real clock and sleeper, whose wall clock libfaketime
// sets ahead and back while its monotonic clock stays real, as NTP at boot or a resumed virtual
// machine does: the next poll reaches the service within one poll interval of every step; and
// with this computer's clock behind a service that tells its time, the newest reading is shown
// and a low alerts within one poll, with a note on the clock while it is wrong.

#include "WaitUntil.h"
#include "fakes/FakeDexcomServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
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
std::vector<nlohmann::json> readingsAt(double now, double newestValue = 110)
{
    const double newest = std::floor((now - 320) / 5) * 5;
    std::vector<nlohmann::json> records;
    for (int i = 0; i < 12; ++i) {
        records.push_back(FakeDexcomServer::record(i == 0 ? newestValue : 155, "Flat", newest - i * 300.0));
    }
    return records;
}

// A probe started under libfaketime with its wall clock at the offset the file holds; its
// report lines are collected as they come.
class FakedClockProbe {
public:
    explicit FakedClockProbe(const QString &clockFile) : clockFile_(clockFile) {}
    ~FakedClockProbe()
    {
        process_.kill();
        process_.waitForFinished();
    }

    void setWallClock(const QByteArray &offset)
    {
        QFile file(clockFile_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(offset + '\n');
    }

    void start(const std::string &origin, bool report)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILLBY_LIBFAKETIME));
        environment.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), clockFile_);
        environment.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        environment.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(report ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine()) {
                lines_.append(QString::fromUtf8(process_.readLine()).trimmed());
            }
        });
        QStringList arguments{QString::fromStdString(origin)};
        if (report) {
            arguments << QStringLiteral("--report");
        }
        process_.start(QStringLiteral(QUILLBY_CLOCK_STEP_PROBE), arguments);
        ASSERT_TRUE(process_.waitForStarted());
    }

    QProcess &process() { return process_; }
    const QStringList &lines() const { return lines_; }
    // The last line that starts with `kind` and a blank, without them; empty when none.
    QString last(const QString &kind) const
    {
        for (auto line = lines_.crbegin(); line != lines_.crend(); ++line) {
            if (line->startsWith(kind + QLatin1Char(' '))) {
                return line->mid(kind.size() + 1);
            }
        }
        return {};
    }
    int count(const QString &kind) const
    {
        int n = 0;
        for (const QString &line : lines_) {
            n += line.startsWith(kind + QLatin1Char(' ')) ? 1 : 0;
        }
        return n;
    }

private:
    QString clockFile_;
    QProcess process_;
    QStringList lines_;
};

// A "shown" line: the value, the reading's date and the time it was judged at.
struct Shown {
    double mgdL = 0;
    double date = 0;
    double judgedAt = 0;
};

Shown parseShown(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 3) {
        return {};
    }
    return {parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble()};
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
    FakedClockProbe faked(folder.filePath(QStringLiteral("faketime")));
    faked.setWallClock("+0");
    faked.start(server.origin(), false);
    QProcess &probe = faked.process();
    const auto setWallClock = [&faked](const QByteArray &offset) { faked.setWallClock(offset); };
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
}

// A service that tells its time (the Date header) while this computer's clock is 10 minutes or
// an hour behind from the start, or set back an hour while polling; a low in the data each
// time. Within one poll the tray shows the service's newest reading, judged on the service's
// time, and the low alerts; the note on the clock comes while the clocks differ and goes once
// the clock is set right.
TEST(PollingClockStepProcessTest, AClockBehindAServiceThatTellsItsTimeShowsAndAlertsTheNewestReading)
{
    constexpr int kOneIntervalMs = 10'000;
    struct Case {
        const char *name;
        QByteArray startOffset;
        QByteArray stepTo;   // empty: no step while polling
        const char *note;
    };
    const Case cases[] = {
        {"10 minutes behind from the start", "-10m", "", "This computer's clock is 10 minutes behind."},
        {"1 hour behind from the start", "-1h", "", "This computer's clock is 1 hour behind."},
        {"set back 1 hour while polling", "+0", "-1h", "This computer's clock is 1 hour behind."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool lowFromStart = c.stepTo.isEmpty();
        FakeDexcomServer server;
        server.setSendsDate(true);
        bool low = lowFromStart;
        server.setReadings(readingsAt(realNow(), low ? 58 : 155));
        QTimer moveOn;
        QObject::connect(&moveOn, &QTimer::timeout,
                         [&server, &low] { server.setReadings(readingsAt(realNow(), low ? 58 : 155)); });
        moveOn.start(500);

        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        FakedClockProbe probe(folder.filePath(QStringLiteral("faketime")));
        probe.setWallClock(c.startOffset);
        probe.start(server.origin(), true);
        const auto shownNewestOnServiceTime = [&probe](double value) {
            const Shown shown = parseShown(probe.last(QStringLiteral("shown")));
            return shown.mgdL == value && std::fabs(shown.judgedAt - realNow()) < 5 &&
                   shown.judgedAt - shown.date >= 310 && shown.judgedAt - shown.date < 340;
        };
        const QString noteText =
            QString::fromLatin1(c.note) + QStringLiteral(" Readings are shown by Dexcom's time.");

        if (lowFromStart) {
            // The start (sign-in, then the first poll) gets room for one failed poll and its retry.
            EXPECT_TRUE(waitUntil([&] { return probe.count(QStringLiteral("alert")) > 0; }, 60'000))
                << probe.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(shownNewestOnServiceTime(58)) << probe.last(QStringLiteral("shown")).toStdString();
            EXPECT_EQ(probe.last(QStringLiteral("alert")), QStringLiteral("Low glucose alert"));
            EXPECT_EQ(probe.last(QStringLiteral("note")), noteText);
            // Every alert came with the first low shown: none before it.
            EXPECT_EQ(probe.count(QStringLiteral("alert")), 1);
        } else {
            ASSERT_TRUE(waitUntil([&] { return shownNewestOnServiceTime(155); }, 60'000))
                << probe.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(probe.last(QStringLiteral("note")).isEmpty()) << "no note while the clocks agree";
            probe.setWallClock(c.stepTo);
            EXPECT_TRUE(waitUntil([&] { return probe.last(QStringLiteral("note")) == noteText; }, kOneIntervalMs))
                << probe.lines().join(QLatin1Char('\n')).toStdString();
            // The sensor goes low after the step: shown and alerted within one poll.
            low = true;
            server.setReadings(readingsAt(realNow(), 58));
            EXPECT_TRUE(waitUntil([&] { return probe.count(QStringLiteral("alert")) > 0; }, kOneIntervalMs))
                << probe.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(shownNewestOnServiceTime(58)) << probe.last(QStringLiteral("shown")).toStdString();
        }

        // Set right: the note goes.
        probe.setWallClock("+0");
        EXPECT_TRUE(waitUntil([&] { return probe.last(QStringLiteral("note")) == QStringLiteral("-"); }, kOneIntervalMs))
            << probe.lines().join(QLatin1Char('\n')).toStdString();
        ASSERT_EQ(probe.process().state(), QProcess::Running);
    }
}

} // namespace
} // namespace quillby::test

#endif // QUILLBY_CLOCK_STEP_PROBE
