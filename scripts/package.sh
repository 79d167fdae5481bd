#!/usr/bin/env bash
# Builds the program for /usr and makes a Debian package of it in build-package/:
#   scripts/package.sh && sudo apt install ./build-package/quillby_*.deb
# With --repository <https address> --archive-keyring <public keyring> the package also installs
# the Quillby apt source (/etc/apt/sources.list.d/quillby.sources, deb822, Signed-By the keyring)
# and the keyring (/usr/share/keyrings/quillby-archive-keyring.gpg), so updates come from that
# signed repository through the system's package manager (see scripts/release-repo.sh):
#   scripts/package.sh --repository https://quillby.app/apt --archive-keyring quillby-archive.gpg [cmake options...]
# The keyring is the repository key's public half (gpg --export KEY > quillby-archive.gpg; an
# armored export, gpg --export --armor, is converted to the binary form apt reads); the private
# key is never needed here. Without them the package brings no source (the program then
# only reports newer versions), whatever an earlier run of this script left in the build's cache.
# QUILLBY_PACKAGE_DIR (default build-package/) and QUILLBY_PACKAGE_CONFIGURE_ONLY=1 (stop after
# configuring, skipping the dependency check) let the tests check what a run configures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
repository=""
keyring=""
while [ $# -gt 0 ]; do
  case "$1" in
    --repository) repository=${2:?"--repository needs an https address"}; shift 2 ;;
    --archive-keyring) keyring=${2:?"--archive-keyring needs the public keyring's path"}; shift 2 ;;
    *) break ;;
  esac
done
if [ -n "$repository$keyring" ]; then
  [ -n "$repository" ] && [ -n "$keyring" ] || { echo "package.sh: --repository and --archive-keyring go together" >&2; exit 1; }
  case "$repository" in https://*) ;; *) echo "package.sh: the repository address must be https" >&2; exit 1 ;; esac
  [ -r "$keyring" ] || { echo "package.sh: cannot read $keyring" >&2; exit 1; }
  keyring=$(cd "$(dirname "$keyring")" && pwd)/$(basename "$keyring")
  # apt reads a binary keyring (or an armored one named .asc); refuse anything holding a secret key.
  if gpg --batch --show-keys --with-colons "$keyring" 2>/dev/null | grep -q '^sec'; then
    echo "package.sh: $keyring holds a private key; give the public keyring (gpg --export)" >&2; exit 1
  fi
  gpg --batch --show-keys --with-colons "$keyring" 2>/dev/null | grep -q '^pub' ||
    { echo "package.sh: $keyring is not an OpenPGP public keyring" >&2; exit 1; }
fi
configureOnly=${QUILLBY_PACKAGE_CONFIGURE_ONLY:-0}
[ "$configureOnly" = 1 ] || "$root/scripts/install-deps.sh"
dir=${QUILLBY_PACKAGE_DIR:-"$root/build-package"}
if [ -n "$keyring" ] && [ "$(head -c 5 "$keyring")" = "-----" ]; then
  # apt reads only the binary form under the .gpg name the package installs it as: an armored key
  # there fails every update with NO_PUBKEY.
  mkdir -p "$dir"
  gpg --batch --yes --dearmor -o "$dir/quillby-archive-keyring.gpg" "$keyring"
  echo "package.sh: $keyring is armored; the package installs its binary form ($dir/quillby-archive-keyring.gpg)"
  keyring="$dir/quillby-archive-keyring.gpg"
fi
if [ -n "$repository" ]; then
  echo "package.sh: the package adds the Quillby repository $repository and its keyring: updates install from it"
else
  echo "package.sh: no --repository: this package brings no apt source and only reports newer versions"
fi
# Always passed, empty without a repository: CMake would otherwise keep those of an earlier run.
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DQUILLBY_BUILD_TESTS=OFF -DQUILLBY_BUILD_BENCHMARKS=OFF \
  "-DQUILLBY_APT_REPOSITORY_URL=$repository" "-DQUILLBY_ARCHIVE_KEYRING=$keyring" "$@" >/dev/null
[ "$configureOnly" = 1 ] && exit 0
cmake --build "$dir" -j "${QUILLBY_JOBS:-$(nproc)}"
rm -f "$dir"/quillby_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/quillby_*.deb)
echo "$deb"
if [ -n "$repository" ]; then
  echo "package.sh: publish it with scripts/release-repo.sh --key <the repository key> --out <repository folder> $deb"
fi
