#!/usr/bin/env bash
# Runs a command inside a private test environment and tears it down afterwards:
# throwaway HOME and XDG dirs (the user's settings, keyring and audio are never touched),
# an Xvfb display with XInputExtension and XTEST, and a private D-Bus session bus.
# Every process started here is stopped by its PID.
#   test-env.sh CMD [ARGS...]
set -euo pipefail

root=$(mktemp -d /tmp/quillora-test.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
       XDG_STATE_HOME="$root/state" XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/run"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
install -d -m 700 "$XDG_RUNTIME_DIR"
unset PULSE_SERVER DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SESSION_MANAGER WAYLAND_DISPLAY XDG_SESSION_TYPE
# No accessibility bus: GTK test applications would start one, and Qt applications started
# after them then wait on it at start-up.
export NO_AT_BRIDGE=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0

# X server: -displayfd lets Xvfb pick a free display and tell us which.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp +extension XInputExtension +extension XTEST \
  3>"$root/display" >"$root/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [[ -s "$root/display" ]] && break; sleep 0.05; done
[[ -s "$root/display" ]] || { echo "Xvfb did not start:" >&2; cat "$root/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$root/display")"
xdpyinfo >/dev/null

# Session bus (without it libdbus would autolaunch a stray daemon for every GUI process).
dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$root/dbus.log" 2>&1 &
pids+=($!)
export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
for _ in $(seq 100); do [[ -S "$XDG_RUNTIME_DIR/bus" ]] && break; sleep 0.05; done

# Audio: a private PulseAudio whose virtual microphone probe_mic records what is played
# into probe_sink.
eval "$(PA_RUNTIME="$root/pulse" bash "$(dirname "${BASH_SOURCE[0]}")/start-pulse.sh")"
pids+=("$PA_PID")
export PULSE_SERVER
pactl info >/dev/null || { echo "PulseAudio did not start:" >&2; cat "$root/pulse/pulse.log" >&2; exit 1; }

"$@"
