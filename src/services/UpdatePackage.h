#pragma once

#include <QString>

#include <optional>

namespace quillby::update_package {

// Every function here blocks (file reads, dpkg): call them on a worker thread.

// The installed package that owns the file at `path` (`dpkg -S`); nothing when no package
// owns it or dpkg cannot be asked.
std::optional<QString> owningPackage(const QString &path);

// Whether the apt source at `path` (deb822, as the package installs it) is there and usable: a
// regular file of at most 64 KiB with an enabled "deb" entry that names its URIs and a
// `Signed-By:` keyring file that exists. apt checks the repository against that keyring alone.
bool aptSourceConfigured(const QString &path);

} // namespace quillby::update_package
