#pragma once

#include <QString>

namespace quillby {

struct PackageKitResult;

// Why an update could not be fetched or installed: one kind a person understands, told in
// `reason`, and what the package manager said (apt's W:/E: lines, as PackageKit passed them on)
// in `details`, for the log and the window's Details.
struct UpdateFailure {
    enum class Kind {
        signatureNotTrusted,      // apt could not verify the repository's signature (NO_PUBKEY, ...)
        downloadDamaged,          // a package or index differs from what the signed index states
        repositoryUnreachable,    // no network, the repository's address did not answer
        noSpace,                  // not enough free disk space
        anotherInstallRunning,    // apt or dpkg is locked by another program
        refusedByAdministrator,   // polkit said no
        other,
    };
    Kind kind = Kind::other;
    // The end of a sentence ("… could not be installed: <reason>"), lower case, without a full
    // stop: never apt's own words.
    QString reason;
    QString details;

    bool operator==(const UpdateFailure &) const = default;

    // How PackageKit ended a transaction that failed: its error code, the D-Bus error of a call
    // that was refused, and apt's text.
    static UpdateFailure fromPackageKit(const PackageKitResult &result);
    // A failure of ours, told in our own words.
    static UpdateFailure described(const QString &reason, const QString &details = {});
    // What goes in the log: the reason and, when there are any, the package manager's words.
    QString forLog() const;
};

} // namespace quillby
