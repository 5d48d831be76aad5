#!/bin/bash
# Runs a command inside its own private D-Bus session bus with an unlocked, throwaway
# gnome-keyring (Secret Service), so that nothing reaches the user's bus or keyring.
#   with-keyring.sh CMD [ARGS...]        (Debian: dbus, gnome-keyring)
# A session bus already set in the environment (test-env.sh sets one) is never used: the
# command gets a new bus, and HOME and the XDG dirs point into a temporary dir removed at the
# end. The command sees QUILLORA_PRIVATE_KEYRING=1 and, in QUILLORA_OUTER_BUS, the bus it
# must not be on.
# The bus and the keyring get no display, so no unlock prompt can appear anywhere: a prompt
# fails at once (as if dismissed) instead of waiting for a click. The command keeps its display.
# KEYRING_BUS_CONFIG names another configuration for the bus (one that lets a compositor
# running as another user hand keys to the program over it).
set -euo pipefail
if [[ -z "${_KR_INNER:-}" ]]; then
  export _KR_INNER=1
  export QUILLORA_OUTER_BUS="${DBUS_SESSION_BUS_ADDRESS:-}"
  KR_TMP=$(mktemp -d /tmp/kr.XXXXXX)
  export KR_TMP
  # A document portal that a portal request woke on the private bus mounts a FUSE file system in
  # the runtime dir and may not have let go of it yet when the bus ends: detach it first.
  trap 'if mountpoint -q "$KR_TMP/run/doc" 2>/dev/null; then fusermount3 -u -z "$KR_TMP/run/doc" 2>/dev/null || fusermount -u -z "$KR_TMP/run/doc" || true; fi; rm -rf "$KR_TMP"' EXIT
  export HOME="$KR_TMP/home" XDG_DATA_HOME="$KR_TMP/data" XDG_CONFIG_HOME="$KR_TMP/config" \
         XDG_CACHE_HOME="$KR_TMP/cache" XDG_RUNTIME_DIR="$KR_TMP/run"
  mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
  install -d -m 700 "$XDG_RUNTIME_DIR"
  unset DBUS_SESSION_BUS_ADDRESS DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE GNOME_KEYRING_CONTROL SSH_AUTH_SOCK
  export _KR_DISPLAY="${DISPLAY:-}" _KR_WAYLAND_DISPLAY="${WAYLAND_DISPLAY:-}"
  unset DISPLAY WAYLAND_DISPLAY
  rc=0
  bus_config=()
  [[ -n "${KEYRING_BUS_CONFIG:-}" ]] && bus_config=(--config-file="$KEYRING_BUS_CONFIG")
  # Not exec, so that the trap cleans up.
  dbus-run-session "${bus_config[@]}" -- "$0" "$@" || rc=$?
  exit "$rc"
fi

# Inside the private bus: start the daemon, creating and unlocking the 'login' keyring with a
# password on stdin. Its control socket goes to the private XDG_RUNTIME_DIR.
eval "$(printf '%s' "${KEYRING_PASSWORD:-probe}" | gnome-keyring-daemon --daemonize --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL="${GNOME_KEYRING_CONTROL:-$XDG_RUNTIME_DIR/keyring}"
owner_pid() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '/uint32/ { print $2 }'
}
keyring_pid=""
for _ in $(seq 200); do
  # Not yet on the bus is a normal answer here, not a failure of the script (pipefail + set -e).
  keyring_pid=$(owner_pid || true)
  [[ -n "$keyring_pid" ]] && break
  sleep 0.05
done
if [[ -z "$keyring_pid" ]]; then
  echo "with-keyring.sh: gnome-keyring did not take org.freedesktop.secrets on the private bus" >&2
  exit 1
fi
export QUILLORA_PRIVATE_KEYRING=1
[[ -n "$_KR_DISPLAY" ]] && export DISPLAY="$_KR_DISPLAY"
[[ -n "$_KR_WAYLAND_DISPLAY" ]] && export WAYLAND_DISPLAY="$_KR_WAYLAND_DISPLAY"
unset _KR_DISPLAY _KR_WAYLAND_DISPLAY

rc=0
"$@" || rc=$?
# The daemon would also leave when the bus goes away; stop it now, by its PID.
kill "$keyring_pid" 2>/dev/null || true
exit "$rc"
