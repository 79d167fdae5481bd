#include "platform/SingleInstanceGuard.h"
#include "FakeClock.h"
#include "SingleInstanceTestSupport.h"
#include "TestInstanceName.h"
#include "VirtualTimeSleeper.h"
#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillby {
namespace {

// The launches of this program (its guards and the processes it starts) meet one another at the
// user's name, never those of other test programs running beside it on the machine as this user.
[[maybe_unused]] const bool kOwnInstanceScope =
    qputenv("QUILLBY_TEST_INSTANCE_SCOPE", QUuid::createUuid().toByteArray(QUuid::WithoutBraces));

// Whether another open file holds the exclusive lock on `file`.
bool lockIsHeld(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Launches started together, each told to go only once all of them are ready.
TEST(SingleInstanceLaunches, ExactlyOneOfManySimultaneousLaunchesRuns)
{
    constexpr int kRounds = 4;
    constexpr int kLaunches = 12;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const QString socket = folder.filePath(QStringLiteral("round%1.socket").arg(round));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), folder.filePath(QStringLiteral("state%1").arg(round)));
        std::vector<std::unique_ptr<QProcess>> launches;
        for (int i = 0; i < kLaunches; ++i) {
            auto process = std::make_unique<QProcess>();
            process->setProcessEnvironment(environment);
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QStringLiteral(QUILLBY_SINGLE_INSTANCE_LAUNCH), {socket});
            launches.push_back(std::move(process));
        }
        const auto lineOf = [](QProcess &process) { return process.canReadLine() ? process.readLine().trimmed() : QByteArray(); };
        for (auto &process : launches) {
            ASSERT_TRUE(test::waitUntil([&] { return process->canReadLine(); }, 60'000));
            ASSERT_EQ(lineOf(*process), "ready");
        }
        for (auto &process : launches) {
            process->write("go\n");
        }
        int won = 0;
        int lost = 0;
        for (auto &process : launches) {
            ASSERT_TRUE(test::waitUntil([&] { return process->canReadLine(); }, 60'000));
            const QByteArray outcome = lineOf(*process);
            won += outcome == "won";
            lost += outcome == "lost";
        }
        EXPECT_EQ(won, 1);
        EXPECT_EQ(lost, kLaunches - 1);
        for (auto &process : launches) {
            process->closeWriteChannel();
            if (process->state() != QProcess::NotRunning) {
                ASSERT_TRUE(process->waitForFinished(test::scaledTimeoutMs(30'000)));
            }
            EXPECT_EQ(process->exitCode(), 0);
        }
    }
}

// The running instance keeps the launch lock while it lives, and a new launch never becomes a
// second instance beside it. Stopped, it answers neither at its socket nor at the user's name:
// a launch says that the running one does not answer and ends. Without its socket, or with its
// socket file replaced by a listener that never answers or by one that does not listen, it is
// still reached at the user's name, whatever folders the launch sees. Once the running one
// answers again a launch hands over to it as usual, and when it has ended (however it ended) the
// next launch runs.
TEST(SingleInstanceLaunches, ALaunchNeverRunsBesideAnInstanceThatDoesNotAnswer)
{
    constexpr int kAnswerTimeoutMs = 1500;
    struct Case {
        const char *name;
        std::function<void(Launch &first, const QString &socket)> silence;
        std::function<void(Launch &first)> revive;   // null: it stays silent
        int endSignal;                                // how the first one ends; 0: its input closes
        QByteArray sameFolderSees;                    // a launch with the same folders meanwhile
        QByteArray otherFolderSees;                   // a launch with another runtime folder meanwhile
    };
    int replacement = -1;   // closed with the case
    const auto replaceSocket = [&replacement](const QString &socket, bool listening) {
        ASSERT_TRUE(QFile::remove(socket));
        const int fd = replacement = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socket);
        std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        if (listening) {
            ASSERT_EQ(::listen(fd, 4), 0);
        }
    };
    const std::vector<Case> cases = {
        {"stopped", [](Launch &first, const QString &) { first.signal(SIGSTOP); },
         [](Launch &first) { first.signal(SIGCONT); }, 0, "unanswered", "unreachable"},
        {"socket removed", [](Launch &, const QString &socket) { ASSERT_TRUE(QFile::remove(socket)); }, nullptr,
         SIGKILL, "lost", "lost"},
        {"socket replaced by a listener that never answers",
         [&](Launch &, const QString &socket) { replaceSocket(socket, true); },
         nullptr, 0, "lost", "lost"},
        {"socket replaced by one that does not listen",
         [&](Launch &, const QString &socket) { replaceSocket(socket, false); },
         nullptr, SIGKILL, "lost", "lost"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString socket = folder.filePath(QStringLiteral("quillby.socket"));
        const QString state = folder.filePath(QStringLiteral("state"));
        Launch first(socket, state);
        ASSERT_EQ(first.go(), "won");
        c.silence(first, socket);
        const auto closeReplacement = qScopeGuard([&] {
            if (replacement >= 0) {
                ::close(replacement);
                replacement = -1;
            }
        });

        for (const QString &otherSocket : {socket, folder.filePath(QStringLiteral("other/quillby.socket"))}) {
            const bool sameFolder = otherSocket == socket;
            SCOPED_TRACE(sameFolder ? "the same folders" : "another runtime folder");
            ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("other")));
            const QByteArray expected = sameFolder ? c.sameFolderSees : c.otherFolderSees;
            Launch second(otherSocket, state, kAnswerTimeoutMs);
            EXPECT_EQ(second.go(), expected);
            EXPECT_EQ(second.finish(), expected == "lost" ? 0 : 1);
            if (expected == "lost") {
                EXPECT_EQ(first.nextLine(), "reopen");
            }
        }

        if (c.revive) {
            c.revive(first);
            Launch third(socket, state, kAnswerTimeoutMs);
            EXPECT_EQ(third.go(), "lost");
            EXPECT_EQ(first.nextLine(), "reopen");
            EXPECT_EQ(third.finish(), 0);
        }
        if (c.endSignal != 0) {
            first.signal(c.endSignal);
            first.finish();
        } else {
            EXPECT_EQ(first.finish(), 0);
        }
        Launch next(socket, state, kAnswerTimeoutMs);
        EXPECT_EQ(next.go(), "won");
        EXPECT_EQ(next.finish(), 0);
    }
}

class FallbackRuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temporary_.isValid());
        previousRuntime_ = qgetenv("XDG_RUNTIME_DIR");
        previousTemporary_ = qgetenv("TMPDIR");
        hadTemporary_ = qEnvironmentVariableIsSet("TMPDIR");
        previousState_ = qgetenv("XDG_STATE_HOME");
        hadState_ = qEnvironmentVariableIsSet("XDG_STATE_HOME");
        qputenv("TMPDIR", QFile::encodeName(temporary_.path()));
        qputenv("XDG_STATE_HOME", QFile::encodeName(temporary_.filePath(QStringLiteral("state"))));
    }
    void TearDown() override
    {
        qputenv("XDG_RUNTIME_DIR", previousRuntime_);
        if (hadTemporary_) {
            qputenv("TMPDIR", previousTemporary_);
        } else {
            qunsetenv("TMPDIR");
        }
        if (hadState_) {
            qputenv("XDG_STATE_HOME", previousState_);
        } else {
            qunsetenv("XDG_STATE_HOME");
        }
    }
    QString fallback() const { return temporary_.filePath(QStringLiteral("quillby-runtime-%1").arg(::geteuid())); }

    QTemporaryDir temporary_;
    QByteArray previousRuntime_;
    QByteArray previousTemporary_;
    bool hadTemporary_ = false;
    QByteArray previousState_;
    bool hadState_ = false;
};

