#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quillby::update_package {

// The first enabled "deb" entry of a deb822 apt source file, as the package installs it.
struct AptSource {
    QStringList uris;
    QStringList suites;
    QStringList components;
    QString signedBy;   // the keyring apt checks the repository with
};

// Blocks (a file read): call it on a worker thread. Nothing when the file is not a regular file
// of at most 64 KiB or holds no enabled "deb" entry with URIs and suites.
std::optional<AptSource> readAptSource(const QString &path);

// The start of the names apt gives the files it keeps in its lists folder for `suite` of the
// repository at `uri` ("https://example.org/repo", "stable" → "example.org_repo_dists_stable_"):
// the address without its scheme and user, with apt's quoting, '/' written as '_'.
QString aptListsPrefix(const QString &uri, const QString &suite);

// What apt's lists (the indexes apt fetched and checked against each source's key) say of
// `package` for an update from `source`.
struct SourceVerdict {
    // Every version of the package that `source` offers.
    QStringList versions;
    // Empty, or why nothing may be installed, naming the other source: it calls itself by the
    // origin of `source` (the Origin of its Release, or the origin PackageKit's `originLabel`
    // "<origin>-<suite>-<component>" starts with), so PackageKit's package ids cannot tell the
    // two apart; or it offers the package at a version newer than `current` and not older than
    // the newest of `source`, so apt may take it from there.
    QString conflict;
};

// Blocks (reads the lists, which may be large): call it on a worker thread.
SourceVerdict judgeSources(const QString &listsFolder, const AptSource &source, const QString &package,
                           const QString &originLabel, const QString &current);

} // namespace quillby::update_package
