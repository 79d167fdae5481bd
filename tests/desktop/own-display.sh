#!/usr/bin/env bash
# Runs a command on an X display of its own: a private Xvfb with openbox as its window manager.
#   own-display.sh [--no-window-manager] <command> [args...]
# A test that waits for its window to become active or for the keyboard focus cannot share a
# display with other tests: any window another test opens there may take the activation or the
# focus away. The display number is the first free one, chosen by Xvfb itself (-displayfd), so
# any number of these run side by side. QUILLBY_DISPLAY_SIZE sets the screen (default
# 1280x1024x24, the session's). --no-window-manager leaves the display without one, for a
# command that starts its own. The command's exit status is returned.
set -euo pipefail
window_manager=1
if [ "${1:-}" = "--no-window-manager" ]; then
  window_manager=0
  shift
fi
size=${QUILLBY_DISPLAY_SIZE:-1280x1024x24}
scale=${QUILLBY_TEST_TIMEOUT_SCALE:-1}
work=$(mktemp -d)
xvfb_pid="" wm_pid=""
cleanup() {
  set +e
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Xvfb writes the display number on the descriptor once it accepts clients; reading a pipe waits
# for exactly that, or for its end should Xvfb fail to start.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "$size" -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
number=""
read -r number <"$work/display" || true
if [ -z "$number" ]; then
  echo "own-display: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY WAYLAND_DISPLAY

status=0
if [ "$window_manager" = 0 ]; then
  "$@" || status=$?
  exit $status
fi

# openbox touches a file once it manages the screen: up to 30 seconds (times the time-out scale).
openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 $((300 * scale))); do
  [ -e "$work/wm-ready" ] && break
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
if [ ! -e "$work/wm-ready" ]; then
  echo "own-display: openbox did not start on $DISPLAY" >&2
  cat "$work/openbox.log" >&2
  exit 1
fi

"$@" || status=$?
exit $status