TEST_F(FallbackRuntimeFolder, OnlyAPrivateFolderOfThisUserHoldsTheSocket)
{
    const QString elsewhere = temporary_.filePath(QStringLiteral("elsewhere"));
    ASSERT_EQ(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
    struct Case {
        const char *name;
        std::function<void()> prepare;   // with XDG_RUNTIME_DIR unset unless it sets it
        bool usesFallback;
    };
    const std::vector<Case> cases = {
        {"missing: made with mode 0700", [] {}, true},
        {"already there and private", [&] { ::mkdir(QFile::encodeName(fallback()).constData(), 0700); }, true},
        {"ours but open to others: narrowed to 0700",
         [&] {
             ::mkdir(QFile::encodeName(fallback()).constData(), 0700);
             ::chmod(QFile::encodeName(fallback()).constData(), 0777);
         },
         true},
        {"ours but the group may enter: narrowed to 0700",
         [&] {
             ::mkdir(QFile::encodeName(fallback()).constData(), 0700);
             ::chmod(QFile::encodeName(fallback()).constData(), 0750);
         },
         true},
        {"a link to a private folder", [&] { ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(fallback()).constData()); }, false},
        {"a file", [&] { QFile file(fallback()); file.open(QIODevice::WriteOnly); }, false},
        {"runtime folder open to others falls back",
         [&] {
             const QString runtime = temporary_.filePath(QStringLiteral("runtime"));
             ::mkdir(QFile::encodeName(runtime).constData(), 0700);
             ::chmod(QFile::encodeName(runtime).constData(), 0755);
             qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
         },
         true},
        {"relative runtime folder falls back", [] { qputenv("XDG_RUNTIME_DIR", "relative"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qunsetenv("XDG_RUNTIME_DIR");
        QFile::remove(fallback());
        QDir(fallback()).removeRecursively();
        c.prepare();
        const QString name = SingleInstanceGuard::defaultSocketName();
        if (c.usesFallback) {
            EXPECT_EQ(name, fallback() + QStringLiteral("/quillby.socket"));
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(fallback()).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        } else {
            EXPECT_TRUE(name.isEmpty()) << name.toStdString();
            struct stat info {};
            ::lstat(QFile::encodeName(fallback()).constData(), &info);
            EXPECT_NE(info.st_mode & 07777, 0700u);   // left as it was, not repaired
        }
    }
}

// With the fallback folder taken by a link or by another user's folder there is no socket: the
// launch lock is then taken in the user's state folder, and a second launch still never runs
// beside the first: it reaches the first at the user's name and asks it to reopen.
TEST_F(FallbackRuntimeFolder, WithoutAPrivateFolderTheStateFolderLockKeepsOneInstance)
{
    const QString elsewhere = temporary_.filePath(QStringLiteral("elsewhere"));
    ASSERT_EQ(::mkdir(QFile::encodeName(elsewhere).constData(), 0700), 0);
    struct Case {
        const char *name;
        std::function<void()> takeFallback;
    };
    std::vector<Case> cases = {
        {"a link", [&] { ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(fallback()).constData()); }},
    };
    if (::geteuid() == 0) {
        cases.push_back({"another user's folder", [&] {
                             ::mkdir(QFile::encodeName(fallback()).constData(), 0700);
                             ASSERT_EQ(::chown(QFile::encodeName(fallback()).constData(), 65534, 65534), 0);
                         }});
    }
    const QString lockFolder = temporary_.filePath(QStringLiteral("state/Quillby"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qunsetenv("XDG_RUNTIME_DIR");
        QFile::remove(fallback());
        QDir(fallback()).removeRecursively();
        c.takeFallback();
        ASSERT_TRUE(SingleInstanceGuard::defaultSocketName().isEmpty());
        EXPECT_EQ(SingleInstanceGuard::stateLockFolder(), lockFolder);
        {
            SingleInstanceGuard first(SingleInstanceGuard::defaultSocketName());
            first.setUserLockName(test::instanceNameForTests());
            ASSERT_EQ(first.acquire(), SingleInstanceGuard::Acquisition::running);
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(lockFolder).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            EXPECT_TRUE(lockIsHeld(lockFolder + QStringLiteral("/quillby.lock")));
            QSignalSpy reopen(&first, &SingleInstanceGuard::reopenRequested);
            SingleInstanceGuard second(SingleInstanceGuard::defaultSocketName());
            second.setUserLockName(test::instanceNameForTests());
            EXPECT_EQ(second.acquire(), SingleInstanceGuard::Acquisition::reopened);
            EXPECT_TRUE(test::waitUntil([&] { return reopen.count() == 1; }));
            EXPECT_FALSE(second.refusalMessage(SingleInstanceGuard::Acquisition::unreachable).isEmpty());
        }
        SingleInstanceGuard next(SingleInstanceGuard::defaultSocketName());
        next.setUserLockName(test::instanceNameForTests());
        EXPECT_EQ(next.acquire(), SingleInstanceGuard::Acquisition::running);
    }
}

// The lock in the state folder is refused, with its cause in one line, whenever the folder or
// the file is not what it must be: it is never taken through a link, never on anything but a
// regular file, never in a folder of another user.
TEST_F(FallbackRuntimeFolder, TheStateFolderLockIsRefusedWithItsCause)
{
    const QString state = temporary_.filePath(QStringLiteral("state"));
    const QString folder = state + QStringLiteral("/Quillby");
    const QString lockFile = folder + QStringLiteral("/quillby.lock");
    const QString elsewhere = temporary_.filePath(QStringLiteral("elsewhere"));
    const QString target = elsewhere + QStringLiteral("/target.lock");
    const auto path = [](const QString &name) { return QFile::encodeName(name); };
    struct Case {
        const char *name;
        std::function<void()> spoil;
        QString says;
        QString names;
    };
    std::vector<Case> cases = {
        {"the state folder is a file",
         [&] {
             QFile file(state);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         state + QStringLiteral(" is not a folder"), state},
        {"Quillby's folder is a link",
         [&] {
             ASSERT_TRUE(QDir().mkpath(state));
             ASSERT_EQ(::symlink(path(elsewhere).constData(), path(folder).constData()), 0);
         },
         folder + QStringLiteral(" is not a folder (it is a link or a file)"), folder},
        {"the lock file is a link",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::symlink(path(target).constData(), path(lockFile).constData()), 0);
         },
         QStringLiteral("is a symbolic link"), lockFile},
        {"the lock file is a folder", [&] { ASSERT_TRUE(QDir().mkpath(lockFile)); }, QStringLiteral("is not a regular file"),
         lockFile},
        {"the lock file is a pipe",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::mkfifo(path(lockFile).constData(), 0600), 0);
         },
         QStringLiteral("is not a regular file"), lockFile},
    };
    if (::geteuid() == 0) {
        cases.push_back({"Quillby's folder belongs to another user",
                         [&] {
                             ASSERT_TRUE(QDir().mkpath(folder));
                             ASSERT_EQ(::chmod(path(folder).constData(), 0700), 0);
                             ASSERT_EQ(::chown(path(folder).constData(), 65534, 65534), 0);
                         },
                         QStringLiteral("belongs to another user"), folder});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(state);
        QDir(state).removeRecursively();
        QDir(elsewhere).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        c.spoil();
        SingleInstanceGuard guard(QString{}, folder);
        guard.setUserLockName(test::instanceNameForTests());
        EXPECT_EQ(guard.acquire(), SingleInstanceGuard::Acquisition::noLock);
        const QString line = guard.refusalMessage(SingleInstanceGuard::Acquisition::noLock);
        EXPECT_TRUE(line.startsWith(QStringLiteral("Quillby cannot make sure that it runs only once"))) << line.toStdString();
        EXPECT_TRUE(line.contains(c.says)) << line.toStdString();
        EXPECT_TRUE(line.contains(c.names)) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("can be written to"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1Char('\n')));
        // Nothing was made or locked through a link.
        EXPECT_TRUE(QDir(elsewhere).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }
    // The folder the other user owns is left as it was.
    if (::geteuid() == 0) {
        struct stat info {};
        ASSERT_EQ(::lstat(path(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_uid, 65534u);
    }
}

// Quillby's folder of this user is narrowed to the user alone when others may enter it, and
// never widened: one the user made read-only stays read-only, and its lock file serves.
TEST_F(FallbackRuntimeFolder, TheStateFolderIsNarrowedNeverWidened)
{
    const QString folder = temporary_.filePath(QStringLiteral("state/Quillby"));
    const struct {
        mode_t before;
        mode_t after;
    } cases[] = {{0755, 0700}, {0777, 0700}, {0750, 0700}, {0711, 0700}, {0700, 0700}, {0500, 0500}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile lock(folder + QStringLiteral("/quillby.lock"));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.close();
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.before), 0);
        {
            SingleInstanceGuard guard(QString{}, folder);
            guard.setUserLockName(test::instanceNameForTests());
            EXPECT_EQ(guard.acquire(), SingleInstanceGuard::Acquisition::running);
        }
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, c.after);
        ::chmod(QFile::encodeName(folder).constData(), 0700);
    }
}

