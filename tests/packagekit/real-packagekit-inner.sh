#!/usr/bin/env bash
# The body of real-packagekit.sh, run by sandbox.sh inside the namespace ($work, $scale and
# sandbox_start_packagekit come from there).
set -euo pipefail
step() { echo "== $*"; }
fail() {
  echo "FAILED: $*"
  for log in packagekitd polkitd http monitor; do echo "--- $log"; tail -n 40 "$work/$log.log" 2>/dev/null || true; done
  echo "--- apt lists"; ls -la /var/lib/apt/lists
  echo "--- apt-get update"; apt-get update 2>&1 | tail -n 20
  exit 1
}
probe="quillby-probe-$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
export HOME="$work/home"
mkdir -p "$HOME"
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --passphrase '' --quick-gen-key "Quillby probe archive" ed25519 sign never 2>/dev/null
gpg --batch --passphrase '' --quick-gen-key "Someone else" ed25519 sign never 2>/dev/null
mkdir -p "$work/keyrings"
gpg --batch --export "Quillby probe archive" >"$work/keyrings/probe-archive.gpg"

deb() {   # deb <version>: builds $work/debs/<probe>_<version>.deb
  local d="$work/pkgroot/$1"
  mkdir -p "$d/DEBIAN" "$d/srv/$probe" "$work/debs"
  printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: Quillby tests <tests@quillby.app>\nDescription: probe package of the update tests\n' \
    "$probe" "$1" "$(dpkg --print-architecture)" >"$d/DEBIAN/control"
  echo "$1" >"$d/srv/$probe/version"
  dpkg-deb --root-owner-group --build "$d" "$work/debs/${probe}_$1.deb" >/dev/null
  echo "$work/debs/${probe}_$1.deb"
}
installed() { dpkg-query -W -f='${Version}' "$probe" 2>/dev/null || true; }
publish() {   # publish <key> <deb>...: (re)builds the served repository
  rm -rf "$work/www/repo"
  "$QUILLBY_RELEASE_REPO" --key "$1" --out "$work/www/repo" "${@:2}" >/dev/null
}
feed() {   # feed <version>
  cat >"$work/www/appcast.xml" <<XML
<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><item><title>Quillby</title><link>https://quillby.app/download</link><sparkle:version>$1</sparkle:version></item></channel></rss>
XML
}
run() {   # run <test name> [KEY=value...]
  local name=$1
  shift
  env "$@" QUILLBY_PACKAGEKIT_BUS="$DBUS_SYSTEM_BUS_ADDRESS" QUILLBY_PROBE_FEED="http://127.0.0.1:$port/appcast.xml" \
    QUILLBY_PROBE_PACKAGE="$probe" QUILLBY_PROBE_ORIGIN="quillby-stable-main" QUILLBY_PROBE_INSTALLED="$(installed)" \
    QUILLBY_PROBE_SOURCE=/etc/apt/sources.list.d/quillby.sources QT_QPA_PLATFORM=offscreen \
    "$QUILLBY_REAL_PACKAGEKIT_TESTS" --gtest_filter="RealPackageKitTest.$name" --gtest_brief=0 >"$work/$name.out" 2>&1 ||
    { cat "$work/$name.out"; fail "$name"; }
  grep -q "\[  PASSED  \] 1 test" "$work/$name.out" || { cat "$work/$name.out"; fail "$name did not run"; }
  grep "^told:" "$work/$name.out" || true
}

step "probe $probe 1.0.0 installed in the namespace's dpkg state"
dpkg -i "$(deb 1.0.0)" >/dev/null
mkdir -p "$work/www"
publish "Quillby probe archive" "$(deb 1.1.0)"
feed 1.1.0
(cd "$work/www" && exec setpriv --pdeathsig KILL -- /usr/bin/python3 -u -m http.server --bind 127.0.0.1 0 >"$work/http.log" 2>&1) &
for ((i = 0; i < 100 * scale; i++)); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/http.log" | head -n 1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "${port:-}" ] || fail "the repository server did not start"
# The source as the quillby package installs it, only with the test's address and keyring.
cat >/etc/apt/sources.list.d/quillby.sources <<SRC
Types: deb
URIs: http://127.0.0.1:$port/repo
Suites: stable
Components: main
Signed-By: $work/keyrings/probe-archive.gpg
SRC
daemon dbus-monitor --system "destination=org.freedesktop.PackageKit" >"$work/monitor.log" 2>&1 &
monitor=$!
sandbox_start_packagekit || fail "packagekitd did not start"

