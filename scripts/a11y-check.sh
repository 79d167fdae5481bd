#!/usr/bin/env bash
# Checks the program over the accessibility bus (AT-SPI) in a throwaway desktop session with a
# window manager: the announcer heard by a bus listener and by Orca, then the keyboard-only walk
# from an empty home through onboarding, Settings, the feedback window and the Insights consent
# sheet, and the Insights window (collecting card, profile chart) with Orca. Then the keyboard walk
# once more, in a session of its own, under GNOME's platform theme (which presses buttons on Return
# by itself), on the bus only.
#   a11y-check.sh [build folder]        (default: build/, a release build)
#
# Every wait of the checks ends on the event it waits for (a bus event, a line of Orca's log, a
# change of focus), never on a sleep. Their bounds only say when to give up, and they grow with the
# machine's load: QUILLBY_TEST_TIMEOUT_SCALE multiplies them, the load average of the last minute
# per CPU multiplies them again (read as each wait starts, at least 1, at most 8), and a wait on
# what Orca is to speak does not count the time Orca spends on events it queued before (up to four
# times its bound): a loaded machine leaves Orca seconds behind the program. Before each step the
# walk lets Orca speak what the last one did, as a listener does. (tests/a11y/a11ybus.py)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
if [ "${QUILLBY_IN_SESSION:-}" != "1" ]; then
  "$root/scripts/with-session.sh" "$0" "$build"
  QUILLBY_A11Y_THEME=gnome QUILLBY_WALK_ORCA=0 exec "$root/scripts/with-session.sh" "$0" "$build"
fi
out=${QUILLBY_A11Y_OUT:-$build/a11y-check}
if [ "${QUILLBY_A11Y_THEME:-}" = "gnome" ]; then
  out=$out-gnome
  export QT_QPA_PLATFORMTHEME=gnome XDG_CURRENT_DESKTOP=GNOME
fi
rm -rf "$out" && mkdir -p "$out"
export QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=0 GTK_MODULES=
# The accessibility bus of this session, and a window manager so windows take focus.
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
bus_pid=$!
openbox --sm-disable --startup "touch $out/openbox-ready" >/dev/null 2>&1 &
wm_pid=$!
# A stand-in for a person's own screen reader: a process named "orca" of this user. The checks
# start an Orca of their own and must leave every other one running.
cp /bin/sleep "$out/orca"
"$out/orca" 86400 &
their_orca=$!
trap 'kill $wm_pid $bus_pid $their_orca 2>/dev/null || true' EXIT
# Up to 30 seconds for the window manager, times QUILLBY_TEST_TIMEOUT_SCALE on a slow machine and
# times the load per CPU on a loaded one; openbox touches the file once it has started.
load_scale=$(awk -v cpus="$(nproc)" '{ s = int($1 / cpus + 0.999); print (s < 1 ? 1 : (s > 8 ? 8 : s)) }' /proc/loadavg)
for _ in $(seq 1 $((300 * ${QUILLBY_TEST_TIMEOUT_SCALE:-1} * load_scale))); do [ -e "$out/openbox-ready" ] && break; sleep 0.1; done
[ -e "$out/openbox-ready" ] || { echo "openbox did not start" >&2; exit 1; }
py=/usr/bin/python3
cd "$root/tests/a11y"
if [ "${QUILLBY_A11Y_THEME:-}" != "gnome" ]; then
  echo "-- announcements on the bus (listener and Orca)"
  "$py" announcement_bus_check.py "$build/tests/a11y/quillby_announcement_probe" --orca "$out/orca-probe.log"
fi
echo "-- keyboard walk${QUILLBY_A11Y_THEME:+ under the $QUILLBY_A11Y_THEME platform theme}"
# Orca on the walk: each control the focus reaches must be spoken with its name, each combo box
# with its value on focus and on change, each announcement heard (QUILLBY_WALK_ORCA=0: the bus only).
walk_orca=(--orca "$out/orca-walk.log")
[ "${QUILLBY_WALK_ORCA:-1}" = "0" ] && walk_orca=()
"$py" keyboard_walk.py "$build/tests/a11y/quillby_loopback" --report "$out/announcements.txt" "${walk_orca[@]}"
# The collecting card read as it opens, and each quarter hour chosen on the profile chart spoken.
if [ "${QUILLBY_WALK_ORCA:-1}" != "0" ]; then
  echo "-- the Insights window with Orca"
  "$py" insights_walk.py "$build/tests/a11y/quillby_insights_probe" --orca "$out/orca-insights.log"
fi
kill -0 "$their_orca" 2>/dev/null || { echo "the checks stopped another Orca of this user" >&2; exit 1; }
