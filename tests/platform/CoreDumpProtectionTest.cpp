#include "platform/CoreDumpProtection.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillby {
namespace {

struct AbortOutcome {
    int signal = 0;
    bool coreDumped = false;
    QStringList coreFiles;   // what the kernel left in the child's working folder
};

// Forks a child that works in `folder`, raises its core size limit as far as it may (as
// `ulimit -c unlimited` does), protects itself when asked, then aborts.
AbortOutcome abortInFolder(const QString &folder, bool protect)
{
    const QByteArray path = QFile::encodeName(folder);
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;
        if (::chdir(path.constData()) != 0 || ::setrlimit(RLIMIT_CORE, &limit) != 0) {
            ::_exit(2);
        }
        if (protect && (!disableCoreDumps() || ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)) {
            ::_exit(3);
        }
        ::signal(SIGABRT, SIG_DFL);
        std::abort();
    }
    AbortOutcome outcome;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return outcome;
    }
    if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
        outcome.coreDumped = WCOREDUMP(status);
    } else {
        outcome.signal = -WEXITSTATUS(status);
    }
    outcome.coreFiles = QDir(folder).entryList({QStringLiteral("core*")}, QDir::Files);
    return outcome;
}

// An aborting process that protected itself leaves no core, however high the launcher set the
// core size limit: what it held in memory (the password) is written nowhere. The same child
// without the protection does dump, so the machine would have written one.
TEST(CoreDumpProtection, AnAbortLeavesNoCore)
{
    QTemporaryDir unprotectedFolder;
    QTemporaryDir protectedFolder;
    ASSERT_TRUE(unprotectedFolder.isValid() && protectedFolder.isValid());

    const AbortOutcome unprotected = abortInFolder(unprotectedFolder.path(), false);
    ASSERT_EQ(unprotected.signal, SIGABRT);
    if (!unprotected.coreDumped) {
        GTEST_SKIP() << "this machine writes no core of an aborting process (core size limit or core_pattern)";
    }

    const AbortOutcome hardened = abortInFolder(protectedFolder.path(), true);
    ASSERT_EQ(hardened.signal, SIGABRT) << "the child could not protect itself (exit " << -hardened.signal << ")";
    EXPECT_FALSE(hardened.coreDumped);
    EXPECT_TRUE(hardened.coreFiles.isEmpty()) << hardened.coreFiles.join(QLatin1Char(' ')).toStdString();
}

// A crash collector behind a piped core pattern (systemd-coredump, apport) is handed the cores of
// non-dumpable processes too when fs.suid_dumpable is 2, and writes what the core size limit it is
// told allows: the protected process has no room for a core, whatever limit it was started with,
// and cannot raise it again. (No test may change the machine's core pattern; this is what the
// kernel tells such a collector.)
TEST(CoreDumpProtection, LeavesNoRoomForACoreEvenForACrashCollector)
{
    const pid_t child = ::fork();
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_CORE, &limit);
        limit.rlim_cur = limit.rlim_max;   // as `ulimit -c unlimited` does
        if (::setrlimit(RLIMIT_CORE, &limit) != 0 || !disableCoreDumps()) {
            ::_exit(2);
        }
        ::getrlimit(RLIMIT_CORE, &limit);
        const rlimit raised{1 << 20, 1 << 20};
        const bool staysAtZero = ::geteuid() == 0 || ::setrlimit(RLIMIT_CORE, &raised) != 0;
        ::_exit(limit.rlim_cur == 0 && limit.rlim_max == 0 && staysAtZero ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace quillby
