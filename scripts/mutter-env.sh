#!/usr/bin/env bash
# Runs a command beside a private headless mutter (a GNOME Wayland session without the shell)
# and ends it afterwards:
#   mutter-env.sh [--keep-bus] CMD [ARGS...]
# CMD gets WAYLAND_DISPLAY (a socket linked into its XDG_RUNTIME_DIR), DISPLAY and XAUTHORITY
# for mutter's XWayland (the previous DISPLAY as QUILLORA_OUTER_DISPLAY), XDG_SESSION_TYPE=wayland,
# XDG_CURRENT_DESKTOP=GNOME and DBUS_SESSION_BUS_ADDRESS: a session bus of its own, where mutter
# offers org.gnome.Mutter.RemoteDesktop and nothing is started on demand (a test starts the
# services it wants there). With --keep-bus, mutter and CMD share the caller's session bus
# instead (one private to the caller, as scripts/with-keyring.sh makes). mutter's log is in
# $MUTTER_ENV_LOG when set, else shown only when it fails to start.
#
# mutter has no input devices; it focuses each new window. Everything started here is stopped
# by its PID.
set -euo pipefail

keep_bus=
if [[ "${1:-}" == --keep-bus ]]; then keep_bus=1; shift; fi
(($#)) || { echo "usage: mutter-env.sh [--keep-bus] CMD [ARGS...]" >&2; exit 2; }
[[ -z "$keep_bus" || -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] || { echo "mutter-env.sh: --keep-bus without a session bus" >&2; exit 2; }
command -v mutter >/dev/null || { echo "mutter is not installed (scripts/setup.sh --tests)" >&2; exit 1; }

root=$(mktemp -d /tmp/quillora-mutter.XXXXXX)
run="$root/run"
install -d -m 700 "$run" "$root/home"
log=${MUTTER_ENV_LOG:-$root/mutter.log}

pids=()
link=
cleanup() {
  # mutter first: it would log the bus going away.
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; wait "${pids[i]}" 2>/dev/null || true; done
  [[ -n "$link" ]] && rm -f "$link"
  rm -rf "$root"
}
trap cleanup EXIT

# A bus that only knows the names its clients take: no service of the system is activated.
if [[ -z "$keep_bus" ]]; then
  bus="$run/bus"
  cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$root/bus.conf" --nofork --nopidfile >"$root/dbus.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [[ -S "$bus" ]] && break; sleep 0.05; done
  [[ -S "$bus" ]] || { echo "the session bus did not start:" >&2; cat "$root/dbus.log" >&2; exit 1; }
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
fi

name="wayland-quillora-mutter-$$"
# Settings in memory: nothing of the user's (or an earlier run's) desktop settings counts.
env -i PATH="$PATH" HOME="$root/home" XDG_RUNTIME_DIR="$run" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
  GSETTINGS_BACKEND=memory \
  mutter --headless --virtual-monitor 1280x800 --wayland --wayland-display "$name" --sm-disable >"$log" 2>&1 &
pids+=($!)
mutter_pid=$!

# Ready once its Wayland socket exists and it names its XWayland display.
display=
for _ in $(seq 400); do
  display=$(sed -n 's/.*Using public X11 display \(:[0-9]*\).*/\1/p' "$log" | head -n1)
  [[ -S "$run/$name" && -n "$display" ]] && break
  kill -0 "$mutter_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ ! -S "$run/$name" || -z "$display" ]]; then
  echo "mutter did not start:" >&2
  cat "$log" >&2
  exit 1
fi
xauthority=$(find "$run" -maxdepth 1 -name '.mutter-Xwaylandauth.*' -print -quit)

# The caller's clients find the socket by name in their own runtime folder.
client_run=${XDG_RUNTIME_DIR:-}
if [[ -z "$client_run" ]]; then
  client_run="$root/client-run"
  install -d -m 700 "$client_run"
  export XDG_RUNTIME_DIR="$client_run"
fi
link="$client_run/$name"
ln -s "$run/$name" "$link"

export QUILLORA_OUTER_DISPLAY="${DISPLAY:-}"
export WAYLAND_DISPLAY="$name" DISPLAY="$display" XAUTHORITY="$xauthority" \
       XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
# XWayland answers once it runs.
for _ in $(seq 400); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xdpyinfo >/dev/null 2>&1 || { echo "mutter's XWayland did not start:" >&2; cat "$log" >&2; exit 1; }

"$@"
