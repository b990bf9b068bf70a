#!/usr/bin/env bash
# Builds the till shell and runs every test (unit and end-to-end) on a fresh Debian 12 machine,
# the unit tests again under the sanitizers, then builds it for Windows and runs the Windows
# tests under Wine. Ends with one line that counts the tests of all three runs, whatever failed.
set -euo pipefail
cd "$(dirname "$0")/.."
# The end-to-end tests belong to every run: where they cannot run, the run fails, never skips them.
if ! bash tests/e2e/world.sh --check; then
  echo "test.sh: stopped: the end-to-end tests cannot run on this machine as this user (see above)." >&2
  exit 1
fi
bash scripts/setup.sh tests
build=build/test
sanitized=build/asan
windows_build=build/windows
logs=build/logs
mkdir -p "$logs"
rm -f "$logs/linux-tests.log" "$logs/sanitizer-tests.log" "$logs/windows-tests.log"

# Root runs this in a user's clone too: hand what it built back to the clone's owner, so that the
# owner's own builds can still write there.
give_back_build() {
  local owner
  owner=$(stat -c %u:%g .)
  [ "$owner" = "$(id -u):$(id -g)" ] || chown -R "$owner" build 2>/dev/null || true
}

# ctest ends with "N% tests passed, F tests failed out of T"; a run without that line (its build
# failed, or it never started) counts as one failed test.
count_line() {
  local passed=0 failed=0 log summary failed_here total
  for log in "$logs/linux-tests.log" "$logs/sanitizer-tests.log" "$logs/windows-tests.log"; do
    summary=$(grep -sE '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1 || true)
    if [ -z "$summary" ]; then
      failed=$((failed + 1))
      continue
    fi
    read -r failed_here total <<<"$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/' <<<"$summary")"
    passed=$((passed + total - failed_here))
    failed=$((failed + failed_here))
  done
  echo "$passed passed, $failed failed"
}
trap 'give_back_build; count_line' EXIT

jobs=$(bash scripts/build-jobs.sh)
# Runs ctest on a build folder, keeping its output to count the tests afterwards.
run_ctest() {
  local folder=$1 log=$2
  shift 2
  ctest --test-dir "$folder" --output-on-failure --parallel "$(nproc)" --timeout 600 "$@" 2>&1 | tee "$log"
  return "${PIPESTATUS[0]}"
}
# Configures and builds one folder; a failure is reported and leaves that run out.
build_folder() {
  local folder=$1
  shift
  cmake -S . -B "$folder" -G Ninja -DTILL_BUILD_TESTS=ON "$@" >/dev/null && cmake --build "$folder" --parallel "$jobs"
}

status=0
if build_folder "$build"; then
  run_ctest "$build" "$logs/linux-tests.log" || status=1
else
  echo "test.sh: the Linux build failed" >&2
  status=1
fi

# The unit tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer; any report
# ends its test with a failure. Left out there: the two install tests whose death test forks while
# the test's HTTPS server thread runs; under the sanitizers such a forked child can hang on a lock
# that thread held.
if build_folder "$sanitized" -DTILL_SANITIZE=ON; then
  ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest "$sanitized" "$logs/sanitizer-tests.log" --exclude-regex "^DownloadTest[.]Install" || status=1
else
  echo "test.sh: the sanitizer build failed" >&2
  status=1
fi

if bash scripts/build-windows.sh "$windows_build"; then
  run_ctest "$windows_build" "$logs/windows-tests.log" || status=1
else
  echo "test.sh: the Windows build failed" >&2
  status=1
fi
exit $status