// flock needs no write access: a lock file left in a folder that is no longer writable still
// keeps one instance (a second launch reopens the first). Without one there, the refusal says
// the folder must be writable.
// Permissions do not bind root, so a ctest entry of its own runs this as an ordinary user.
TEST(SingleInstanceReadOnlyState, ALockFileInAReadOnlyFolderStillServes)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind root: the ctest entry SingleInstanceReadOnlyStateAsAnOrdinaryUser "
                        "runs this as nobody";
    }
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const QString folder = temporary.filePath(QStringLiteral("state/Quillby"));
    const QByteArray folderPath = QFile::encodeName(folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile lock(folder + QStringLiteral("/quillby.lock"));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.close();
    ASSERT_EQ(::chmod(QFile::encodeName(lock.fileName()).constData(), 0400), 0);
    ASSERT_EQ(::chmod(folderPath.constData(), 0500), 0);
    const auto restore = qScopeGuard([&] { ::chmod(folderPath.constData(), 0700); });
    {
        SingleInstanceGuard first(QString{}, folder);
        first.setUserLockName(test::instanceNameForTests());
        EXPECT_EQ(first.acquire(), SingleInstanceGuard::Acquisition::running);
        EXPECT_TRUE(lockIsHeld(lock.fileName()));
        QSignalSpy reopen(&first, &SingleInstanceGuard::reopenRequested);
        SingleInstanceGuard second(QString{}, folder);
        second.setUserLockName(test::instanceNameForTests());
        EXPECT_EQ(second.acquire(), SingleInstanceGuard::Acquisition::reopened);
        EXPECT_TRUE(test::waitUntil([&] { return reopen.count() == 1; }));
    }
    ASSERT_EQ(::chmod(folderPath.constData(), 0700), 0);
    ASSERT_TRUE(QFile::remove(lock.fileName()));
    ASSERT_EQ(::chmod(folderPath.constData(), 0500), 0);
    SingleInstanceGuard guard(QString{}, folder);
    guard.setUserLockName(test::instanceNameForTests());
    EXPECT_EQ(guard.acquire(), SingleInstanceGuard::Acquisition::noLock);
    const QString line = guard.refusalMessage(SingleInstanceGuard::Acquisition::noLock);
    EXPECT_TRUE(line.contains(QStringLiteral("Make sure the folder %1 can be written to").arg(folder))) << line.toStdString();
}

