#include "WaitUntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using quillby::test::scaledTimeoutMs;
using quillby::test::waitUntil;

// Whether process `pid` listens on a local socket with a path: the single-instance guard's, the
// only one the program opens, before it starts its event loop. (Its name cannot be checked: the
// kernel's table shows the path it was bound to, which Qt renames afterwards.) The user's name
// the guard holds in the abstract namespace ("@..." in the table) does not count.
bool listensForOtherLaunches(qint64 pid)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    std::set<QString> listening;   // "socket:[inode]"
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Num RefCount Protocol Flags Type St Inode [Path]; flag 0x10000 marks a listening socket.
        if (fields.size() >= 8 && (fields[3].toUInt(nullptr, 16) & 0x10000) != 0 && !fields[7].startsWith('@')) {
            listening.insert(QStringLiteral("socket:[%1]").arg(QString::fromLatin1(fields[6])));
        }
    }
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &name : descriptors.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)) {
        char target[64] = {};
        const ssize_t size = ::readlink(descriptors.filePath(name).toLocal8Bit().constData(), target, sizeof target - 1);
        if (size > 0 && listening.count(QString::fromLatin1(target, size)) != 0) {
            return true;
        }
    }
    return false;
}

// Whether an X client owns the system tray selection of the display's first screen.
bool trayHostOwnsTheSelection()
{
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (xcb_connection_has_error(connection) == 0) {
        const char name[] = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t *owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            free(owner);
            free(atom);
        }
    }
    xcb_disconnect(connection);
    return owned;
}

// The environment of a run in a private home: its own settings, data and local-socket folder,
// and a name of its own in place of the user's, so that launches of other tests running beside
// it as this user are not taken for a running instance.
QProcessEnvironment privateHome(const QTemporaryDir &home)
{
    for (const char *folder : {"config", "data", "tmp", "runtime"}) {
        QDir(home.path()).mkpath(QString::fromLatin1(folder));
    }
    // The single-instance socket lives in the runtime folder, which must be private.
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("QUILLBY_TEST_INSTANCE_SCOPE"), home.path());
    return environment;
}

// The environment of a run in another private home that is still the same user's as `home`.
QProcessEnvironment otherHomeOfTheSameUser(const QTemporaryDir &otherHome, const QTemporaryDir &home)
{
    QProcessEnvironment environment = privateHome(otherHome);
    environment.insert(QStringLiteral("QUILLBY_TEST_INSTANCE_SCOPE"), home.path());
    return environment;
}

// Starts the real program with `environment` and waits until it listens for other launches;
// fails when it ends first.
void startRunningInstance(QProcess &app, const QProcessEnvironment &environment)
{
    app.setProcessEnvironment(environment);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(QUILLBY_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(scaledTimeoutMs(5000)));
    ASSERT_TRUE(waitUntil([&] { return app.state() != QProcess::Running || listensForOtherLaunches(app.processId()); }))
        << "the program never got up";
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAll().toStdString();
}

// Starts the real program in a private home (its own settings, data and local-socket folder)
// and checks that, once it is up, it stays up and ends cleanly on SIGTERM.
void expectStaysUpAndEndsCleanly(bool withTrayHost)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs an X display and a session bus (scripts/with-session.sh)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment environment = privateHome(home);

    QProcess trayHost;
    if (withTrayHost) {
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (trayer.isEmpty()) {
            GTEST_SKIP() << "trayer is not installed";
        }
        trayHost.setProcessEnvironment(environment);
        trayHost.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--height"),
                                QStringLiteral("24")});
        ASSERT_TRUE(trayHost.waitForStarted(scaledTimeoutMs(5000)));
        ASSERT_TRUE(waitUntil(trayHostOwnsTheSelection)) << "the tray host did not take the tray selection";
    }

    QProcess app;
    ASSERT_NO_FATAL_FAILURE(startRunningInstance(app, environment));
    // Up: it goes on running (a window to see a crash in the launch that follows; a slow machine
    // only makes it see less, never fail).
    EXPECT_FALSE(app.waitForFinished(3000)) << app.readAll().toStdString();
    ASSERT_EQ(app.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForFinished(scaledTimeoutMs(10000)));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();

    if (withTrayHost) {
        trayHost.terminate();
        trayHost.waitForFinished(scaledTimeoutMs(5000));
    }
}

