#!/usr/bin/env bash
# Configures and builds one variant: build.sh [release|asan|app|fuzz] [extra cmake args...]
# release builds everything (tests, tools and benchmarks); asan the test programs and the program
# they start; app builds only the program;
# fuzz builds the libFuzzer targets (tests/fuzz) into build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
variant=${1:-release}
shift || true
# The test builds (release, asan, fuzz) keep line tables only: enough for every stack trace and
# sanitizer report, at two thirds of the compile time of full debug information and with much
# smaller programs to link.
lines_only=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG"
            -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG")
case "$variant" in
  release) dir="$root/build"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "${lines_only[@]}" -DQUILLBY_BUILD_TESTS=ON -DQUILLBY_BUILD_BENCHMARKS=ON) ;;
  app) dir="$root/build-app"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLBY_BUILD_TESTS=OFF -DQUILLBY_BUILD_BENCHMARKS=OFF) ;;
  asan) dir="$root/build-asan"; flags=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only"
        -DCMAKE_C_FLAGS_DEBUG="-O0 -gline-tables-only" -DQUILLBY_SANITIZE=ON -DQUILLBY_BUILD_TESTS=ON -DQUILLBY_BUILD_BENCHMARKS=OFF) ;;
  fuzz) dir="$root/build-fuzz"; flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "${lines_only[@]}" -DQUILLBY_FUZZ=ON -DQUILLBY_BUILD_TESTS=OFF -DQUILLBY_BUILD_BENCHMARKS=OFF) ;;
  *) echo "usage: build.sh [release|asan|app|fuzz]" >&2; exit 2 ;;
esac
# ccache keeps every compile step of earlier builds (any clone or work tree of this machine: paths
# under the checkout are hashed relative to it), so a repeat build rebuilds only what changed.
# Its settings go into the build folder's compiler launcher, so that a later
# `cmake --build <folder>` uses them too: under ccache's default size (5 GB) one such build
# would trim the cache that the release, sanitizer and fuzz builds share.
launcher=()
if command -v ccache >/dev/null; then
  ccache_settings="CCACHE_BASEDIR=$root;CCACHE_NOHASHDIR=1;CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
  ccache_settings+=";CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}"
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="env;$ccache_settings;ccache"
            -DCMAKE_C_COMPILER_LAUNCHER="env;$ccache_settings;ccache")
fi
cmake -S "$root" -B "$dir" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_C_COMPILER=clang-19 "${launcher[@]}" "${flags[@]}" "$@" >/dev/null
targets=()
[ "$variant" = fuzz ] && targets=(--target quillby_fuzz_targets)
# The sanitizer build is for the ctest entries alone (its tools would never run).
[ "$variant" = asan ] && targets=(--target quillby_test_programs)
cmake --build "$dir" -j "${QUILLBY_JOBS:-$(nproc)}" "${targets[@]}"
