#!/usr/bin/env bash
# Updates through a real packagekitd (apt backend) and polkitd from a repository built and signed
# at test time, inside a throwaway mount namespace (tests/packagekit/sandbox.sh): the machine's apt
# sources, package lists, apt cache and dpkg state never change.
#   tests/packagekit/real-packagekit.sh <services_tests binary>
# A probe package of a name of its own (quillby-probe-<random>, version 1.0.0) is installed in the
# namespace's dpkg state; then, with the RealPackageKitTest cases of services_tests:
#   1. 1.1.0 in the signed repository installs from the menu;
#   2. 1.2.0 is downloaded (only-download) and installs at system sleep under the delay lock;
#   3. 1.3.0 with InRelease signed by another key is refused by apt, and Quillby says so;
#   4. 1.3.0 whose .deb differs from what Packages states is refused by apt, and Quillby says so.
# After each, dpkg's state inside the namespace shows what was installed; a bus monitor records
# every call to PackageKit, which must never name a file (no InstallFiles, no path of the home).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tests=$(readlink -f "${1:?"the services_tests binary"}")
[ "$(id -u)" = 0 ] || { echo "real-packagekit.sh: needs root for the mount namespace and packagekitd"; exit 77; }
work=$(mktemp -d /tmp/quillby-real-packagekit.XXXXXX)
# The daemons drop to their own users (polkitd, _apt): they must reach the bus socket and the repository.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
export QUILLBY_REAL_PACKAGEKIT_TESTS="$tests" QUILLBY_RELEASE_REPO="$root/scripts/release-repo.sh"
"$here/sandbox.sh" "$work" bash "$here/real-packagekit-inner.sh"
