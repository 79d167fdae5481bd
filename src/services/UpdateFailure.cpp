/*
 * Sorts a failed package-manager transaction into one of a few failure kinds, each with a fixed
 * plain sentence, and keeps the manager's own cleaned text as details. fromPackageKit searches
 * apt's text for known phrases first, then PackageKit's numeric error code, then the D-Bus error
 * name of a refused call, and ends at `other` when none decides. reasonOf turns the chosen kind
 * into the `reason` sentence ending. forLog joins reason and details for the log, and described
 * builds an `other` failure from the caller's own words.
 */
#include "services/UpdateFailure.h"

#include "platform/PackageKitClient.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <initializer_list>
#include <optional>

namespace quillby {

namespace {

using Kind = UpdateFailure::Kind;

// Every named kind has its own sentence; `other`, and any value outside the enum, falls out of the
// switch to the general sentence below.
QString reasonOf(Kind kind)
{
    switch (kind) {
    case Kind::signatureNotTrusted:
        return QStringLiteral("the Quillby repository\u2019s signature is not trusted on this computer");
    case Kind::downloadDamaged:
        return QStringLiteral("the download was damaged on the way");
    case Kind::repositoryUnreachable:
        return QStringLiteral("the Quillby repository could not be reached");
    case Kind::noSpace:
        return QStringLiteral("there is not enough free disk space");
    case Kind::anotherInstallRunning:
        return QStringLiteral("another installation is running on this computer");
    case Kind::refusedByAdministrator:
        return QStringLiteral("the administrator of this computer does not allow it");
    case Kind::other:
        break;
    }
    return QStringLiteral("the package manager could not install it");
}

// apt's words for each kind, most telling first: a "Failed to fetch" line also names why (a
// signature, a hash), so the network comes last.
struct Words {
    Kind kind;
    std::initializer_list<const char *> words;
};
// The first entry with any matching phrase decides, so order matters: text holding both
// "NO_PUBKEY" and "Failed to fetch" counts as signatureNotTrusted, not repositoryUnreachable. The
// 404 phrase is listed with one space and with two.
const std::array<Words, 6> kWords{{
    {Kind::signatureNotTrusted,
     {"NO_PUBKEY", "is not signed", "signatures were invalid", "signatures couldn't be verified",
      "signature couldn't be verified", "GPG error", "EXPKEYSIG", "BADSIG", "cannot be authenticated",
      "could not be authenticated", "signature verification failed", "untrusted packages"}},
    {Kind::downloadDamaged,
     {"Hash Sum mismatch", "Hashes of expected file", "Size mismatch", "unexpected size", "corrupt"}},
    {Kind::noSpace, {"No space left on device", "enough free space"}},
    {Kind::anotherInstallRunning,
     {"Could not get lock", "Unable to acquire the dpkg frontend lock", "Unable to lock", "another process using it",
      "held by process"}},
    {Kind::refusedByAdministrator, {"Not authorized", "Failed to obtain authentication", "not been authorized"}},
    {Kind::repositoryUnreachable,
     {"Could not resolve", "Temporary failure resolving", "Could not connect", "Connection refused",
      "Connection timed out", "Connection failed", "Network is unreachable", "No route to host", "404  Not Found",
      "404 Not Found",
      "Failed to fetch", "Unable to connect"}},
}};

// Codes not listed give nothing, so the caller can go on to the D-Bus error name.
std::optional<Kind> kindOfCode(uint code)
{
    // PkErrorEnum.
    switch (code) {
    case 5:    // gpg-failure
    case 30:   // bad-gpg-signature
    case 31:   // missing-gpg-signature
    case 50:   // cannot-install-repo-unsigned
    case 51:   // cannot-update-repo-unsigned
        return Kind::signatureNotTrusted;
    case 38:   // invalid-package-file
    case 40:   // package-corrupt
        return Kind::downloadDamaged;
    case 46:   // no-space-on-device
        return Kind::noSpace;
    case 26:   // cannot-get-lock
        return Kind::anotherInstallRunning;
    case 48:   // not-authorized
        return Kind::refusedByAdministrator;
    case 2:    // no-network
    case 10:   // package-download-failed
    case 37:   // repo-not-available
    case 43:   // no-more-mirrors-to-try
    case 64:   // cannot-fetch-sources
        return Kind::repositoryUnreachable;
    default:
        return std::nullopt;
    }
}

// apt's lines as they came, each once (apt repeats a NO_PUBKEY line for every index file), with
// the line breaks PackageKit passed on as the two characters "\n" made real again.
QString cleanDetails(QString text)
{
    // The escaped "\n" is turned into a real break before the split, and "\r\n" next, so both
    // forms end as single breaks. Example: "E: a\\nE: a\r\n\r\nW: b" splits into "E: a", "E: a",
    // "", "W: b", and the loop keeps "E: a\nW: b".
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        // Empty lines and repeats are dropped; lines keep the order they first appeared in.
        if (!trimmed.isEmpty() && !lines.contains(trimmed)) {
            lines << trimmed;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

UpdateFailure UpdateFailure::fromPackageKit(const PackageKitResult &result)
{
    UpdateFailure failure;
    failure.details = cleanDetails(result.failure);
    std::optional<Kind> kind;
    for (const Words &each : kWords) {
        for (const char *word : each.words) {
            // A case-insensitive substring test, so "corrupt" also matches "Corrupted".
            if (failure.details.contains(QLatin1String(word), Qt::CaseInsensitive)) {
                kind = each.kind;
                break;
            }
        }
        if (kind) {
            break;
        }
    }
    if (!kind) {
        // The code is consulted only when no phrase matched, so apt's words win over PackageKit's
        // code.
        kind = kindOfCode(result.errorCode);
    }
    // A call polkit refused (org.freedesktop.PackageKit.Transaction.RefusedByPolicy, ...).
    if (!kind && (result.errorName.contains(QLatin1String("RefusedByPolicy")) ||
                  result.errorName.contains(QLatin1String("NotAuthorized")) ||
                  result.errorName.endsWith(QLatin1String(".AccessDenied")))) {
        // Reached only when neither the text nor the code decided the kind.
        kind = Kind::refusedByAdministrator;
    }
    failure.kind = kind.value_or(Kind::other);
    failure.reason = reasonOf(failure.kind);
    return failure;
}

UpdateFailure UpdateFailure::described(const QString &reason, const QString &details)
{
    // The details are still cleaned, so lines passed on from apt read the same here as in
    // fromPackageKit.
    return UpdateFailure{Kind::other, reason, cleanDetails(details)};
}

QString UpdateFailure::forLog() const
{
    // Details are left out when empty or the same as the reason, so a log never reads "r (r)";
    // reason "r" with details "d" gives "r (d)".
    return details.isEmpty() || details == reason ? reason : reason + QStringLiteral(" (") + details + QLatin1Char(')');
}

} // namespace quillby
