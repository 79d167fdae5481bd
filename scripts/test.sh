#!/usr/bin/env bash
# Installs what is missing, runs each libFuzzer target over a short, fixed number of inputs, then
# builds and runs every test twice: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, each inside a throwaway desktop session. Prints how long each
# phase took at the end, whether it passed or not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scale=${QUILLBY_TEST_TIMEOUT_SCALE:-1}

phases=()
phase_name=""
phase_start=$(date +%s)
run_start=$phase_start
phase() {
  local now
  now=$(date +%s)
  [ -n "$phase_name" ] && phases+=("$(printf '%5d s  %s' $((now - phase_start)) "$phase_name")")
  phase_name=$1
  phase_start=$now
  echo "== $1"
}
summary() {
  local status=$? now
  now=$(date +%s)
  [ -n "$phase_name" ] && phases+=("$(printf '%5d s  %s' $((now - phase_start)) "$phase_name")")
  echo "== phase times ($(nproc) CPUs)"
  printf '  %s\n' "${phases[@]}"
  printf '  %5d s  in all (%s)\n' $((now - run_start)) "$([ "$status" = 0 ] && echo passed || echo failed)"
}
trap summary EXIT

phase "packages"
"$root/scripts/install-deps.sh"
phase "layering"
"$root/scripts/check-layering.sh"
phase "fuzz targets"
"$root/scripts/fuzz.sh" --check
for variant in release asan; do
  dir="$root/build"; [ "$variant" = asan ] && dir="$root/build-asan"
  phase "$variant build"
  "$root/scripts/build.sh" "$variant"
  phase "$variant tests"
  export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
  "$root/scripts/no-unlisted-skips.sh" "$root/scripts/with-session.sh" \
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout $((600 * scale))
  phase "$variant history tests together in one program, pinned to one CPU, then to two"
  # The first CPU this run may use, then the first two (CI may itself be pinned to any of them).
  mapfile -t cpu_list < <(/usr/bin/python3 -c '
import os
cpus = sorted(os.sched_getaffinity(0))
print(cpus[0]); print(",".join(map(str, cpus[:2])))')
  for cpus in "${cpu_list[@]}"; do
    "$root/scripts/no-unlisted-skips.sh" "$root/scripts/with-session.sh" \
      taskset -c "$cpus" timeout -k 10 $((900 * scale)) "$dir/tests/history/history_tests"
  done
  if [ "$variant" = release ]; then
    phase "coroutine tasks (none started and dropped)"
    "$root/scripts/check-async.sh" "$dir"
    phase "accessibility bus (announcements heard, keyboard walk)"
    timeout $((480 * scale)) "$root/scripts/a11y-check.sh" "$dir"
  fi
done