// Launches that are given different runtime folders, or none (a temporary folder of their own
// then), and different state folders meet at the user's name: the later one never runs beside
// the first, in either order, and asks it to reopen there. Launches given the same socket but
// another state folder meet at the lock beside the socket and hand over as usual.
TEST(SingleInstanceLaunches, OneInstanceWhateverFoldersALaunchIsGiven)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString runtime = folder.filePath(QStringLiteral("runtime/quillby.socket"));
    const QString otherRuntime = folder.filePath(QStringLiteral("other-runtime/quillby.socket"));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("runtime")));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("other-runtime")));
    const QString state = folder.filePath(QStringLiteral("state"));
    const QString otherState = folder.filePath(QStringLiteral("other-state"));
    const QString noSocket;   // no private runtime folder at all
    const struct {
        const char *name;
        QString firstSocket, firstState, secondSocket, secondState;
    } cases[] = {
        {"another runtime folder", runtime, state, otherRuntime, state},
        {"the other runtime folder first", otherRuntime, state, runtime, state},
        {"a runtime folder, then none", runtime, state, noSocket, state},
        {"none, then a runtime folder", noSocket, state, runtime, state},
        {"none, then none", noSocket, state, noSocket, otherState},
        {"the same runtime folder, another state folder", runtime, state, runtime, otherState},
        {"another runtime folder and another state folder", runtime, state, otherRuntime, otherState},
        {"none, then a runtime folder and another state folder", noSocket, otherState, runtime, state},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Launch first(c.firstSocket, c.firstState);
        ASSERT_EQ(first.go(), "won");
        Launch second(c.secondSocket, c.secondState, 1500);
        EXPECT_EQ(second.go(), "lost");
        EXPECT_EQ(second.finish(), 0);
        EXPECT_EQ(first.nextLine(), "reopen");
        EXPECT_EQ(first.finish(), 0);
        // Once the first has ended, the same launch runs.
        Launch again(c.secondSocket, c.secondState);
        EXPECT_EQ(again.go(), "won");
        EXPECT_EQ(again.finish(), 0);
    }
}

