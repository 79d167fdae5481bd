#!/usr/bin/env bash
# A package configured without --repository after one configured with it brings no apt source,
# and the script says so; a keyring holding a private key is refused. Only the configure step runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUILLBY_PACKAGE_DIR="$tmp/build" QUILLBY_PACKAGE_CONFIGURE_ONLY=1
export GNUPGHOME="$tmp/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --passphrase '' --quick-gen-key "Quillby test archive" ed25519 sign never 2>/dev/null
gpg --batch --export "Quillby test archive" >"$tmp/keyring.gpg"
gpg --batch --pinentry-mode loopback --passphrase '' --export-secret-keys "Quillby test archive" >"$tmp/secret.gpg"
cached() { sed -n "s/^$1:[A-Z]*=//p" "$tmp/build/CMakeCache.txt"; }

"$root/scripts/package.sh" --repository https://quillby.app/apt --archive-keyring "$tmp/keyring.gpg" >"$tmp/with.out"
[ "$(cached QUILLBY_APT_REPOSITORY_URL)" = https://quillby.app/apt ] || { echo "with: no repository in the build"; exit 1; }
[ "$(cached QUILLBY_ARCHIVE_KEYRING)" = "$tmp/keyring.gpg" ] || { echo "with: no keyring in the build"; exit 1; }
grep -q "^Signed-By: /usr/share/keyrings/quillby-archive-keyring.gpg$" "$tmp/build/quillby.sources" &&
  grep -q "^URIs: https://quillby.app/apt$" "$tmp/build/quillby.sources" ||
  { echo "with: the apt source is not as expected:"; cat "$tmp/build/quillby.sources"; exit 1; }

if "$root/scripts/package.sh" --repository https://quillby.app/apt --archive-keyring "$tmp/secret.gpg" >"$tmp/secret.out" 2>&1; then
  echo "a keyring with a private key was taken"; exit 1
fi
if "$root/scripts/package.sh" --repository http://quillby.app/apt --archive-keyring "$tmp/keyring.gpg" >"$tmp/http.out" 2>&1; then
  echo "a plain http repository was taken"; exit 1
fi

"$root/scripts/package.sh" >"$tmp/without.out"
[ -z "$(cached QUILLBY_APT_REPOSITORY_URL)$(cached QUILLBY_ARCHIVE_KEYRING)" ] ||
  { echo "without: the earlier repository is still in the build"; exit 1; }
grep -q "no apt source" "$tmp/without.out" || { echo "without: the output does not say so:"; cat "$tmp/without.out"; exit 1; }
echo "ok"
