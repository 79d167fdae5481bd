#!/usr/bin/env bash
# Installs what is missing, runs each libFuzzer target over a short, fixed number of inputs, then
# builds and runs every test twice: a normal build and an AddressSanitizer +
# UndefinedBehaviorSanitizer build, each inside a throwaway desktop session. Prints how long each
# phase took at the end, whether it passed or not.
#
# The next build runs at the lowest priority beside the checks of the last one: the sanitizer
# build beside the release tests and checks, the fuzz targets beside the sanitizer tests. The
# tests and the accessibility walk often wait on timers, servers and the screen reader; the build
# takes what they leave and never a CPU they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scale=${QUILLBY_TEST_TIMEOUT_SCALE:-1}

phases=()
phase_name=""
phase_start=$(date +%s)
run_start=$phase_start
record() { phases+=("$(printf '%5d s  %s' "$2" "$1")"); }
phase() {
  local now
  now=$(date +%s)
  [ -n "$phase_name" ] && record "$phase_name" $((now - phase_start))
  phase_name=$1
  phase_start=$now
  echo "== $1"
}

background_pid=""
background_name=""
background_log=""
background_start=0
# Starts a build in the background at the lowest priority: background <variant>
background() {
  background_name="$1 build (in the background)"
  background_log=$(mktemp)
  background_start=$(date +%s)
  echo "== $background_name"
  # In a process group of its own, so that its priority can be given back to all of it at once.
  setsid nice -n 19 "$root/scripts/build.sh" "$1" >"$background_log" 2>&1 &
  background_pid=$!
}
# Waits for the background build, at normal priority again now that nothing else runs (a busy
# machine would otherwise leave it almost nothing; without the right to raise a priority again
# it goes on as it is); shows its output if it failed.
finish_background() {
  local status=0
  renice -n 0 -g "$background_pid" >/dev/null 2>&1 || true
  wait "$background_pid" || status=$?
  record "$background_name" $(($(date +%s) - background_start))
  background_pid=""
  if [ "$status" -ne 0 ]; then
    cat "$background_log"
  else
    tail -n 1 "$background_log"
  fi
  rm -f "$background_log"
  return "$status"
}

summary() {
  local status=$? now
  now=$(date +%s)
  if [ -n "$background_pid" ]; then
    kill -- -"$background_pid" 2>/dev/null || kill "$background_pid" 2>/dev/null || true
    rm -f "$background_log"
  fi
  [ -n "$phase_name" ] && record "$phase_name" $((now - phase_start))
  echo "== phase times ($(nproc) CPUs)"
  printf '  %s\n' "${phases[@]}"
  printf '  %5d s  in all (%s)\n' $((now - run_start)) "$([ "$status" = 0 ] && echo passed || echo failed)"
}
trap summary EXIT

# The tests of one build: every ctest entry, then the history tests together in one program,
# pinned to the first CPU this run may use and then to the first two.
run_tests() {
  local variant=$1 dir=$2
  phase "$variant tests"
  "$root/scripts/no-unlisted-skips.sh" "$root/scripts/with-session.sh" \
    ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout $((600 * scale))
  phase "$variant history tests together in one program, pinned to one CPU, then to two"
  local cpu_list
  mapfile -t cpu_list < <(/usr/bin/python3 -c '
import os
cpus = sorted(os.sched_getaffinity(0))
print(cpus[0]); print(",".join(map(str, cpus[:2])))')
  for cpus in "${cpu_list[@]}"; do
    "$root/scripts/no-unlisted-skips.sh" "$root/scripts/with-session.sh" \
      taskset -c "$cpus" timeout -k 10 $((900 * scale)) "$dir/tests/history/history_tests"
  done
}

phase "packages"
"$root/scripts/install-deps.sh"
phase "layering"
"$root/scripts/check-layering.sh"
phase "release build"
"$root/scripts/build.sh" release

export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1
background asan
run_tests release "$root/build"
phase "coroutine tasks (none started and dropped)"
"$root/scripts/check-async.sh" "$root/build"
phase "accessibility bus (announcements heard, keyboard walk)"
# Its waits grow with the load per CPU (tests/a11y/a11ybus.py); so does its whole limit, read as
# it starts: at least 1, at most 4 times.
load_scale=$(awk -v cpus="$(nproc)" '{ s = int($1 / cpus + 0.999); print (s < 1 ? 1 : (s > 4 ? 4 : s)) }' /proc/loadavg)
timeout $((720 * scale * load_scale)) "$root/scripts/a11y-check.sh" "$root/build"
phase "asan build (what is left of it)"
finish_background

# The fuzz targets build beside the sanitizer tests, which leave CPU idle while they wait on
# timers, servers and a single pinned CPU; the short fuzz run follows. The fuzz run keeps its own
# sanitizer options (scripts/fuzz.sh), not the tests'.
background fuzz
run_tests asan "$root/build-asan"
phase "fuzz build (what is left of it)"
finish_background
phase "fuzz targets"
env -u ASAN_OPTIONS -u UBSAN_OPTIONS "$root/scripts/fuzz.sh" --check
