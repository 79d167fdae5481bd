#!/usr/bin/env bash
# The package's apt source and keyring, as a package built from an armored (text) key brings them:
#   - package.sh converts the key to the binary form apt reads, and CMake refuses an armored one;
#   - the .deb marks its apt source a dpkg conffile (an administrator's change survives upgrades);
#   - apt, given that .deb's source and keyring, accepts a repository signed by the key
#     (`apt-get update` in tests/packagekit/sandbox.sh's throwaway mount namespace, so nothing of
#     the machine's apt state changes), where the armored file under the keyring's name fails.
# The program is not built: the .deb is made of the package's "repository" install component
# alone (its apt source and keyring), with the package's own CPack settings.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tmp=$(mktemp -d /tmp/quillby-package-keyring.XXXXXX)
# The sandbox's apt drops to _apt: it must reach the keyring and the repository.
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
export QUILLBY_PACKAGE_DIR="$tmp/build" QUILLBY_PACKAGE_CONFIGURE_ONLY=1
export GNUPGHOME="$tmp/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --passphrase '' --quick-gen-key "Quillby test archive" ed25519 sign never 2>/dev/null
gpg --batch --export --armor "Quillby test archive" >"$tmp/archive.asc"
# A binary keyring starts with a public-key packet (old or new packet format); an armored one with "-----".
binary() { case "$(od -An -tx1 -N1 "$1" | tr -d ' ')" in 98 | 99 | 9a | c6) return 0 ;; *) return 1 ;; esac; }

echo "== package.sh converts an armored key; CMake alone refuses one"
"$root/scripts/package.sh" --repository https://quillby.app/apt --archive-keyring "$tmp/archive.asc" >"$tmp/package.out"
keyring=$(sed -n 's/^QUILLBY_ARCHIVE_KEYRING:[A-Z]*=//p' "$tmp/build/CMakeCache.txt")
[ -f "$keyring" ] && binary "$keyring" || { cat "$tmp/package.out"; fail "the build's keyring is not binary: $keyring"; }
grep -q "armored" "$tmp/package.out" || fail "package.sh did not say it converted the key"
if cmake -S "$root" -B "$tmp/direct" -DQUILLBY_BUILD_TESTS=OFF -DQUILLBY_BUILD_BENCHMARKS=OFF \
    -DQUILLBY_APT_REPOSITORY_URL=https://quillby.app/apt "-DQUILLBY_ARCHIVE_KEYRING=$tmp/archive.asc" \
    >"$tmp/direct.out" 2>&1; then
  fail "CMake took an armored keyring"
fi
grep -q "binary public keyring" "$tmp/direct.out" || { cat "$tmp/direct.out"; fail "CMake did not say why"; }

echo "== the .deb: its apt source is a conffile, its keyring binary"
cat >"$tmp/repository-only.cmake" <<CMAKE
set(CMAKE_INSTALL_COMPONENT repository)
include("$tmp/build/cmake_install.cmake")
CMAKE
cpack -G DEB --config "$tmp/build/CPackConfig.cmake" -B "$tmp/deb" -D CPACK_INSTALL_CMAKE_PROJECTS= \
  -D "CPACK_INSTALL_SCRIPTS=$tmp/repository-only.cmake" -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF >"$tmp/cpack.out" 2>&1 ||
  { cat "$tmp/cpack.out"; fail "cpack"; }
deb=$(ls "$tmp"/deb/quillby_*.deb)
dpkg-deb -e "$deb" "$tmp/control"
dpkg-deb -x "$deb" "$tmp/files"
[ -f "$tmp/control/conffiles" ] && grep -qx /etc/apt/sources.list.d/quillby.sources "$tmp/control/conffiles" ||
  fail "the apt source is not a conffile: $(cat "$tmp/control/conffiles" 2>/dev/null)"
binary "$tmp/files/usr/share/keyrings/quillby-archive-keyring.gpg" || fail "the .deb's keyring is not binary"
grep -qx "Signed-By: /usr/share/keyrings/quillby-archive-keyring.gpg" "$tmp/files/etc/apt/sources.list.d/quillby.sources" ||
  fail "the .deb's source names another keyring"

[ "$(id -u)" = 0 ] || { echo "package-keyring.sh: apt's check needs root (mount namespace)"; exit 77; }
echo "== apt accepts a repository signed by the key, with the .deb's source and keyring"
probe="quillby-probe-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
mkdir -p "$tmp/probe/DEBIAN"
printf 'Package: %s\nVersion: 1.0.0\nArchitecture: all\nMaintainer: Quillby tests <tests@quillby.app>\nDescription: probe package of the keyring test\n' \
  "$probe" >"$tmp/probe/DEBIAN/control"
dpkg-deb --root-owner-group --build "$tmp/probe" "$tmp/$probe.deb" >/dev/null
"$root/scripts/release-repo.sh" --key "Quillby test archive" --out "$tmp/www/repo" "$tmp/$probe.deb" >/dev/null
cp "$tmp/archive.asc" "$tmp/armored-under-the-keyring-name.gpg"
cat >"$tmp/inside.sh" <<'INSIDE'
set -euo pipefail
(cd "$tmp/www" && exec setpriv --pdeathsig KILL -- /usr/bin/python3 -u -m http.server --bind 127.0.0.1 0 >"$tmp/http.log" 2>&1) &
for ((i = 0; i < 100 * scale; i++)); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$tmp/http.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "${port:-}" ] || { echo "the repository server did not start"; exit 1; }
update() {   # update <keyring>: apt-get update with the .deb's source, its address and keyring replaced
  sed -e "s|^URIs: .*|URIs: http://127.0.0.1:$port/repo|" -e "s|^Signed-By: .*|Signed-By: $1|" \
    "$tmp/files/etc/apt/sources.list.d/quillby.sources" >/etc/apt/sources.list.d/quillby.sources
  rm -rf /var/lib/apt/lists/*
  mkdir -p /var/lib/apt/lists/partial
  apt-get update --error-on=any >"$tmp/apt.out" 2>&1
}
update "$tmp/files/usr/share/keyrings/quillby-archive-keyring.gpg" || { cat "$tmp/apt.out"; exit 1; }
# Read whole before grep decides: grep -q leaves at the first match, and apt-cache, still writing,
# would end on SIGPIPE and fail the pipeline under pipefail.
policy=$(apt-cache policy "$probe")
grep -q "Candidate: 1.0.0" <<<"$policy" || { cat "$tmp/apt.out"; echo "$policy"; echo "apt does not offer the probe"; exit 1; }
# The fault it mends: the armored key under a .gpg name.
if update "$tmp/armored-under-the-keyring-name.gpg"; then
  echo "apt took the armored key: this check shows nothing"; exit 1
fi
grep -q "NO_PUBKEY\|not signed" "$tmp/apt.out" || { cat "$tmp/apt.out"; echo "apt failed otherwise"; exit 1; }
INSIDE
"$root/tests/packagekit/sandbox.sh" "$tmp/sandbox" env tmp="$tmp" probe="$probe" bash "$tmp/inside.sh" ||
  fail "apt did not accept the repository with the package's keyring"
echo "ok"
