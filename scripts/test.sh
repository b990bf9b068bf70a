#!/usr/bin/env bash
# Builds the till shell and runs every test (unit and end-to-end) on a fresh Debian 12 machine,
# the unit tests again under the sanitizers, then builds it for Windows and runs the Windows
# tests under Wine. Ends with one line that counts the tests of all three runs.
set -euo pipefail
cd "$(dirname "$0")/.."
# The end-to-end tests belong to every run: where they cannot run, the run fails, never skips them.
if ! bash tests/e2e/world.sh --check; then
  echo "test.sh: stopped: the end-to-end tests cannot run on this machine as this user (see above)." >&2
  exit 1
fi
bash scripts/setup.sh
build=build/test
windows_build=build/windows
logs=build/logs
mkdir -p "$logs"
rm -f "$logs/linux-tests.log" "$logs/sanitizer-tests.log" "$logs/windows-tests.log"

# Runs ctest on a build folder, keeping its output to count the tests afterwards.
run_ctest() {
  local folder=$1 log=$2
  shift 2
  ctest --test-dir "$folder" --output-on-failure --parallel "$(nproc)" --timeout 600 "$@" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}

cmake -S . -B "$build" -G Ninja -DTILL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel
status=0
run_ctest "$build" "$logs/linux-tests.log" || status=1

# The unit tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer; any report
# ends its test with a failure.
sanitized=build/asan
cmake -S . -B "$sanitized" -G Ninja -DTILL_BUILD_TESTS=ON -DTILL_SANITIZE=ON >/dev/null
cmake --build "$sanitized" --parallel
# Left out there: the two install tests whose death test forks while the test's HTTPS server
# thread runs; under the sanitizers such a forked child can hang on a lock that thread held.
ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest "$sanitized" "$logs/sanitizer-tests.log" --exclude-regex "^DownloadTest[.]Install" || status=1

if bash scripts/build-windows.sh "$windows_build"; then
  run_ctest "$windows_build" "$logs/windows-tests.log" || status=1
else
  status=1
fi

# ctest ends with "N% tests passed, F tests failed out of T".
passed=0 failed=0
for log in "$logs/linux-tests.log" "$logs/sanitizer-tests.log" "$logs/windows-tests.log"; do
  summary=$(grep -sE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
  if [ -z "$summary" ]; then
    failed=$((failed + 1))  # the build or the run did not finish
    continue
  fi
  read -r failed_here total <<<"$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$summary")"
  passed=$((passed + total - failed_here))
  failed=$((failed + failed_here))
done
echo "$passed passed, $failed failed"
exit $status
