#include "FileKeychainItemStore.h"
#include "HistoryDayFileReference.h"
#include "insights/InsightsCollectionProgress.h"
#include "HistoryTestSupport.h"
#include "WaitUntil.h"

#include "history/HistoryDigest.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace quillby::test {
namespace {

const std::string kScope = "de667099198313cd0415c5c57bea5558413d620cb6efb209b565be64d37b5cf4";

// Two minutes before a UTC midnight: readings 0 and 1 fall on one day, 2 and later on the next.
const Date kBase = std::floor(kNow / kDaySeconds) * kDaySeconds + kDaySeconds - 2 * 60;

Date readingDate(long index, Date base = kBase)
{
    return base + index * 60.0;
}

// Starts the writer with its standard output on a pipe; returns pid and the read end.
std::pair<pid_t, int> spawnWriter(const std::vector<std::string> &arguments)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        return {-1, -1};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    std::vector<char *> argv;
    for (const auto &argument : arguments) {
        argv.push_back(const_cast<char *>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (result != 0) {
        ::close(fds[0]);
        return {-1, -1};
    }
    return {pid, fds[0]};
}

// Reads from `fd` until it ends, or until `stop` holds for what was read so far; false when the
// scaled upper bound passed first.
bool readFrom(int fd, std::string &text, const std::function<bool(const std::string &)> &stop = {})
{
    const auto deadline = std::chrono::steady_clock::now() + scaledTimeout(std::chrono::seconds(60));
    char buffer[4096];
    while (!(stop && stop(text))) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return !stop;   // the writer ended
        }
        text.append(buffer, static_cast<size_t>(count));
    }
    return true;
}

// The reading indexes the writer acknowledged (one a line) and, when it finished a batch, the
// system calls it made.
struct WriterOutput {
    std::set<long> acknowledged;
    std::vector<std::string> calls;
};

WriterOutput parseOutput(const std::string &text)
{
    WriterOutput output;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "calls") {
            for (std::string call; words >> call;) {
                output.calls.push_back(call);
            }
        } else if (!first.empty()) {
            output.acknowledged.insert(std::stol(first));
        }
    }
    return output;
}

// A saved-history root and the keyring folder that holds its keys.
struct HistoryPlace {
    fs::path root;
    fs::path keyring;

    std::unique_ptr<GlucoseHistoryStoreCore> store() const
    {
        const fs::path keys = keyring;
        return std::make_unique<GlucoseHistoryStoreCore>(
            root, std::make_shared<FileKeychainItemStore>(keys, QStringLiteral("encryption-key-v1")),
            [keys](const std::string &digest) -> std::unique_ptr<KeychainItemStoring> {
                return std::make_unique<FileKeychainItemStore>(keys, QString::fromStdString("encryption-key-v2-" + digest));
            },
            &insightsMinimumDatasetReached, std::make_shared<LocalGlucoseHistoryFileAccess>());
    }

    HistoryPlace copyTo(const fs::path &folder) const
    {
        HistoryPlace copy{folder / "history", folder / "keyring"};
        fs::create_directories(folder);
        fs::copy(root, copy.root, fs::copy_options::recursive);
        fs::copy(keyring, copy.keyring, fs::copy_options::recursive);
        return copy;
    }

    std::vector<std::string> writerArguments(long first, Date base) const
    {
        return {QUILLBY_HISTORY_CRASH_WRITER, root.string(), keyring.string(), kScope, std::to_string(first),
                std::to_string(base)};
    }
};

class HistoryCrashFixture : public HistoryRootFixture {
protected:
    fs::path scratch = fs::path(temp.path().toStdString()) / "runs";

    // An account with collection on and readings [0, saved) appended and acknowledged.
    HistoryPlace makeAccount(const fs::path &folder, long saved, Date base = kBase)
    {
        HistoryPlace place{folder / "history", folder / "keyring"};
        fs::create_directories(place.keyring);
        auto store = place.store();
        store->activateAccount(kScope, base);
        const auto enabled = store->enableCollection(base);
        const GlucoseHistoryCollectionToken token{kScope, enabled.configuration.epoch};
        for (long index = 0; index < saved; ++index) {
            const Date date = readingDate(index, base);
            store->append({historyReading(date, 100 + index % 50)}, date + 5, token, date + 10);
        }
        return place;
    }

    // Every file opens and parses, and every acknowledged reading is there. Reports failures
    // with `context`.
    void expectIntact(const HistoryPlace &place, const std::set<long> &acknowledged, Date now, Date base,
                      const std::string &context)
    {
        SCOPED_TRACE(context);
        const std::string digest = sha256Digest(kScope);
        const fs::path account = place.root / "accounts" / digest;
        const QByteArray key = readHistoryFile(place.keyring / ("encryption-key-v2-" + digest));

        const auto manifest = GlucoseHistoryManifest::fromJSON(readJSON(place.root / "manifest.json"));
        ASSERT_TRUE(manifest.isAcceptable());
        const auto configuration = GlucoseHistoryConfiguration::fromJSON(readJSON(account / "configuration.json"));
        ASSERT_TRUE(configuration.isAcceptable());
        for (const auto &name : entries(account)) {
            if (name.ends_with(".history")) {
                const auto day = test::dayFileFromTree(openDayFile(account / name, key));
                ASSERT_EQ(day.accountScope, kScope) << name;
            }
        }

        const auto snapshot = place.store()->activateAccount(kScope, now);
        std::set<Date> saved;
        for (const auto &reading : snapshot.readings) {
            saved.insert(reading.date);
        }
        EXPECT_EQ(saved.size(), snapshot.readings.size()) << "a reading is there twice";
        for (const long index : acknowledged) {
            ASSERT_EQ(saved.count(readingDate(index, base)), 1u) << "acknowledged reading " << index << " was lost";
        }
    }
};

