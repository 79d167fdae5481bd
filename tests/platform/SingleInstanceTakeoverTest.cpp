// Launches whose running instance goes away while they wait, and names nobody answers at.
#include "SingleInstanceTestSupport.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillby {
namespace {

// Long enough that a launch which waited for it would fail the test's own (scaled) bounds.
constexpr int kNeverAnswerTimeoutMs = 3'600'000;

// Stands in for a running instance of this user that has taken the user's name (and, for a
// launch with the same folders, the lock beside the socket) but never answers; the test ends it
// once a launch is known to wait for its answer.
class SilentHolder {
public:
    explicit SilentHolder(const QString &socketLock = {})
    {
        if (!socketLock.isEmpty()) {
            lockFd_ = ::open(QFile::encodeName(socketLock).constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_EQ(::flock(lockFd_, LOCK_EX | LOCK_NB), 0);
        }
        const NameAddress name = userNameAddress();
        nameFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        EXPECT_EQ(::bind(nameFd_, reinterpret_cast<const sockaddr *>(&name.address), name.length), 0) << std::strerror(errno);
        EXPECT_EQ(::listen(nameFd_, 16), 0);
    }
    ~SilentHolder() { end(); }

    // Whether a launch sent "reopen" on the name (and waits for the answer) within the bound.
    // Connections that close without a word (launches asking who holds the name) are passed over.
    bool heardReopen()
    {
        return test::waitUntil([&] {
            for (int fd; (fd = ::accept4(nameFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
                connections_.push_back({fd, {}});
            }
            for (auto &[fd, received] : connections_) {
                char buffer[64];
                const ssize_t size = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (size > 0) {
                    received.append(buffer, static_cast<qsizetype>(size));
                }
                if (received == "reopen\n") {
                    return true;
                }
            }
            return false;
        }, 60'000);
    }
    // Ends as a killed instance does: every lock and connection goes at once.
    void end()
    {
        for (auto &connection : connections_) {
            ::close(connection.first);
        }
        connections_.clear();
        for (int *fd : {&nameFd_, &lockFd_}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }

private:
    int lockFd_ = -1;
    int nameFd_ = -1;
    std::vector<std::pair<int, QByteArray>> connections_;
};

// A launch waiting for the running instance's answer takes over when that instance ends
// meanwhile: it runs, and holds the locks (a later launch hands over to it).
TEST(SingleInstanceTakeover, ALaunchRunsWhenTheInstanceItWaitsForEnds)
{
    for (const bool sameFolders : {false, true}) {
        SCOPED_TRACE(sameFolders ? "the same folders: it holds the lock beside the socket"
                                 : "other folders: it holds the user's name");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString socket = folder.filePath(QStringLiteral("quillby.socket"));
        const QString state = folder.filePath(QStringLiteral("state"));
        SilentHolder holder(sameFolders ? socket + QStringLiteral(".lock") : QString());

        Launch second(socket, state, kNeverAnswerTimeoutMs);
        ASSERT_EQ(second.nextLine(), "ready");
        second.write("go\n");
        ASSERT_TRUE(holder.heardReopen());
        holder.end();
        EXPECT_EQ(second.nextLine(), "won");

        Launch third(socket, state, kNeverAnswerTimeoutMs);
        EXPECT_EQ(third.go(), "lost");
        EXPECT_EQ(second.nextLine(), "reopen");
        EXPECT_EQ(third.finish(), 0);
        EXPECT_EQ(second.finish(), 0);
    }
}

// Anyone of this user may bind the user's name without listening on it, or fill its queue.
// Neither keeps a launch waiting: it runs at once, and the folder locks keep it to one instance.
TEST(SingleInstanceTakeover, ANameNobodyAnswersAtKeepsNoLaunchWaiting)
{
    for (const bool listening : {false, true}) {
        SCOPED_TRACE(listening ? "listening with a full queue" : "bound without a listener");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const NameAddress name = userNameAddress();
        const int squatter = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        std::vector<int> queued;
        const auto release = qScopeGuard([&] {
            for (const int fd : queued) {
                ::close(fd);
            }
            ::close(squatter);
        });
        ASSERT_EQ(::bind(squatter, reinterpret_cast<const sockaddr *>(&name.address), name.length), 0);
        if (listening) {
            ASSERT_EQ(::listen(squatter, 0), 0);
            for (;;) {
                const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                if (::connect(fd, reinterpret_cast<const sockaddr *>(&name.address), name.length) != 0) {
                    ASSERT_EQ(errno, EAGAIN);
                    ::close(fd);
                    break;
                }
                queued.push_back(fd);
            }
        }
        const QString state = folder.filePath(QStringLiteral("state"));
        Launch first(folder.filePath(QStringLiteral("first.socket")), state, kNeverAnswerTimeoutMs);
        EXPECT_EQ(first.go(), "won");
        Launch second(folder.filePath(QStringLiteral("second.socket")), state, kNeverAnswerTimeoutMs);
        EXPECT_EQ(second.go(), "unreachable");
        EXPECT_EQ(second.finish(), 1);
        EXPECT_EQ(first.finish(), 0);
    }
}

} // namespace
} // namespace quillby
