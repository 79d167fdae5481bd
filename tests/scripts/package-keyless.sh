#!/usr/bin/env bash
# A package configured without --sign-key after one configured with it carries no key, and the
# script says so. Only the configure step runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QUILLBY_PACKAGE_DIR="$tmp/build" QUILLBY_PACKAGE_CONFIGURE_ONLY=1
openssl genpkey -algorithm ed25519 -out "$tmp/key.pem" 2>/dev/null
cachedKey() { sed -n 's/^QUILLBY_UPDATE_PUBLIC_KEY:STRING=//p' "$tmp/build/CMakeCache.txt"; }

"$root/scripts/package.sh" --sign-key "$tmp/key.pem" >"$tmp/signed.out"
expected=$(openssl pkey -in "$tmp/key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
[ "$(cachedKey)" = "$expected" ] || { echo "signed: the key is not in the build: '$(cachedKey)'"; exit 1; }

"$root/scripts/package.sh" >"$tmp/keyless.out"
[ -z "$(cachedKey)" ] || { echo "keyless: the earlier key is still in the build: '$(cachedKey)'"; exit 1; }
grep -q "without an update key" "$tmp/keyless.out" || { echo "keyless: the output does not say so:"; cat "$tmp/keyless.out"; exit 1; }
echo "ok"