// One append, stopped dead at each of its system calls in turn.
struct CrashCase {
    const char *name;
    long saved;   // readings [0, saved) are saved before the append
    long count;   // the append carries readings [saved, saved + count)
};

// How one run of the writer went: whether it started, its output (read to the end or not) and
// its exit status.
struct WriterRun {
    bool started = false;
    bool read = false;
    bool waited = false;
    int status = 0;
    std::string text;
};

// Runs the writer over `place` with the append of `c`, stopped dead at call `stopAt` (0: never).
WriterRun runAppend(const HistoryPlace &place, const CrashCase &c, size_t stopAt)
{
    auto arguments = place.writerArguments(c.saved, kBase);
    arguments.push_back(std::to_string(c.count));
    arguments.push_back(std::to_string(stopAt));
    WriterRun run;
    const auto [pid, output] = spawnWriter(arguments);
    if (pid <= 0) {
        return run;
    }
    run.started = true;
    run.read = readFrom(output, run.text);
    ::close(output);
    run.waited = ::waitpid(pid, &run.status, 0) == pid;
    return run;
}

class HistoryCrash : public HistoryCrashFixture, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(HistoryCrash, StopAtEveryCallOfAnAppendLosesNothingAcknowledged)
{
    const CrashCase &c = GetParam();
    const HistoryPlace baseline = makeAccount(scratch / "baseline", c.saved);
    std::set<long> before;
    for (long index = 0; index < c.saved; ++index) {
        before.insert(index);
    }
    std::set<long> all = before;
    for (long index = c.saved; index < c.saved + c.count; ++index) {
        all.insert(index);
    }
    const Date later = readingDate(c.saved + c.count + 5);

    // A run that is not stopped names every call the append makes.
    std::vector<std::string> calls;
    {
        const HistoryPlace place = baseline.copyTo(scratch / "complete");
        const WriterRun run = runAppend(place, c, 0);
        ASSERT_TRUE(run.started && run.waited);
        ASSERT_TRUE(run.read) << "the writer did not finish";
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.text;
        const WriterOutput parsed = parseOutput(run.text);
        EXPECT_EQ(parsed.acknowledged.size(), static_cast<size_t>(c.count));
        calls = parsed.calls;
        expectIntact(place, all, later, kBase, "after the complete append");
    }
    // Each kind of call is among those walked over.
    for (const char *kind : {"open", "write", "fsync", "close", "rename"}) {
        EXPECT_NE(std::find(calls.begin(), calls.end(), kind), calls.end()) << kind;
    }
    ASSERT_GE(calls.size(), 9u) << "a file write is open, fchmod, write, fsync, close, rename and a folder flush";
    RecordProperty("calls", static_cast<int>(calls.size()));

    for (size_t stopAt = 1; stopAt <= calls.size(); ++stopAt) {
        const std::string context = "stopped at call " + std::to_string(stopAt) + " (" + calls[stopAt - 1] + ")";
        const HistoryPlace place = baseline.copyTo(scratch / ("stop-" + std::to_string(stopAt)));
        const WriterRun run = runAppend(place, c, stopAt);
        ASSERT_TRUE(run.started && run.waited) << context;
        ASSERT_TRUE(run.read) << context << ": the writer did not end";
        ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 3) << context << ": " << run.text;
        ASSERT_TRUE(parseOutput(run.text).acknowledged.empty()) << context;

        expectIntact(place, before, later, kBase, context);
        if (HasFatalFailure()) {
            return;
        }
        // The store takes the same append again and keeps it.
        {
            auto store = place.store();
            const auto snapshot = store->activateAccount(kScope, readingDate(c.saved));
            const GlucoseHistoryCollectionToken token{kScope, snapshot.configuration.epoch};
            GlucoseReadings batch;
            for (long index = c.saved; index < c.saved + c.count; ++index) {
                batch.push_back(historyReading(readingDate(index), 100 + index % 50));
            }
            const Date last = readingDate(c.saved + c.count - 1);
            store->append(batch, last + 5, token, last + 10);
        }
        expectIntact(place, all, later, kBase, context + ", then appended again");
        if (HasFatalFailure()) {
            return;
        }
        fs::remove_all(scratch / ("stop-" + std::to_string(stopAt)));
    }
}

