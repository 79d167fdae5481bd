#include "platform/InheritedDescriptors.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace quillby {
namespace {

// Descriptors left open by whatever started the program (here /dev/null at 10 and a pipe at 251,
// as a shell or a launcher leaves them) stay usable in the program but reach no child it starts.
TEST(InheritedDescriptors, AChildStartedAfterwardsInheritsNone)
{
    const int devNull = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(devNull, 0);
    ASSERT_EQ(::dup2(devNull, 10), 10);   // dup2 leaves close-on-exec off, as inherited descriptors are
    int pipeEnds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeEnds), 0);
    ASSERT_EQ(::dup2(pipeEnds[1], 251), 251);
    for (int fd : {devNull, pipeEnds[0], pipeEnds[1]}) {
        EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    }

    closeInheritedDescriptorsOnExec();

    for (int fd : {10, 251, devNull, pipeEnds[0], pipeEnds[1]}) {
        SCOPED_TRACE(fd);
        const int flags = ::fcntl(fd, F_GETFD);
        ASSERT_GE(flags, 0) << "still open";
        EXPECT_NE(flags & FD_CLOEXEC, 0);
    }
    QProcess child;
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ls /proc/$$/fd")});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.readAllStandardOutput().simplified(), "0 1 2");

    for (int fd : {10, 251, devNull, pipeEnds[0], pipeEnds[1]}) {
        ::close(fd);
    }
}

} // namespace
} // namespace quillby