// An instance that is killed holds nothing afterwards: the next launch, given other folders
// throughout, runs and holds the user's name in its turn, where a launch with the first one's
// folders reaches it.
TEST(SingleInstanceLaunches, AKilledInstanceLeavesNoLockBehind)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("runtime")));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("other-runtime")));
    const QString runtime = folder.filePath(QStringLiteral("runtime/quillby.socket"));
    const QString state = folder.filePath(QStringLiteral("state"));
    Launch first(runtime, state);
    ASSERT_EQ(first.go(), "won");
    first.signal(SIGKILL);
    EXPECT_EQ(first.finish(), -1);

    Launch next(folder.filePath(QStringLiteral("other-runtime/quillby.socket")), folder.filePath(QStringLiteral("other-state")));
    EXPECT_EQ(next.go(), "won");
    Launch again(runtime, state, 1500);
    EXPECT_EQ(again.go(), "lost");
    EXPECT_EQ(again.finish(), 0);
    EXPECT_EQ(next.nextLine(), "reopen");
    EXPECT_EQ(next.finish(), 0);
}

// Anyone may bind any abstract name. Another user who takes this user's name first, listening on
// it or not, cannot keep Quillby from starting: the launch runs, and the lock in the state folder
// still keeps it to one instance. Nothing is ever sent to the other user's listener.
TEST(SingleInstanceLaunches, AnotherUserHoldingTheNameCannotKeepQuillbyFromStarting)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "binding the name as another user needs root";
    }
    for (const bool listens : {true, false}) {
        SCOPED_TRACE(listens ? "listening" : "bound without a listener");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const NameAddress name = userNameAddress();
        int ready[2];
        int hold[2];
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        const pid_t squatter = ::fork();
        ASSERT_GE(squatter, 0);
        if (squatter == 0) {
            // Only system calls between fork and _exit: this process has threads.
            ::close(hold[1]);
            ::close(ready[0]);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const bool bound = ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                               ::bind(fd, reinterpret_cast<const sockaddr *>(&name.address), name.length) == 0 &&
                               (!listens || ::listen(fd, 4) == 0);
            const char said = bound ? 'y' : 'n';
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &said, 1);
            char nothing = 0;
            [[maybe_unused]] const ssize_t read = ::read(hold[0], &nothing, 1);   // until the launches are done
            // Whether any launch sent a byte on a connection it made meanwhile.
            char heard = 'q';
            int connection = -1;
            while (listens && (connection = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
                char byte = 0;
                if (::recv(connection, &byte, 1, MSG_DONTWAIT) > 0) {
                    heard = 'h';
                }
                ::close(connection);
            }
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &heard, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        const auto release = qScopeGuard([&] {
            if (hold[1] >= 0) {
                ::close(hold[1]);
            }
            ::close(ready[0]);
            ::waitpid(squatter, nullptr, 0);
        });
        char said = 0;
        ASSERT_EQ(::read(ready[0], &said, 1), 1);
        ASSERT_EQ(said, 'y');

        const QString state = folder.filePath(QStringLiteral("state"));
        SingleInstanceGuard first(folder.filePath(QStringLiteral("first.socket")), state);
        first.setUserLockName(test::instanceNameForTests());
        first.setAnswerTimeout(std::chrono::milliseconds(300));
        EXPECT_EQ(first.acquire(), SingleInstanceGuard::Acquisition::running);
        SingleInstanceGuard second(folder.filePath(QStringLiteral("second.socket")), state);
        second.setUserLockName(test::instanceNameForTests());
        second.setAnswerTimeout(std::chrono::milliseconds(300));
        EXPECT_EQ(second.acquire(), SingleInstanceGuard::Acquisition::unreachable);
        ::close(hold[1]);
        hold[1] = -1;
        char heard = 0;
        ASSERT_EQ(::read(ready[0], &heard, 1), 1);
        EXPECT_EQ(heard, 'q');
    }
}