INSTANTIATE_TEST_SUITE_P(History, HistoryCrash,
                         ::testing::Values(CrashCase{"firstReadingOfAnAccount", 0, 1},
                                           CrashCase{"readingIntoAnExistingDayFile", 1, 1},
                                           CrashCase{"readingThatOpensTheNextDayFile", 2, 1},
                                           CrashCase{"batchOverTwoDayFiles", 1, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

// Smoke test: a writer killed with SIGKILL at random moments, each time after it acknowledged
// at least one append. Runs alone (RUN_SERIAL in CMake): the kill moments mean little on a
// machine busy with other tests, and the fault-injection walk above is the exact test.
using HistoryCrashSmoke = HistoryCrashFixture;

TEST_F(HistoryCrashSmoke, RandomlyKilledWritersLoseNothingAcknowledged)
{
    // Three minutes before midnight, so the runs soon cross into a new day file.
    const Date base = kBase - 60;
    const HistoryPlace place = makeAccount(scratch / "smoke", 0, base);
    std::mt19937 random(20260207);
    std::uniform_int_distribution<int> delayMs(0, 30);
    std::set<long> acknowledged;
    long next = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto [pid, output] = spawnWriter(place.writerArguments(next, base));
        ASSERT_GT(pid, 0);
        std::string text;
        const bool acknowledgedOne = readFrom(output, text, [](const std::string &read) {
            return read.find('\n') != std::string::npos;
        });
        if (acknowledgedOne) {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        readFrom(output, text);
        ::close(output);
        ASSERT_TRUE(acknowledgedOne) << "the writer acknowledged nothing: " << text;
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer stopped on its own: " << text;
        // A line cut short by the kill is not an acknowledgement.
        text.erase(text.rfind('\n') + 1);
        for (const long index : parseOutput(text).acknowledged) {
            acknowledged.insert(index);
            next = std::max(next, index + 1);
        }
        expectIntact(place, acknowledged, readingDate(next + 10, base), base, "after run " + std::to_string(run));
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_GE(acknowledged.size(), 20u);
    RecordProperty("acknowledged", static_cast<int>(acknowledged.size()));
}

// A disk that is really full: the writer runs in a user and mount namespace of its own (unshare;
// nothing changes on this machine) over a small tmpfs that holds the history and is filled to
// its last page. Its append fails with what the system said and loses nothing saved before;
// once space is freed, the same readings (a service still sends them) are saved.
using HistoryFullDisk = HistoryCrashFixture;

TEST_F(HistoryFullDisk, AppendOnAFullTmpfsFailsWithTheReasonAndSavesOnceSpaceIsFreed)
{
    const fs::path unshare = "/usr/bin/unshare";
    if (!fs::exists(unshare)) {
        GTEST_SKIP() << "no unshare(1) here";
    }
    const HistoryPlace place = makeAccount(scratch / "full", 2);   // readings 0 and 1, before midnight
    const char *script = R"sh(
        work=$1 writer=$2 keyring=$3 scope=$4 base=$5
        mkdir -p "$work/mnt"
        mount -t tmpfs -o size=256k,mode=0700 quillby-history-full "$work/mnt" || exit 77
        cp -a "$work/history" "$work/mnt/history" || exit 78
        dd if=/dev/zero of="$work/mnt/filler" bs=4096 2>/dev/null
        echo "full $(df -k --output=avail "$work/mnt" | tail -n 1 | tr -d ' ')"
        "$writer" "$work/mnt/history" "$keyring" "$scope" 1 "$base" 3 0 2>&1; echo "rc=$?"
        rm "$work/mnt/filler"
        "$writer" "$work/mnt/history" "$keyring" "$scope" 1 "$base" 3 0 2>&1; echo "rc=$?"
        mkdir -p "$work/after" && cp -a "$work/mnt/history" "$work/after/history"
    )sh";
    const auto [pid, output] =
        spawnWriter({unshare.string(), "--user", "--map-root-user", "--mount", "sh", "-c", script, "sh",
                     (scratch / "full").string(), QUILLBY_HISTORY_CRASH_WRITER, place.keyring.string(), kScope,
                     std::to_string(kBase)});
    ASSERT_GT(pid, 0);
    std::string text;
    const bool read = readFrom(output, text);
    ::close(output);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(read) << text;
    if (text.find("full ") == std::string::npos) {
        GTEST_SKIP() << "no user and mount namespace with a tmpfs here: " << text;
    }
    ASSERT_NE(text.find("full 0\n"), std::string::npos) << text;

    // Full: the append fails with the system's reason, and acknowledges nothing.
    const auto failed = text.find("rc=1");
    ASSERT_NE(failed, std::string::npos) << text;
    const std::string firstRun = text.substr(0, failed);
    EXPECT_NE(firstRun.find("No space left on device"), std::string::npos) << text;
    EXPECT_EQ(firstRun.find("\n1\n"), std::string::npos) << text;
    // Freed: the same append goes through.
    EXPECT_NE(text.find("rc=0", failed), std::string::npos) << text;

    const HistoryPlace after{scratch / "full" / "after" / "history", place.keyring};
    expectIntact(after, {0, 1, 2, 3}, readingDate(10), kBase, "after space was freed");
    for (const auto &entry : fs::recursive_directory_iterator(after.root)) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

} // namespace
} // namespace quillby::test
