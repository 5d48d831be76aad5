#!/usr/bin/env bash
# Sets up a Debian 12 machine, builds Quillora and runs every test, the integration tests
# against real components included.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --tests
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
# Unit tests run in parallel; integration tests that share the X server take a lock in CTest.
bash scripts/test-env.sh ctest --test-dir build --output-on-failure -j"$(nproc)"