// A process of this user that listens on the user's name and never answers, with no Quillby
// running: it is asked once, and then the folder locks decide. The launch runs (it is not told
// that Quillby already runs), and the lock in the state folder still keeps it to one instance.
TEST(SingleInstanceLaunches, AListenerOfThisUserThatNeverAnswersLeavesTheDecisionToTheFolderLocks)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const NameAddress name = userNameAddress();
    const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(squatter, 0);
    const auto closeSquatter = qScopeGuard([squatter] { ::close(squatter); });
    ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr *>(&name.address), name.length), 0);
    ASSERT_EQ(::listen(squatter, 16), 0);

    const QString state = folder.filePath(QStringLiteral("state"));
    Launch first(folder.filePath(QStringLiteral("first.socket")), state, 300);
    EXPECT_EQ(first.go(), "won");
    Launch second(folder.filePath(QStringLiteral("second.socket")), state, 300);
    EXPECT_EQ(second.go(), "unreachable");
    EXPECT_EQ(second.finish(), 1);
    EXPECT_EQ(first.finish(), 0);
    // Each was connected and asked: nothing was answered, and nothing more was sent.
    int asked = 0;
    for (int connection; (connection = ::accept4(squatter, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        char line[16] = {};
        asked += ::recv(connection, line, sizeof line - 1, MSG_DONTWAIT) > 0 && QByteArray(line) == "reopen\n";
        ::close(connection);
    }
    EXPECT_GE(asked, 1);
}

// When the lock beside the socket cannot be used (a link, a folder) the lock in the state folder
// alone decides: a launch reaches the running instance through the socket, and one that gets no
// answer still does not run. The link is never followed.
TEST(SingleInstanceLaunches, AnUnusableLockBesideTheSocketLeavesTheDecisionToTheStateLock)
{
    const struct {
        const char *name;
        std::function<void(const QString &lock, const QString &target)> spoil;
    } cases[] = {
        {"a link", [](const QString &lock, const QString &target) {
             ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(lock).constData()), 0);
         }},
        {"a folder", [](const QString &lock, const QString &) { ASSERT_TRUE(QDir().mkpath(lock)); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString socket = folder.filePath(QStringLiteral("quillby.socket"));
        const QString state = folder.filePath(QStringLiteral("state"));
        const QString target = folder.filePath(QStringLiteral("target"));
        c.spoil(socket + QStringLiteral(".lock"), target);

        Launch first(socket, state);
        ASSERT_EQ(first.go(), "won");
        EXPECT_FALSE(QFile::exists(target));
        {
            Launch second(socket, state);
            EXPECT_EQ(second.go(), "lost");
            EXPECT_EQ(first.nextLine(), "reopen");
            EXPECT_EQ(second.finish(), 0);
        }
        first.signal(SIGSTOP);
        {
            Launch third(socket, state, 1500);
            EXPECT_EQ(third.go(), "unreachable");
            EXPECT_EQ(third.finish(), 1);
        }
        first.signal(SIGCONT);
        EXPECT_EQ(first.finish(), 0);
        EXPECT_FALSE(QFile::exists(target));
    }
}

class SingleInstanceListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        guard_.setUserLockName(test::instanceNameForTests());
        ASSERT_EQ(guard_.acquire(), SingleInstanceGuard::Acquisition::running);
    }
    std::unique_ptr<QLocalSocket> connectClient()
    {
        auto client = std::make_unique<QLocalSocket>();
        client->connectToServer(socket_);
        EXPECT_TRUE(client->waitForConnected(test::scaledTimeoutMs(5000)));
        return client;
    }
    // A connection to the user's name, as a launch with other folders makes it.
    static std::unique_ptr<QLocalSocket> connectToName()
    {
        const NameAddress name = userNameAddress();
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        EXPECT_GE(fd, 0);
        // The name's queue holds a few; the guard takes them in as the event loop turns.
        EXPECT_TRUE(test::waitUntil(
            [&] { return ::connect(fd, reinterpret_cast<const sockaddr *>(&name.address), name.length) == 0; }));
        auto client = std::make_unique<QLocalSocket>();
        EXPECT_TRUE(client->setSocketDescriptor(fd));
        return client;
    }
    static bool closed(const QLocalSocket &client) { return client.state() == QLocalSocket::UnconnectedState; }

    QTemporaryDir folder_;
    QString socket_ = folder_.filePath(QStringLiteral("quillby.socket"));
    test::FakeClock clock_;
    std::shared_ptr<test::VirtualTimeSleeper> sleeper_ = std::make_shared<test::VirtualTimeSleeper>(clock_);
    SingleInstanceGuard guard_{socket_, folder_.filePath(QStringLiteral("state")), sleeper_};
};

