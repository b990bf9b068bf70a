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

# The unit tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer; any report
# ends its test with a failure.
sanitized=build/asan
cmake -S . -B "$sanitized" -G Ninja -DTILL_BUILD_TESTS=ON -DTILL_SANITIZE=ON >/dev/null
cmake --build "$sanitized" --parallel
# Left out there: the two install tests whose death test forks while the test's HTTPS server
# thread runs; under the sanitizers such a forked child can hang on a lock that thread held.
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$sanitized" --output-on-failure --parallel "$(nproc)" --timeout 600 \
  --exclude-regex "^DownloadTest[.]Install"
