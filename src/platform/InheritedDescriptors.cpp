/*
 * Marks every descriptor above standard error close-on-exec: first with one close_range call over
 * the whole range, and where that call fails, by walking /proc/self/fd and setting the flag on
 * each descriptor in turn.
 */
#include "platform/InheritedDescriptors.h"

#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

namespace quillby {

void closeInheritedDescriptorsOnExec()
{
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
        return;
    }
    // A kernel before 5.11: one descriptor at a time.
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder) {
        return;
    }
    const int own = ::dirfd(folder);
    while (const dirent *entry = ::readdir(folder)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", names that are not whole numbers, the three standard descriptors and
        // the descriptor the listing itself reads through.
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) {
            continue;
        }
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
        }
    }
    ::closedir(folder);
}

} // namespace quillby