TEST_F(SingleInstanceListener, HoldsAFewConnectionsAndClosesIdleOnes)
{
    std::vector<std::unique_ptr<QLocalSocket>> clients;
    for (int i = 0; i < 3 * SingleInstanceGuard::kMaxConnections; ++i) {
        clients.push_back(connectClient());
    }
    const auto closedCount = [&] {
        return std::count_if(clients.begin(), clients.end(), [](const auto &c) { return closed(*c); });
    };
    ASSERT_TRUE(test::waitUntil([&] { return closedCount() == 2 * SingleInstanceGuard::kMaxConnections; }));
    EXPECT_EQ(guard_.openConnectionCount(), SingleInstanceGuard::kMaxConnections);

    sleeper_->runFor(SingleInstanceGuard::kIdleSeconds - 0.5);
    EXPECT_EQ(guard_.openConnectionCount(), SingleInstanceGuard::kMaxConnections);
    sleeper_->runFor(1.0);
    ASSERT_TRUE(test::waitUntil([&] { return closedCount() == static_cast<long>(clients.size()); }));
    EXPECT_EQ(guard_.openConnectionCount(), 0);

    // The channel still answers a launch afterwards.
    QSignalSpy reopen(&guard_, &SingleInstanceGuard::reopenRequested);
    auto launch = connectClient();
    launch->write("reopen\n");
    ASSERT_TRUE(test::waitUntil([&] { return reopen.count() == 1; }));
}

TEST_F(SingleInstanceListener, ClosesAConnectionAfterOneLineOrAnOverlongOne)
{
    QSignalSpy reopen(&guard_, &SingleInstanceGuard::reopenRequested);
    auto flood = connectClient();
    const QByteArray newlines(1 << 20, '\n');
    flood->write(newlines);
    auto overlong = connectClient();
    overlong->write(QByteArray(SingleInstanceGuard::kMaxLineBytes + 1, 'x'));
    auto tooLongReopen = connectClient();
    tooLongReopen->write(QByteArray(SingleInstanceGuard::kMaxLineBytes, ' ') + "reopen\n");
    ASSERT_TRUE(test::waitUntil([&] { return closed(*flood) && closed(*overlong) && closed(*tooLongReopen); }));
    EXPECT_EQ(guard_.openConnectionCount(), 0);
    EXPECT_EQ(reopen.count(), 0);

    auto repeated = connectClient();
    repeated->write("reopen\nreopen\nreopen\n");
    ASSERT_TRUE(test::waitUntil([&] { return closed(*repeated); }));
    EXPECT_EQ(reopen.count(), 1);
}

