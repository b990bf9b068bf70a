#!/usr/bin/env bash
# Cross-builds the till shell and its tests for Windows: build-windows.sh [BUILD_DIR]
# (default build/windows). The libraries come from Debian's source packages, built once per
# build folder (scripts/windows-deps.sh); run the tests under Wine with
# `ctest --test-dir BUILD_DIR`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh windows
build=${1:-build/windows}
prefix=$(bash scripts/windows-deps.sh "$build")
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_PREFIX_PATH="$prefix" -DTILL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(bash scripts/build-jobs.sh)"