TEST(AppLaunch, StaysUpWithoutATrayHost)
{
    expectStaysUpAndEndsCleanly(false);
}

TEST(AppLaunch, StaysUpWithATrayHost)
{
    expectStaysUpAndEndsCleanly(true);
}

// Without a display that can be opened the program writes one line and exits with status 1,
// whether no display is named at all, the named one is served by nobody, or the chosen
// platform needs a display that is not named.
struct NoDisplayCase {
    const char *name;
    const char *variable;   // set for the run (nullptr: none)
    const char *value;
};

class AppLaunchWithoutDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(AppLaunchWithoutDisplay, ExitsAtOnceWithOneLine)
{
    const NoDisplayCase &c = GetParam();
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    if (c.variable) {
        environment.insert(QString::fromLatin1(c.variable), QString::fromLatin1(c.value));
    }
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(QUILLBY_BINARY), {});
    ASSERT_TRUE(app.waitForFinished(scaledTimeoutMs(10000)));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_EQ(app.readAllStandardError().toStdString(),
              "Quillby needs a graphical desktop session: no display was found.\n");
}

INSTANTIATE_TEST_SUITE_P(AppLaunch, AppLaunchWithoutDisplay,
                         ::testing::Values(NoDisplayCase{"noDisplayNamed", nullptr, nullptr},
                                           NoDisplayCase{"unservedXDisplay", "DISPLAY", ":9871"},
                                           NoDisplayCase{"xcbWithoutDisplay", "QT_QPA_PLATFORM", "xcb"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A second launch in the same session asks the running program to reopen and ends at once with
// status 0; the first one keeps running.
TEST(AppLaunch, SecondLaunchHandsOverToTheRunningOne)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs an X display and a session bus (scripts/with-session.sh)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment environment = privateHome(home);

    QProcess first;
    // The second launch must find the first one listening.
    ASSERT_NO_FATAL_FAILURE(startRunningInstance(first, environment));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QUILLBY_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(scaledTimeoutMs(10000)));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(scaledTimeoutMs(10000)));
    EXPECT_EQ(first.exitCode(), 0);
}

// A running program that is stopped keeps its launch lock: a later launch never becomes a second
// poller beside it. It says on standard error that the running one does not respond and ends
// with status 1; once the first one runs on, a launch hands over to it again.
TEST(AppLaunch, ALaunchNeverRunsBesideAStoppedInstance)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs an X display and a session bus (scripts/with-session.sh)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment environment = privateHome(home);

    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startRunningInstance(first, environment));
    const pid_t firstPid = static_cast<pid_t>(first.processId());
    ::kill(firstPid, SIGSTOP);

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QUILLBY_BINARY), {});
    const bool secondEnded = second.waitForFinished(scaledTimeoutMs(60000));
    if (!secondEnded) {
        second.kill();
        second.waitForFinished();
    }
    ::kill(firstPid, SIGCONT);
    ASSERT_TRUE(secondEnded) << "the second launch kept running beside the first";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("Quillby is already running but does not respond"));

    QProcess third;
    third.setProcessEnvironment(environment);
    third.start(QStringLiteral(QUILLBY_BINARY), {});
    ASSERT_TRUE(third.waitForFinished(scaledTimeoutMs(30000)));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(firstPid, SIGTERM);
    ASSERT_TRUE(first.waitForFinished(scaledTimeoutMs(10000)));
    EXPECT_EQ(first.exitCode(), 0);
}

