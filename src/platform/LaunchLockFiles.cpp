/*
 * Builds and checks the launch lock's files. The folder checks go by type, owner and mode, and the
 * lock path sits beside a socket's path. takeLockInPrivateFolder makes the folder chain, opens the
 * last folder without following a link, checks its owner, narrows its mode and hands its
 * descriptor to takeLockFile. takeLockFile opens, checks and flocks the file. Every failure comes
 * back as a LockAttempt carrying the problem and the saved errno.
 */
#include "platform/LaunchLockFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillby::launch_lock {

bool isPrivateFolder(const QString &path)
{
    struct stat info {};
    // lstat rather than stat, so a link to a folder is judged as the link itself and fails
    // S_ISDIR.
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return false;
    }
    // The 07777 mask keeps the setuid, setgid and sticky bits, so a folder with mode 1700 fails
    // the test as well.
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

void makeOwnFolderPrivate(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    // Checked on the opened descriptor, not the path, so fchmod changes the very folder that
    // passed the checks.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & 07777) != 0700) {
        ::fchmod(fd, 0700);
    }
    ::close(fd);
}

QString lockPathFor(const QString &socketName)
{
    // Example: "quillby-ui" with the temporary folder /tmp gives "/tmp/quillby-ui.lock"; an
    // absolute name only gains ".lock".
    const QString socketPath =
        QDir::isAbsolutePath(socketName) ? socketName : QDir(QDir::tempPath()).filePath(socketName);
    return socketPath + QStringLiteral(".lock");
}

namespace {

int lockWithoutWaiting(int fd)
{
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result;
}

LockAttempt failed(LockProblem problem, int error)
{
    return {-1, problem, error, {}};
}

} // namespace

LockAttempt takeLockFile(int folder, const char *name)
{
    // O_NONBLOCK: a pipe placed under the name must not hang the launch in open().
    const int fd = ::openat(folder, name, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            return failed(LockProblem::lockIsALink, error);
        }
        return failed(error == EISDIR ? LockProblem::lockNotAFile : LockProblem::lockNotOpened, error);
    }
    struct stat info {};
    // Only a regular file is accepted; a pipe or device that O_NONBLOCK let open is closed again
    // here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failed(LockProblem::lockNotAFile, EINVAL);
    }
    if (lockWithoutWaiting(fd) != 0) {
        const int error = errno;
        ::close(fd);
        // EWOULDBLOCK and EAGAIN both mean another open file holds the lock; any other errno is a
        // refusal by the file system.
        return failed(error == EWOULDBLOCK || error == EAGAIN ? LockProblem::held : LockProblem::lockNotTaken, error);
    }
    // On success the caller owns fd, and the lock lasts as long as that descriptor stays open.
    return {fd, LockProblem::none, 0, {}};
}

namespace {

// Makes each missing folder of `path` with mode 0700.
bool makeFolders(const QByteArray &path)
{
    // The search starts at index 1, so the leading slash of an absolute path gives no empty
    // prefix; for "/a/b" the prefixes are "/a", then "/a/b".
    for (qsizetype slash = path.indexOf('/', 1); ; slash = path.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? path : path.left(slash);
        if (!prefix.isEmpty() && ::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash < 0) {
            return true;
        }
    }
}

} // namespace

LockAttempt takeLockInPrivateFolder(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    if (!makeFolders(path)) {
        // errno is saved before the stat calls below can overwrite it.
        const int error = errno;
        // The first folder on the way whose name a file (or a link to one) takes.
        for (qsizetype slash = path.indexOf('/', 1); ; slash = path.indexOf('/', slash + 1)) {
            const QByteArray prefix = slash < 0 ? path : path.left(slash);
            struct stat info {};
            if (::stat(prefix.constData(), &info) == 0 && !S_ISDIR(info.st_mode)) {
                LockAttempt attempt = failed(LockProblem::folderNotAFolder, error);
                attempt.notAFolder = prefix;
                return attempt;
            }
            if (slash < 0) {
                break;
            }
        }
        return failed(LockProblem::folderNotMade, error);
    }
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) {
            LockAttempt attempt = failed(LockProblem::folderNotAFolder, error);
            attempt.notAFolder = path;
            return attempt;
        }
        return failed(LockProblem::folderNotMade, error);
    }
    struct stat info {};
    LockAttempt attempt;
    // The owner check comes before any chmod, so another user's folder is never changed. The 07700
    // mask drops only the group's and others' bits: 0755 becomes 0700, and 0555 becomes 0500.
    if (::fstat(dir, &info) != 0) {
        attempt = failed(LockProblem::folderNotMade, errno);
    } else if (info.st_uid != ::geteuid()) {
        attempt = failed(LockProblem::folderOfAnotherUser, EPERM);
    } else if ((info.st_mode & 077) != 0 && ::fchmod(dir, info.st_mode & 07700) != 0) {
        // Narrowed, never widened: a folder the user made read-only stays so.
        attempt = failed(LockProblem::folderNotPrivate, errno);
    } else {
        attempt = takeLockFile(dir, "quillby.lock");
    }
    ::close(dir);
    return attempt;
}

} // namespace quillby::launch_lock
