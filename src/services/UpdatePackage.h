#pragma once

#include <QString>

#include <optional>

namespace quillby::update_package {

// Every function here blocks (file reads): call them on a worker thread.

// `package` when it alone owns the file at `path`, answered from that one package's own record
// in dpkg's database at `dpkgAdminFolder`: its file list (one per installed architecture) names
// the file, no second architecture's list names it too, and no diversion claims the path. Nothing
// otherwise, and nothing when there is no such database. No other package's record is read.
std::optional<QString> owningPackage(const QString &path, const QString &package,
                                     const QString &dpkgAdminFolder = QStringLiteral("/var/lib/dpkg"));

// Whether the apt source at `path` (deb822, as the package installs it) is there and usable: a
// regular file of at most 64 KiB with an enabled "deb" entry that names its URIs and a
// `Signed-By:` keyring file that exists. apt checks the repository against that keyring alone.
bool aptSourceConfigured(const QString &path);

// Removes whatever is at `path` without following or opening it: a folder with everything in
// it, anything else (a file, a symbolic link, a FIFO, a socket) by its name.
void removeLeftovers(const QString &path);

} // namespace quillby::update_package