step "1. the menu installs 1.1.0 from the signed repository"
run MenuInstallsTheNewerSignedVersion
[ "$(installed)" = 1.1.0 ] || fail "installed: $(installed), not 1.1.0"
grep -q "^1.1.0" "/srv/$probe/version" || fail "the files of 1.1.0 are not in place"

step "2. 1.2.0 downloads, then installs at system sleep"
publish "Quillby probe archive" "$work/debs/${probe}_1.1.0.deb" "$(deb 1.2.0)"
feed 1.2.0
run SystemSleepInstallsTheDownloadedVersionUnderTheDelayLock
[ "$(installed)" = 1.2.0 ] || fail "installed: $(installed), not 1.2.0"

step "3. InRelease signed by another key: apt refuses the repository"
publish "Someone else" "$work/debs/${probe}_1.2.0.deb" "$(deb 1.3.0)"
feed 1.3.0
run ARefusedRepositoryIsToldAndNothingInstalls QUILLBY_PROBE_REFUSAL="signature is not trusted"
[ "$(installed)" = 1.2.0 ] || fail "installed: $(installed) from a repository signed by another key"

step "4. a package whose hash differs from Packages: apt refuses it"
publish "Quillby probe archive" "$work/debs/${probe}_1.2.0.deb" "$work/debs/${probe}_1.3.0.deb"
pooled=$(find "$work/www/repo/pool" -name "${probe}_1.3.0_*.deb")
# One byte changed in place: same name, version and size, other bytes than the signed index states.
last=$(($(stat -c %s "$pooled") - 1))
byte=$(od -An -tu1 -j "$last" -N1 "$pooled" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$pooled" bs=1 seek="$last" conv=notrunc status=none
run ARefusedRepositoryIsToldAndNothingInstalls QUILLBY_PROBE_REFUSAL="download was damaged"
[ "$(installed)" = 1.2.0 ] || fail "installed: $(installed) from a package whose hash differs"

step "5. another repository, signed by another key, whose Release also says Origin: Quillby"
publish "Quillby probe archive" "$work/debs/${probe}_1.2.0.deb"
rm -rf "$work/www/other"
"$QUILLBY_RELEASE_REPO" --key "Someone else" --out "$work/www/other" "$work/debs/${probe}_1.3.0.deb" >/dev/null
gpg --batch --export "Someone else" >"$work/keyrings/someone-else.gpg"
# As an administrator would add it: its own address and key; apt accepts it.
cat >/etc/apt/sources.list.d/other.sources <<SRC
Types: deb
URIs: http://127.0.0.1:$port/other
Suites: stable
Components: main
Signed-By: $work/keyrings/someone-else.gpg
SRC
run ARefusedRepositoryIsToldAndNothingInstalls \
  QUILLBY_PROBE_REFUSAL="another apt source, 127\.0\.0\.1:$port/other/dists/stable, also calls itself Quillby"
[ "$(installed)" = 1.2.0 ] || fail "installed: $(installed) from another repository that calls itself Quillby"
rm -f /etc/apt/sources.list.d/other.sources

step "nothing but package ids reached PackageKit"
kill "$monitor" 2>/dev/null || true
grep -q "member=UpdatePackages" "$work/monitor.log" || fail "the bus monitor saw no install"
! grep -q "member=InstallFiles" "$work/monitor.log" || fail "a file was handed to PackageKit"
! grep -qF "$HOME" "$work/monitor.log" || fail "a path of the home reached PackageKit"
! grep -q '\.deb"' "$work/monitor.log" || fail "a package file reached PackageKit"
echo "ok: $probe installed 1.1.0 from the menu and 1.2.0 at sleep; another key, another hash and another repository calling itself Quillby were refused"
