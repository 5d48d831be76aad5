#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Quillora and starts it on the current X display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target quillora
exec build/src/quillora "$@"
