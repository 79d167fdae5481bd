#!/usr/bin/env bash
# The running program's figures at rest with one Dexcom account: resident memory, threads,
# CPU and new session-bus connections over a window after a warm-up, in a throwaway desktop
# session with a tray host. Needs a release build (scripts/build.sh release).
#   idle-figures.sh [warm-up seconds] [window seconds] [onboarding|terms|insights]   (default 60 60)
# The third argument keeps that window (each has the animated background) open throughout,
# under a window manager. QUILLBY_IDLE_BUILD names another build folder (default build/).
# For a soak: QUILLBY_IDLE_FAST=1 makes the service move on every few seconds (a poll and a new
# reading about every 15 s, values swinging through the alert thresholds), QUILLBY_IDLE_SAMPLE=S
# prints memory (and the readings the graph and saved history hold) every S seconds, QUILLBY_IDLE_FAULTS=1 (with FAST) makes one readings request a
# minute fail in one of several ways, QUILLBY_IDLE_HISTORY=1 turns saved history on, and QUILLBY_IDLE_WRAP runs the program under a tool
# (e.g. "heaptrack -o /tmp/soak"). QUILLBY_IDLE_SPEED=F runs the service and the program on a clock
# that goes F times as fast as the wall clock (libfaketime, which also shortens their sleeps and
# timers), so a soak of N hours of their time takes N/F hours; every time the probe prints is theirs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
warmup=${1:-60}
window=${2:-60}
open=${3:-}
if [ "${QUILLBY_IN_SESSION:-}" != "1" ]; then
  exec "$root/scripts/with-session.sh" "$0" "$warmup" "$window" "$open"
fi
bench="${QUILLBY_IDLE_BUILD:-$root/build}/bench/app"
# A tray host, so the program shows its icon and title as on a desktop.
trayer --expand true --widthtype request >/dev/null 2>&1 &
tray_pid=$!
clock=()
if [ -n "${QUILLBY_IDLE_SPEED:-}" ]; then
  clock=(faketime -m -f "+0 x$QUILLBY_IDLE_SPEED")
fi
fifo=$(mktemp -u)
mkfifo "$fifo"
# In a process group of its own (setsid does not fork here: a background job of a script is no
# group leader), so that the end takes the service with the faketime wrapper that forked it.
setsid "${clock[@]}" "$bench/quillby_fake_dexcom" ${QUILLBY_IDLE_FAST:+--fast} ${QUILLBY_IDLE_FAULTS:+--faults} >"$fifo" &
service_pid=$!
read -r origin <"$fifo"
rm -f "$fifo"
wm_pid=
if [ -n "$open" ] && command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  wm_pid=$!
fi
trap 'kill -- -$service_pid 2>/dev/null; kill $tray_pid $wm_pid 2>/dev/null || true' EXIT
${QUILLBY_IDLE_WRAP:-} "${clock[@]}" "$bench/quillby_idle_probe" --origin "$origin" --warmup "$warmup" --window "$window" \
  ${QUILLBY_IDLE_MAPS:+--maps} ${open:+--open "$open"} ${QUILLBY_IDLE_SAMPLE:+--sample "$QUILLBY_IDLE_SAMPLE"} \
  ${QUILLBY_IDLE_HISTORY:+--history}