// A running program whose socket file was removed (a cleaner of the runtime folder) is still
// reached at the user's name: a launch in the same session asks it to reopen there and ends at
// once with status 0, never saying that it does not respond.
TEST(AppLaunch, ALaunchReachesTheRunningOneWhoseSocketWasRemoved)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs an X display and a session bus (scripts/with-session.sh)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment environment = privateHome(home);
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startRunningInstance(first, environment));
    ASSERT_TRUE(QFile::remove(home.filePath(QStringLiteral("runtime/quillby.socket"))));

    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(QUILLBY_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(scaledTimeoutMs(30000)));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.readAllStandardError().contains("does not respond"));
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(scaledTimeoutMs(10000)));
    EXPECT_EQ(first.exitCode(), 0);
}

} // namespace

namespace {

// Launches of the same user given different runtime folders (a desktop launch with
// XDG_RUNTIME_DIR, one from a shell without it), different temporary folders, or another home
// and state folder as well never run side by side, in either order: the later one asks the
// first to reopen and ends at once with status 0, the first runs on.
TEST(AppLaunch, OneInstanceWhateverFoldersALaunchSees)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs an X display and a session bus (scripts/with-session.sh)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment desktop = privateHome(home);
    // Without a runtime folder, each with a temporary folder of its own.
    const auto withoutRuntime = [&](const char *temporary) {
        QProcessEnvironment environment = desktop;
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        QDir(home.path()).mkpath(QString::fromLatin1(temporary));
        environment.insert(QStringLiteral("TMPDIR"), home.filePath(QString::fromLatin1(temporary)));
        return environment;
    };
    const QProcessEnvironment shell = withoutRuntime("tmp-shell");
    const QProcessEnvironment otherShell = withoutRuntime("tmp-other-shell");
    // Every folder another: home, state, runtime, temporary, settings and data.
    QTemporaryDir otherHome;
    ASSERT_TRUE(otherHome.isValid());
    QProcessEnvironment elsewhere = otherHomeOfTheSameUser(otherHome, home);
    elsewhere.insert(QStringLiteral("XDG_STATE_HOME"), otherHome.filePath(QStringLiteral("state")));
    const struct {
        const char *name;
        QProcessEnvironment first;
        QProcessEnvironment second;
    } cases[] = {
        {"desktop, then a shell without a runtime folder", desktop, shell},
        {"a shell without a runtime folder, then the desktop", shell, desktop},
        {"two shells with different temporary folders", shell, otherShell},
        {"the same two the other way round", otherShell, shell},
        {"desktop, then another home and state folder", desktop, elsewhere},
        {"another home and state folder, then a shell without a runtime folder", elsewhere, shell},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QProcess first;
        ASSERT_NO_FATAL_FAILURE(startRunningInstance(first, c.first));

        QProcess second;
        second.setProcessEnvironment(c.second);
        second.start(QStringLiteral(QUILLBY_BINARY), {});
        const bool secondEnded = second.waitForFinished(scaledTimeoutMs(30000));
        if (!secondEnded) {
            second.kill();
            second.waitForFinished();
        }
        EXPECT_TRUE(secondEnded) << "the second launch kept running beside the first";
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        EXPECT_FALSE(second.readAllStandardError().contains("Quillby is already running")) << "not answered";
        EXPECT_EQ(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
        ASSERT_TRUE(first.waitForFinished(scaledTimeoutMs(10000)));
        EXPECT_EQ(first.exitCode(), 0);
    }
}

} // namespace

namespace {

// A killed instance leaves nothing behind that keeps the next launch from running, however
// different its folders are.
TEST(AppLaunch, AKilledInstanceDoesNotStopTheNextLaunch)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs an X display and a session bus (scripts/with-session.sh)";
    }
    QTemporaryDir home;
    QTemporaryDir otherHome;
    ASSERT_TRUE(home.isValid() && otherHome.isValid());
    QProcess first;
    ASSERT_NO_FATAL_FAILURE(startRunningInstance(first, privateHome(home)));
    first.kill();
    ASSERT_TRUE(first.waitForFinished(scaledTimeoutMs(10000)));

    // Listening for other launches, it has become the running instance.
    QProcess next;
    ASSERT_NO_FATAL_FAILURE(startRunningInstance(next, otherHomeOfTheSameUser(otherHome, home)));
    next.kill();   // it may not have set up its own signal handling yet
    ASSERT_TRUE(next.waitForFinished(scaledTimeoutMs(10000)));
}

} // namespace

