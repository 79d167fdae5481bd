#!/usr/bin/env bash
# Runs a command beside a real packagekitd (apt backend) and polkitd on a private system bus,
# inside a throwaway mount namespace, so that nothing of the machine's apt sources, package
# lists, apt cache, dpkg state, PackageKit or polkit state changes:
#   tests/packagekit/sandbox.sh <work folder> <command>...
# Needs root (unshare, mounts, packagekitd). Inside, /etc/apt, /etc/polkit-1, /var/lib/dpkg are
# overlays over the machine's (writes go to the work folder), and /var/lib/apt, /var/cache/apt,
# /var/lib/PackageKit, /var/cache/PackageKit, /var/lib/polkit-1, /var/log, /run/dbus and /srv
# are empty private folders. The machine's apt sources are removed in the copy; the command adds
# its own. The command sees DBUS_SYSTEM_BUS_ADDRESS of the private bus, with polkitd on it;
# packagekitd is started by the command (sandbox_start_packagekit, a function exported to bash
# commands) once its apt source is in place. Everything ends with the namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:?"work folder"}
shift
if [ "${QUILLBY_SANDBOX_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "sandbox.sh: needs root"; exit 77; }
  mkdir -p "$work"
  exec env QUILLBY_SANDBOX_INSIDE=1 unshare --mount --propagation private -- "$0" "$work" "$@"
fi

overlay() {   # overlay <name> <path>: writes to <path> go to the work folder
  mkdir -p "$work/ov/$1/upper" "$work/ov/$1/work"
  mount -t overlay "quillby-$1" -o "lowerdir=$2,upperdir=$work/ov/$1/upper,workdir=$work/ov/$1/work" "$2"
}
private() {   # private <name> <path>: an empty folder in place of <path>
  mkdir -p "$work/private/$1" "$2"
  mount --bind "$work/private/$1" "$2"
}
overlay etc-apt /etc/apt
overlay etc-polkit /etc/polkit-1
overlay dpkg /var/lib/dpkg
private var-lib-apt /var/lib/apt
private var-cache-apt /var/cache/apt
private var-lib-packagekit /var/lib/PackageKit
mkdir -p /var/cache/PackageKit && private var-cache-packagekit /var/cache/PackageKit
mkdir -p /var/lib/polkit-1 && private var-lib-polkit /var/lib/polkit-1
private var-log /var/log
private run-dbus /run/dbus
private srv /srv
mkdir -p /var/lib/apt/lists/partial /var/cache/apt/archives/partial /var/log/apt
rm -f /etc/apt/sources.list /etc/apt/sources.list.d/*
# Mounted over, the machine's folders are out of reach from here on: check it.
[ -z "$(ls -A /etc/apt/sources.list.d)" ] && [ ! -e /etc/apt/sources.list ]

bus="$work/system_bus_socket"
cat >"$work/system-bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>
<allow receive_sender="*"/><allow eavesdrop="true"/></policy></busconfig>
CONF
# The daemons end with the shell that started them, however it ends.
daemon() { exec setpriv --pdeathsig KILL -- "$@"; }   # run as `daemon ... &`
daemon dbus-daemon --config-file="$work/system-bus.conf" --nofork &
echo $! >"$work/dbus.pid"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$bus"
for ((i = 0; i < 200; i++)); do [ -S "$bus" ] && break; sleep 0.1; done
waitForName() {   # waitForName <bus name> <seconds>
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        "string:$1" 2>/dev/null | grep -q "boolean true"; then
      return 0
    fi
    sleep 0.1
  done
  echo "sandbox.sh: $1 did not appear on the private bus" >&2
  return 1
}
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/packagekitd.pid" ] && kill "$(cat "$work/packagekitd.pid")" 2>/dev/null || true
  kill "$(cat "$work/dbus.pid")" 2>/dev/null || true
}
trap cleanup EXIT
scale=${QUILLBY_TEST_TIMEOUT_SCALE:-1}
scale=${scale%%.*}
[ "${scale:-0}" -ge 1 ] 2>/dev/null || scale=1
daemon /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
pids+=($!)
waitForName org.freedesktop.PolicyKit1 $((20 * scale))

sandbox_start_packagekit() {
  daemon /usr/libexec/packagekitd --backend=apt --disable-timer --keep-environment --verbose >"$work/packagekitd.log" 2>&1 &
  echo $! >"$work/packagekitd.pid"
  waitForName org.freedesktop.PackageKit $((60 * scale))
}
export -f sandbox_start_packagekit waitForName daemon
export work scale
"$@"
