#!/usr/bin/env bash
# The till shell side by side with its peers (not part of the test command):
#
#   tests/bench/side_by_side.sh [BUILD_DIR] [startup] [roundtrip] [print]
#
# Builds the program, the benchmark's peers and the in-process benchmarks in BUILD_DIR
# (default build/bench), installs Debian's chromium if it is missing, runs side_by_side.py in an
# end-to-end world (tests/e2e/world.sh, one monitor), then the capability and signature
# benchmarks, and prints a Markdown table with the machine's load. Needs root (the world).
# BENCH_RUNS sets the number of interleaved runs per figure (default 10).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build/bench}
[ $# -gt 0 ] && shift
case "$build" in /*) ;; *) build=$root/$build ;; esac

command -v chromium >/dev/null || apt-get install -y chromium >/dev/null

cmake -S "$root" -B "$build" -G Ninja -DTILL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target vantrelo-till bench_bare_webview bench_window_watch \
  capabilities_bench updater_bench >/dev/null

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
world=$build/bench-world
results=$build/side_by_side.json
rm -f "$results"
env PYTHONPATH="$root/tests/e2e" PYTHONDONTWRITEBYTECODE=1 \
  TILL_PROGRAM="$build/src/vantrelo-till" \
  BENCH_BARE_WEBVIEW="$build/tests/bench/bench_bare_webview" \
  BENCH_WINDOW_WATCH="$build/tests/bench/bench_window_watch" \
  BENCH_OUT="$results" \
  "$root/tests/e2e/world.sh" --monitors 1 "$world" -- python3 "$here/side_by_side.py" "$@"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

capabilities=$("$build/tests/bench/capabilities_bench" --benchmark_format=json 2>/dev/null)
signature=$("$build/tests/bench/updater_bench" 2>&1)

python3 - "$results" "$load_before" "$load_after" "$capabilities" "$signature" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))
load_before, load_after, capabilities, signature = sys.argv[2:6]
print(f"Machine: {open('/proc/cpuinfo').read().count('processor')} processors; "
      f"load average (1, 5, 15 min) {load_before} before, {load_after} after.\n")
print("| figure | till shell | peer | peer's figure | ratio (median of runs) | runs |")
print("|---|---:|---|---:|---:|---:|")
for what, r in results.items():
    print(f"| {what} | {r['till']:.2f} | {r['peer']} | {r['peer_value']:.2f} | {r['ratio']:.2f} | {r['runs']} |")
print("\nCapability lookup (Google Benchmark, CPU time per lookup):\n")
print("| case | ns |")
print("|---|---:|")
for bench in json.loads(capabilities)["benchmarks"]:
    print(f"| {bench['name']} | {bench['cpu_time']:.0f} |")
print("\nSignature check of a 100 MiB package:\n")
for line in signature.strip().splitlines():
    print(f"    {line}")
PY
