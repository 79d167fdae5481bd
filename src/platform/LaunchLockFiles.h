#pragma once

// The launch locks' files: a private folder of this user, a lock file opened without following
// links and locked without waiting, and the lock in the state folder that every launch of the
// user reaches. SingleInstanceGuard decides with them which launch runs.

#include <QByteArray>
#include <QString>

namespace quillby::launch_lock {

// A folder only this user can enter: a real folder (no symbolic link), owned by this user,
// mode 0700.
bool isPrivateFolder(const QString &path);
// Narrows a real folder of this user (never through a link) to mode 0700.
void makeOwnFolderPrivate(const QString &path);
// The lock file beside a local socket's path (relative names are in the temporary folder).
QString lockPathFor(const QString &socketName);

// Why a launch lock could not be taken.
enum class LockProblem {
    none,
    held,                 // another process holds it
    folderNotMade,        // the folder (or one above it) cannot be made
    folderNotAFolder,     // the folder's name is taken by a link or a file
    folderOfAnotherUser,
    folderNotPrivate,     // open to others and cannot be narrowed
    lockIsALink,
    lockNotAFile,         // a folder, a pipe, a device...
    lockNotOpened,        // missing and cannot be made, or not readable
    lockNotTaken,         // the file system refused the lock
};

struct LockAttempt {
    int fd = -1;
    LockProblem problem = LockProblem::none;
    int error = 0;         // errno of the failed call
    QByteArray notAFolder;   // for folderNotAFolder: the path whose name a link or a file takes
};

// Opens the lock file `name` (relative to the folder descriptor `folder`, or AT_FDCWD) for
// reading only, never through a link, making it with mode 0600 when missing, and takes the
// exclusive lock on it without waiting. flock needs no write access, so a lock file left in a
// folder that is no longer writable still serves.
LockAttempt takeLockFile(int folder, const char *name);
// Opens `folder` (never through a link), checks that it is this user's, takes away every
// permission of the group and others, and takes the exclusive lock on "quillby.lock" inside it
// without waiting.
LockAttempt takeLockInPrivateFolder(const QString &folder);

} // namespace quillby::launch_lock
