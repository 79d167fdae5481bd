#!/usr/bin/env bash
# Builds the signed Quillby apt repository from .deb files:
#   scripts/release-repo.sh --key <key id or fingerprint> --out <folder> <package.deb>...
# The folder then holds a flat repository under dists/ and pool/ (Packages, Packages.gz, Release,
# InRelease, Release.gpg), ready to be copied as it is to the address the package's apt source
# names (QUILLBY_APT_REPOSITORY_URL). Debian's apt accepts it only when InRelease is signed by the
# key whose public half the package installed as /usr/share/keyrings/quillby-archive-keyring.gpg,
# and each package only when its SHA-256 matches Packages.
# The private key stays in the GnuPG home of the person who releases (GNUPGHOME); it is never
# written into this folder or the source tree. An earlier output folder keeps its pool, so the
# repository offers every version it was given.
# QUILLBY_APT_ORIGIN, QUILLBY_APT_SUITE and QUILLBY_APT_COMPONENT (default Quillby, stable, main)
# must match the build's values: the program installs only from that origin.
set -euo pipefail
key=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key=${2:?"--key needs a key id"}; shift 2 ;;
    --out) out=${2:?"--out needs a folder"}; shift 2 ;;
    --) shift; break ;;
    -*) echo "release-repo.sh: unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
[ -n "$key" ] && [ -n "$out" ] && [ $# -gt 0 ] || {
  echo "usage: release-repo.sh --key <key id> --out <folder> <package.deb>..." >&2; exit 2; }
command -v apt-ftparchive >/dev/null || { echo "release-repo.sh: apt-ftparchive (apt-utils) is needed" >&2; exit 1; }
origin=${QUILLBY_APT_ORIGIN:-Quillby}
suite=${QUILLBY_APT_SUITE:-stable}
component=${QUILLBY_APT_COMPONENT:-main}

mkdir -p "$out/pool/$component"
for deb in "$@"; do
  package=$(dpkg-deb --field "$deb" Package)
  version=$(dpkg-deb --field "$deb" Version)
  architecture=$(dpkg-deb --field "$deb" Architecture)
  letter=${package:0:1}
  mkdir -p "$out/pool/$component/$letter/$package"
  # The pool name is Debian's own (<package>_<version without epoch>_<arch>.deb): apt-ftparchive
  # indexes an architecture's files by that name.
  cp -f "$deb" "$out/pool/$component/$letter/$package/${package}_${version#*:}_${architecture}.deb"
done
# Every architecture the pool holds gets its index.
architectures=$(find "$out/pool" -name '*.deb' -exec dpkg-deb --field {} Architecture \; | grep -vx all | sort -u | tr '\n' ' ' || true)
[ -n "$architectures" ] || architectures="$(dpkg --print-architecture) "
cd "$out"
rm -rf "dists/$suite"
for architecture in $architectures; do
  binary="dists/$suite/$component/binary-$architecture"
  mkdir -p "$binary"
  apt-ftparchive --arch "$architecture" packages "pool/$component" >"$binary/Packages"
  gzip -9kn "$binary/Packages"
done
apt-ftparchive \
  -o "APT::FTPArchive::Release::Origin=$origin" -o "APT::FTPArchive::Release::Label=$origin" \
  -o "APT::FTPArchive::Release::Suite=$suite" -o "APT::FTPArchive::Release::Codename=$suite" \
  -o "APT::FTPArchive::Release::Components=$component" \
  -o "APT::FTPArchive::Release::Architectures=${architectures% }" \
  release "dists/$suite" >"dists/$suite/Release.new"
mv "dists/$suite/Release.new" "dists/$suite/Release"
gpg --batch --yes --local-user "$key" --clearsign -o "dists/$suite/InRelease" "dists/$suite/Release"
gpg --batch --yes --local-user "$key" --armor --detach-sign -o "dists/$suite/Release.gpg" "dists/$suite/Release"
echo "release-repo.sh: $out/dists/$suite signed by $key ($origin $suite $component: ${architectures% })"
