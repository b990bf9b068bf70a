#!/usr/bin/env bash
# The till shell side by side with its peers (not part of the test command):
#
#   tests/bench/side_by_side.sh [BUILD_DIR] [startup] [roundtrip] [print]
#
# Builds the program, the benchmark's peers and the in-process benchmarks in BUILD_DIR
# (default build/bench, with as many jobs as scripts/build-jobs.sh says), installs Debian's
# chromium if it is missing, runs side_by_side.py in an end-to-end world (tests/e2e/world.sh, one monitor),
# then the capability and signature benchmarks, and prints Markdown tables with the machine's
# load, also kept in BUILD_DIR/side_by_side.md. Needs root (the world). BENCH_RUNS sets the
# number of interleaved runs per figure (default 10).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build/bench}
[ $# -gt 0 ] && shift
case "$build" in /*) ;; *) build=$root/$build ;; esac

command -v chromium >/dev/null || apt-get install -y chromium >/dev/null

cmake -S "$root" -B "$build" -G Ninja -DTILL_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(bash "$root/scripts/build-jobs.sh")" --target vantrelo-till bench_bare_webview \
  bench_window_watch bench_peak_rss capabilities_bench updater_bench >/dev/null

# The machine's load while the benchmark runs: sampled every 10 s.
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
load_samples=$build/load_samples
: >"$load_samples"
while sleep 10; do cut -d' ' -f1 /proc/loadavg >>"$load_samples"; done &
sampler=$!
trap 'kill $sampler 2>/dev/null || true' EXIT
world=$build/bench-world
results=$build/side_by_side.json
rm -f "$results"
env PYTHONPATH="$root/tests/e2e" PYTHONDONTWRITEBYTECODE=1 \
  TILL_PROGRAM="$build/src/vantrelo-till" \
  BENCH_BARE_WEBVIEW="$build/tests/bench/bench_bare_webview" \
  BENCH_WINDOW_WATCH="$build/tests/bench/bench_window_watch" \
  BENCH_PEAK_RSS="$build/tests/bench/bench_peak_rss" \
  BENCH_OUT="$results" \
  "$root/tests/e2e/world.sh" --monitors 1 "$world" -- python3 "$here/side_by_side.py" "$@"
load_after=$(cut -d' ' -f1-3 /proc/loadavg)
kill $sampler 2>/dev/null || true

capabilities=$("$build/tests/bench/capabilities_bench" --benchmark_format=json 2>/dev/null)
signature=$("$build/tests/bench/updater_bench" 2>&1)

python3 - "$results" "$load_before" "$load_after" "$load_samples" "$capabilities" "$signature" \
  <<'PY' | tee "$build/side_by_side.md"
import json, os, statistics, sys
results = json.load(open(sys.argv[1]))
load_before, load_after, load_samples, capabilities, signature = sys.argv[2:7]
samples = [float(line) for line in open(load_samples) if line.strip()]
during = (f"; 1-min load during the run: median {statistics.median(samples):.1f}, "
          f"{min(samples):.1f}–{max(samples):.1f} ({len(samples)} samples, every 10 s)") if samples else ""
print(f"Machine: {os.cpu_count()} processors; load average (1, 5, 15 min) {load_before} before, "
      f"{load_after} after{during}.\n")
print("| figure | till shell | peer | peer's figure | ratio (median of runs) | runs |")
print("|---|---:|---|---:|---:|---:|")
for what, r in results["rows"].items():
    print(f"| {what} | {r['till']:.2f} | {r['peer']} | {r['peer_value']:.2f} | {r['ratio']:.2f} | {r['runs']} |")
if results.get("print_scale"):
    print("\nprint_raw by size, page → captured file (ms, medians; ratio: median of per-run ratios) "
          "against lp -o raw to the same queue, runs per mode; memory in MiB, medians over both "
          "modes: the rise of the resident size during the call (its peak over the size just "
          "before it) of the program's main process and of its web process, and lp's peak RSS:\n")
    print("| size | named: till | lp -d | ratio | default: till | lp | ratio "
          "| main process rise | web process rise | lp peak RSS | runs |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for row in results["print_scale"]:
        named, default = row["named"], row["default"]
        print(f"| {row['size']} | {named['till']:.1f} | {named['lp']:.1f} | {named['ratio']:.2f} "
              f"| {default['till']:.1f} | {default['lp']:.1f} | {default['ratio']:.2f} "
              f"| {row['main_rise']:.1f} | {row['web_rise']:.1f} | {row['lp_peak']:.1f} | {row['runs']} |")
print("\nCapability lookup (Google Benchmark, CPU time per lookup):\n")
print("| case | ns |")
print("|---|---:|")
for bench in json.loads(capabilities)["benchmarks"]:
    print(f"| {bench['name']} | {bench['cpu_time']:.0f} |")
print("\nSignature check of a 100 MiB package:\n")
for line in signature.strip().splitlines():
    print(f"    {line}")
PY