namespace {

// The descriptors a launcher leaves open (here /dev/null at 10 and a pipe at 251, without
// close-on-exec) are never passed on: every descriptor of the running program above 2 is closed
// when it starts another program (xdg-open, dpkg, the updated Quillby).
TEST(AppLaunch, NoDescriptorReachesAProgramItStarts)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs an X display and a session bus (scripts/with-session.sh)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const int writeEnd = pipeEnds[1];
    QProcess app;
    app.setChildProcessModifier([writeEnd] {
        // In the child, before the program starts: what a careless launcher leaves open.
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, 10);
        ::dup2(writeEnd, 251);
    });
    ASSERT_NO_FATAL_FAILURE(startRunningInstance(app, privateHome(home)));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    const QString folder = QStringLiteral("/proc/%1/fd").arg(app.processId());
    std::set<int> seen;
    QStringList passedOn;
    for (const QString &name : QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries)) {
        const int fd = name.toInt();
        seen.insert(fd);
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(app.processId()).arg(name));
        if (fd <= 2 || !info.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray &line : info.readAll().split('\n')) {
            // "flags:" in octal; 02000000 is O_CLOEXEC.
            if (line.startsWith("flags:") && (line.mid(6).trimmed().toUInt(nullptr, 8) & 02000000) == 0) {
                passedOn << name + QStringLiteral(" -> ") + QFile::symLinkTarget(folder + QLatin1Char('/') + name);
            }
        }
    }
    EXPECT_TRUE(seen.count(10) && seen.count(251)) << "the launcher's descriptors are not there to check";
    EXPECT_TRUE(passedOn.isEmpty()) << passedOn.join(QStringLiteral(", ")).toStdString();

    // (It may not have set up its own signal handling yet: how it ends is not the question.)
    app.kill();
    ASSERT_TRUE(app.waitForFinished(scaledTimeoutMs(10000)));
}

// The running program, aborted with the core size limit raised as far as it goes (`ulimit -c
// unlimited`), leaves no core in its working folder: nothing it held in memory is written out.
// (A core pattern that pipes cores to a collector cannot be checked from here; the program's
// core size limit of 0, which such collectors honour, is checked with a forked child in the
// platform tests.)
TEST(AppLaunch, AnAbortedProgramLeavesNoCore)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "needs an X display and a session bus (scripts/with-session.sh)";
    }
    QFile pattern(QStringLiteral("/proc/sys/kernel/core_pattern"));
    const QByteArray corePattern = pattern.open(QIODevice::ReadOnly) ? pattern.readAll().trimmed() : QByteArray();
    if (!corePattern.startsWith("core") || corePattern.contains('/')) {
        GTEST_SKIP() << "needs a core_pattern that writes core* files to the working folder";
    }
    QTemporaryDir home;
    QTemporaryDir workingFolder;
    ASSERT_TRUE(home.isValid() && workingFolder.isValid());
    QProcessEnvironment environment = privateHome(home);
    // Sanitizer builds would otherwise lower the limit themselves.
    const QString sanitizerOptions = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizerOptions + (sanitizerOptions.isEmpty() ? "" : ":") + QStringLiteral("disable_coredump=0"));
    QProcess app;
    app.setWorkingDirectory(workingFolder.path());
    app.setChildProcessModifier([] {
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_CORE, &limit);
    });
    ASSERT_NO_FATAL_FAILURE(startRunningInstance(app, environment));

    ::kill(static_cast<pid_t>(app.processId()), SIGABRT);
    ASSERT_TRUE(app.waitForFinished(scaledTimeoutMs(30000)));
    EXPECT_EQ(app.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(app.exitCode(), SIGABRT);
    const QStringList cores = QDir(workingFolder.path()).entryList({QStringLiteral("core*")}, QDir::Files);
    EXPECT_TRUE(cores.isEmpty()) << cores.join(QLatin1Char(' ')).toStdString();
}

} // namespace
