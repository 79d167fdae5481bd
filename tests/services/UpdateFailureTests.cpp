/*
 * Checks that UpdateFailure::fromPackageKit turns a failed PackageKitResult (apt's text,
 * PackageKit's numeric code and a D-Bus error name) into a kind, a one-line reason and Details.
 * The first test runs a table of cases and checks each kind and the form of its reason. The second
 * checks how Details split and dedupe apt's lines, and how forLog joins reason and Details.
 */
#include "services/UpdateFailure.h"

#include "platform/PackageKitClient.h"

#include <gtest/gtest.h>

namespace quillby::test {
namespace {

using Kind = UpdateFailure::Kind;

// apt's text as PackageKit passes it on (its line breaks may come as the two characters "\n"),
// with the error code it sends, becomes one kind a person understands. The most telling words
// win: a "Failed to fetch" line that names a signature or a hash is not a network failure.
TEST(UpdateFailure, AptTextAndPackageKitCodesBecomeOneKind)
{
    // code is PackageKit's error code, 0 where only the text decides; errorName is empty unless
    // the refusal came as a D-Bus error from the call itself.
    struct Case {
        const char *name;
        uint code;
        QString errorName;
        QString text;
        Kind kind;
    };
    const Case cases[] = {
        {"NO_PUBKEY on refresh", 64, {},
         QStringLiteral("W: Failed to fetch http://127.0.0.1/repo/dists/stable/InRelease  The following signatures "
                        "couldn't be verified because the public key is not available: NO_PUBKEY 0123456789ABCDEF"),
         Kind::signatureNotTrusted},
        {"signed by another key", 0, {},
         QStringLiteral("E: The repository 'http://127.0.0.1/repo stable InRelease' is not signed."),
         Kind::signatureNotTrusted},
        {"only PackageKit's code", 31, {}, QStringLiteral("missing signature"), Kind::signatureNotTrusted},
        {"a changed package", 10, {},
         QStringLiteral("E: Failed to fetch http://127.0.0.1/repo/pool/main/q/quillby/quillby_1.5.0_amd64.deb  "
                        "Hash Sum mismatch\\n   Hashes of expected file:\\n    - SHA256:aa"),
         Kind::downloadDamaged},
        {"no network", 0, {},
         QStringLiteral("W: Failed to fetch https://quillby.app/apt/dists/stable/InRelease  Temporary failure "
                        "resolving 'quillby.app'"),
         Kind::repositoryUnreachable},
        {"only PackageKit's code for no network", 2, {}, QStringLiteral("cannot download"),
         Kind::repositoryUnreachable},
        {"a full disk", 0, {},
         QStringLiteral("E: You don't have enough free space in /var/cache/apt/archives/."), Kind::noSpace},
        {"apt is locked", 0, {},
         QStringLiteral("E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)"),
         Kind::anotherInstallRunning},
        {"polkit said no", 48, {}, QStringLiteral("Failed to obtain authentication."), Kind::refusedByAdministrator},
        {"polkit refused the call", 0, QStringLiteral("org.freedesktop.PackageKit.Transaction.RefusedByPolicy"),
         QStringLiteral("org.freedesktop.packagekit.system-update not granted"), Kind::refusedByAdministrator},
        {"a package not found is no network failure", 8, {}, QStringLiteral("Package not found"), Kind::other},
        {"anything else", 13, {}, QStringLiteral("Dependency libfoo is not installable"), Kind::other},
    };
    // Collects each distinct reason sentence across all cases, in first-seen order.
    QStringList reasons;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is a failure, so the first PackageKitResult field is always false.
        const UpdateFailure failure =
            UpdateFailure::fromPackageKit(PackageKitResult{false, c.text, c.code, c.errorName});
        EXPECT_EQ(failure.kind, c.kind);
        EXPECT_FALSE(failure.reason.isEmpty());
        // The reason is set inside a sentence of the window, so it must be a single line with no
        // closing full stop.
        EXPECT_FALSE(failure.reason.contains(QLatin1Char('\n')));
        EXPECT_FALSE(failure.reason.endsWith(QLatin1Char('.'))) << "ends a sentence of the window's";
        if (!reasons.contains(failure.reason)) {
            reasons << failure.reason;
        }
    }
    // The twelve cases span seven kinds, so seven distinct reasons is what one sentence per kind
    // gives.
    EXPECT_EQ(reasons.size(), 7) << "one sentence per kind";
}

// apt says the same NO_PUBKEY line for every index; Details show each line once, as lines.
TEST(UpdateFailure, DetailsAreAptsLinesEachOnce)
{
    // The text mixes the two characters "\n" with real line breaks, repeats one line three times
    // and ends in an escaped break; Details keep each line once, in order, and drop the empty
    // tail.
    const UpdateFailure failure = UpdateFailure::fromPackageKit(PackageKitResult{
        false,
        QStringLiteral("W: GPG error: NO_PUBKEY 01\\nW: GPG error: NO_PUBKEY 01\nW: GPG error: NO_PUBKEY 01\n"
                       "E: The repository is not signed.\\n"),
        0, {}});
    EXPECT_EQ(failure.details, QStringLiteral("W: GPG error: NO_PUBKEY 01\nE: The repository is not signed."));
    // forLog is the reason followed by the Details in parentheses, e.g. "reason (line1\nline2)".
    EXPECT_EQ(failure.forLog(), failure.reason + QStringLiteral(" (") + failure.details + QLatin1Char(')'));
}

} // namespace
} // namespace quillby::test
