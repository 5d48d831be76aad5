#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Quillora, installs it into the user's prefix (~/.local:
# program, desktop entry, D-Bus service, icon), makes it the handler of quillora:// links and
# starts it on the current display.
set -euo pipefail
cd "$(dirname "$0")/.."

# Before anything is installed: the program needs an X display to start at all.
[[ -n "${DISPLAY:-}" ]] || { echo "Quillora needs an X11 session: DISPLAY is not set" >&2; exit 1; }

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target quillora
prefix="${QUILLORA_PREFIX:-$HOME/.local}"
cmake --install build --prefix "$prefix" >/dev/null
update-desktop-database "$prefix/share/applications" 2>/dev/null || true
xdg-mime default com.kestrelmoor.Quillora.desktop x-scheme-handler/quillora 2>/dev/null || true
exec "$prefix/bin/quillora" "$@"
