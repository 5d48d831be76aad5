#!/usr/bin/env bash
# Runs a command beside a private headless sway (a wlroots Wayland session) and ends it
# afterwards:
#   sway-env.sh [--xwayland] [--config FILE] CMD [ARGS...]
# CMD gets WAYLAND_DISPLAY (a socket in its own XDG_RUNTIME_DIR), SWAYSOCK for swaymsg and
# XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP=sway; with --xwayland also DISPLAY, sway's
# XWayland, which lets this user's clients in (and the previous DISPLAY as
# QUILLORA_OUTER_DISPLAY). FILE is appended to the compositor's configuration (key bindings,
# ...). sway's log is in $SWAY_ENV_LOG when set, else shown only when it fails to start.
#
# sway refuses to run as root: as root it runs as the user "nobody" with a runtime folder of
# its own, and its socket is linked into the caller's runtime folder. It has no input devices;
# a client that types adds a virtual keyboard. Everything started here is stopped by its PID.
set -euo pipefail

xwayland=disable
extra_config=
while (($#)); do
  case "$1" in
    --xwayland) xwayland=enable; shift ;;
    --config) extra_config=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: sway-env.sh [--xwayland] [--config FILE] CMD [ARGS...]" >&2; exit 2; }
command -v sway >/dev/null || { echo "sway is not installed (scripts/setup.sh --tests)" >&2; exit 1; }

as_user=()
if (($(id -u) == 0)); then
  as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
# A folder only the compositor's user can enter, as a session's runtime folder is.
root=$(mktemp -d /tmp/quillora-sway.XXXXXX)
chmod 755 "$root"
run="$root/run"
install -d -m 700 "$run"
install -d -m 700 "$root/home"
((${#as_user[@]})) && chown 65534:65534 "$run" "$root/home"
log=${SWAY_ENV_LOG:-$root/sway.log}

sway_pid=
link=
cleanup() {
  if [[ -n "$sway_pid" ]]; then
    kill "$sway_pid" 2>/dev/null || true
    wait "$sway_pid" 2>/dev/null || true
  fi
  [[ -n "$link" ]] && rm -f "$link" "$link.lock"
  rm -rf "$root"
}
trap cleanup EXIT

config="$root/config"
{
  echo "output HEADLESS-1 resolution 1280x800"
  echo "xwayland $xwayland"
  echo "default_border none"
  echo "focus_on_window_activation focus"
  [[ -n "$extra_config" ]] && cat "$extra_config"
} >"$config"
chmod 644 "$config"

env -i PATH="$PATH" HOME="$root/home" XDG_RUNTIME_DIR="$run" \
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway --config "$config" >"$log" 2>&1 &
sway_pid=$!

# Ready once both its Wayland socket and its IPC socket exist.
socket= ipc=
for _ in $(seq 200); do
  socket=$(find "$run" -maxdepth 1 -name 'wayland-*' -type s -print -quit 2>/dev/null || true)
  ipc=$(find "$run" -maxdepth 1 -name 'sway-ipc.*.sock' -type s -print -quit 2>/dev/null || true)
  [[ -n "$socket" && -n "$ipc" ]] && break
  kill -0 "$sway_pid" 2>/dev/null || break
  sleep 0.05
done
if [[ -z "$socket" || -z "$ipc" ]]; then
  echo "sway did not start:" >&2
  cat "$log" >&2
  exit 1
fi

# The caller's clients find the socket by name in their own runtime folder.
client_run=${XDG_RUNTIME_DIR:-}
if [[ -z "$client_run" ]]; then
  client_run="$root/client-run"
  install -d -m 700 "$client_run"
  export XDG_RUNTIME_DIR="$client_run"
fi
name="wayland-quillora-$$"
link="$client_run/$name"
ln -s "$socket" "$link"
export WAYLAND_DISPLAY="$name" SWAYSOCK="$ipc" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway

if [[ "$xwayland" == enable ]]; then
  # sway names its XWayland display in the environment of what it starts.
  export QUILLORA_OUTER_DISPLAY="${DISPLAY:-}"
  unset DISPLAY
  SWAYSOCK="$ipc" swaymsg -q exec 'printenv DISPLAY > "$XDG_RUNTIME_DIR/display"'
  display=
  for _ in $(seq 200); do
    display=$(cat "$run/display" 2>/dev/null || true)
    [[ -n "$display" ]] && break
    sleep 0.05
  done
  [[ -n "$display" ]] || { echo "sway's XWayland did not start:" >&2; cat "$log" >&2; exit 1; }
  export DISPLAY="$display"
  # The X server runs as the compositor's user; let this user's clients in.
  for _ in $(seq 200); do
    xhost "+si:localuser:$(id -un)" >/dev/null 2>&1 && break
    env -i PATH="$PATH" XDG_RUNTIME_DIR="$run" "${as_user[@]}" \
      env DISPLAY="$display" xhost "+si:localuser:$(id -un)" >/dev/null 2>&1 && break
    sleep 0.05
  done
fi

"$@"