// The user's name answers a launch of this user as the socket does, within the same limits.
// Connections that close without a word (launches asking who holds the name) are harmless.
TEST_F(SingleInstanceListener, TheUsersNameAnswersLikeTheSocket)
{
    QSignalSpy reopen(&guard_, &SingleInstanceGuard::reopenRequested);
    for (int i = 0; i < 3; ++i) {
        connectToName()->abort();
    }
    auto launch = connectToName();
    launch->write("reopen\n");
    ASSERT_TRUE(test::waitUntil([&] { return launch->canReadLine(); }));
    EXPECT_EQ(launch->readLine(), "ok\n");
    ASSERT_TRUE(test::waitUntil([&] { return closed(*launch) && guard_.openConnectionCount() == 0; }));
    EXPECT_EQ(reopen.count(), 1);

    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 2 * SingleInstanceGuard::kMaxConnections; ++i) {
        silent.push_back(connectToName());
    }
    const auto closedCount = [&] {
        return std::count_if(silent.begin(), silent.end(), [](const auto &c) { return closed(*c); });
    };
    ASSERT_TRUE(test::waitUntil([&] { return closedCount() == SingleInstanceGuard::kMaxConnections; }));
    EXPECT_EQ(guard_.openConnectionCount(), SingleInstanceGuard::kMaxConnections);
    sleeper_->runFor(SingleInstanceGuard::kIdleSeconds + 0.5);
    ASSERT_TRUE(test::waitUntil([&] { return closedCount() == static_cast<long>(silent.size()); }));
    EXPECT_EQ(guard_.openConnectionCount(), 0);

    auto overlong = connectToName();
    overlong->write(QByteArray(SingleInstanceGuard::kMaxLineBytes, ' ') + "reopen\n");
    ASSERT_TRUE(test::waitUntil([&] { return closed(*overlong); }));
    EXPECT_EQ(reopen.count(), 1);
}

// Anyone on the machine may connect to an abstract name. Another user's connection is closed at
// once, unanswered, and reopens nothing; this user's launch is answered right after.
TEST_F(SingleInstanceListener, TheUsersNameClosesAnotherUsersConnectionUnanswered)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "connecting as another user needs root";
    }
    QSignalSpy reopen(&guard_, &SingleInstanceGuard::reopenRequested);
    const NameAddress name = userNameAddress();
    const int bound = test::scaledTimeoutMs(30'000);   // only reached when the connection stays open
    int verdict[2];
    ASSERT_EQ(::pipe2(verdict, O_CLOEXEC), 0);
    const pid_t stranger = ::fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        // Only system calls between fork and _exit: this process has threads.
        ::close(verdict[0]);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        char said = 'n';   // could not ask
        if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
            ::connect(fd, reinterpret_cast<const sockaddr *>(&name.address), name.length) == 0) {
            // Sent before the guard takes the connection in, unless it has closed it already.
            [[maybe_unused]] const ssize_t sent = ::send(fd, "reopen\n", 7, MSG_NOSIGNAL);
            pollfd answer {fd, POLLIN, 0};
            char byte = 0;
            said = ::poll(&answer, 1, bound) != 1 ? 't' : ::read(fd, &byte, 1) > 0 ? 'a' : 'c';
        }
        [[maybe_unused]] const ssize_t written = ::write(verdict[1], &said, 1);
        ::_exit(0);
    }
    ::close(verdict[1]);
    const auto release = qScopeGuard([&] {
        ::close(verdict[0]);
        ::waitpid(stranger, nullptr, 0);
    });
    ASSERT_TRUE(test::waitUntil(
        [&] {
            pollfd told {verdict[0], POLLIN, 0};
            return ::poll(&told, 1, 0) == 1;
        },
        60'000));
    char said = 0;
    ASSERT_EQ(::read(verdict[0], &said, 1), 1);
    EXPECT_EQ(said, 'c') << "n: could not ask, t: left open, a: answered";
    EXPECT_EQ(guard_.openConnectionCount(), 0);

    auto launch = connectToName();
    launch->write("reopen\n");
    ASSERT_TRUE(test::waitUntil([&] { return launch->canReadLine(); }));
    EXPECT_EQ(launch->readLine(), "ok\n");
    EXPECT_EQ(reopen.count(), 1);
}

} // namespace
} // namespace quillby
