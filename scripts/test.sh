#!/usr/bin/env bash
# Builds the till shell and runs every test (unit and end-to-end) on a fresh Debian 12 machine.
set -euo pipefail
cd "$(dirname "$0")/.."
# The end-to-end tests belong to every run: where they cannot run, the run fails, never skips them.
if ! bash tests/e2e/world.sh --check; then
  echo "test.sh: stopped: the end-to-end tests cannot run on this machine as this user (see above)." >&2
  exit 1
fi
bash scripts/setup.sh
build=build/test
cmake -S . -B "$build" -G Ninja -DTILL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
