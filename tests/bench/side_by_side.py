"""The till shell side by side with its peers, inside an end-to-end world (world.sh); run by
side_by_side.sh. Each figure is measured run by run, the program and its peer interleaved, and
reported as both medians and the median of the per-run ratios (program / peer):

- start-up: start -> first window mapped, start -> first paint of the till page (the page's
  green at the window's centre), against Chromium --app on the same page;
- memory of the process tree 5 s after the first paint (PSS, Pss_Anon, RSS summed over the
  program and every process it started), against the same Chromium;
- both of these also against the bare WebKitGTK window below: the engine's own floor;
- command round trip on each road (request, message) against a bare WebKitGTK window with
  the same scheme and a reply-capable message handler; the message road also against the same
  window with its handler in a script world of its own, reached by a call and a reply event
  (the floor of a handler the page's code cannot reach);
- print_raw of 64 KiB and 1 MiB from the page to a capturing queue of a private cupsd,
  against `lp -o raw` of the same bytes (from the call to the captured file).

Environment: TILL_PROGRAM, BENCH_BARE_WEBVIEW, BENCH_WINDOW_WATCH, BENCH_RUNS (default 10),
BENCH_OUT (a JSON file for the results)."""
import json
import os
import signal
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

from e2e import VENDOR_ORIGIN, WORKDIR, PrintServer, Program, Vendor, wait_until
from vendor_server import PAGE_HTML

TILL = os.environ["TILL_PROGRAM"]
BARE = os.environ["BENCH_BARE_WEBVIEW"]
WATCH = os.environ["BENCH_WINDOW_WATCH"]
RUNS = int(os.environ.get("BENCH_RUNS", "10"))
PAGE = VENDOR_ORIGIN + "/checkout"
PAGE_GREEN = "1d6f42"  # the test page's background
CHROMIUM = ["chromium", f"--app={PAGE}", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--password-store=basic", "--ignore-certificate-errors",
            f"--user-data-dir={WORKDIR / 'chromium-profile'}"]

vendor = Vendor()
results: dict = {}


def log(text: str) -> None:
    print(text, file=sys.stderr, flush=True)


# ---- Processes ---------------------------------------------------------------------------------

def children_of() -> dict:
    children: dict = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            fields = stat.read_text().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        children.setdefault(int(fields[1]), []).append(int(stat.parent.name))
    return children


def process_tree(pid: int) -> list:
    children = children_of()
    tree, todo = [], [pid]
    while todo:
        current = todo.pop()
        tree.append(current)
        todo.extend(children.get(current, []))
    return tree


def tree_memory(pid: int) -> dict:
    """PSS, Pss_Anon and RSS in MiB, summed over the process and its descendants."""
    totals = {"Pss": 0, "Pss_Anon": 0, "Rss": 0}
    for member in process_tree(pid):
        try:
            lines = Path(f"/proc/{member}/smaps_rollup").read_text().splitlines()
        except OSError:
            continue
        for line in lines:
            key, _, rest = line.partition(":")
            if key in totals:
                totals[key] += int(rest.split()[0])
    return {key: kib / 1024 for key, kib in totals.items()}


def end_tree(pid: int) -> None:
    tree = process_tree(pid)
    for member in tree:
        try:
            os.kill(member, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_until(lambda: not any(Path(f"/proc/{m}").exists() and "zombie" not in _state(m) for m in tree),
               "the processes to end")


def _state(pid: int) -> str:
    try:
        return Path(f"/proc/{pid}/status").read_text().split("State:")[1].split("\n")[0]
    except (OSError, IndexError):
        return "zombie"


# ---- Start-up and memory -----------------------------------------------------------------------

def start_and_measure(command: list) -> dict:
    watch = subprocess.Popen([WATCH, PAGE_GREEN, *command], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    times = json.loads(watch.stdout.readline())
    if times["painted_ms"] < 0:
        raise RuntimeError(f"{command[0]}: no window or no paint within 60 s")
    time.sleep(5)
    memory = tree_memory(times["pid"])
    end_tree(times["pid"])
    watch.stdin.close()
    watch.wait()
    return {"mapped": times["mapped_ms"], "painted": times["painted_ms"], **memory}


def startup_and_memory() -> None:
    vendor.reset()
    vendor.set_script("/checkout", [])
    # The bare engine window shows the engine's own floor beside the till.
    programs = {"till": [TILL], "chromium": CHROMIUM, "bare": [BARE, PAGE]}
    for name, command in programs.items():  # warm each up: caches, fonts, a profile folder
        start_and_measure(command)
    runs = []
    for run in range(RUNS):
        order = list(programs) if run % 2 == 0 else list(reversed(programs))
        runs.append({name: start_and_measure(programs[name]) for name in order})
        log(f"start-up run {run + 1}: {runs[-1]}")
    figures = [("mapped", "start → main mapped (ms)"), ("painted", "start → first paint (ms)"),
               ("Pss", "process tree PSS (MiB)"), ("Pss_Anon", "process tree Pss_Anon (MiB)"),
               ("Rss", "process tree RSS (MiB)")]
    for key, label in figures:
        pair(label, "Chromium --app", [(r["till"][key], r["chromium"][key]) for r in runs])
    for key, label in figures:
        pair(label + ", engine floor", "bare WebKitGTK window", [(r["till"][key], r["bare"][key]) for r in runs])


# ---- Round trips -------------------------------------------------------------------------------

BATCHES, BATCH = 40, 100
BARE_REQUEST = ("fetch('tillcmd://localhost/app_version', {method: 'POST', body: '{}', headers: "
                "{'content-type': 'application/json', 'tillshell-key': 'k'.repeat(20), "
                "'tillshell-ok': '1', 'tillshell-err': '2'}}).then((r) => r.json())")
BARE_MESSAGE = ("window.webkit.messageHandlers.tillshell.postMessage("
                "'{\"cmd\":\"app_version\",\"args\":{},\"ok\":1,\"err\":2,\"key\":\"' + 'k'.repeat(20) + '\"}')")
# The same message through a handler in a script world of its own, by a call and a reply event.
BARE_BRIDGED = ("new Promise((resolve) => { document.addEventListener('bench-reply', (e) => resolve(e.detail), "
                "{once: true}); document.dispatchEvent(new CustomEvent('bench-call', {detail: "
                "'{\"cmd\":\"app_version\",\"args\":{},\"ok\":1,\"err\":2,\"key\":\"' + 'k'.repeat(20) + '\"}'})); })")
BRIDGE_WORLD = "bench-bridge"
TILL_CALL = "callCommand('app_version', {})"


def measure_script(call: str) -> str:
    return f"""
      const call = () => {call};
      for (let i = 0; i < 100; i++) await call();  // warm up
      const times = [];
      for (let b = 0; b < {BATCHES}; b++) {{
        const start = performance.now();
        for (let i = 0; i < {BATCH}; i++) await call();
        times.push((performance.now() - start) / {BATCH});
      }}
      times.sort((a, b) => a - b);
      return times[Math.floor(times.length / 2)];
    """


def round_trip(program: str, call: str, report_id: str, csp: bool = False, world: str = "") -> float:
    vendor.reset()
    if csp:  # requests to the shell's scheme are forbidden: every call takes the message road
        html = PAGE_HTML.format(name="Till", origin=VENDOR_ORIGIN, path="/checkout")
        vendor.set_route("/checkout", body=html, content_type="text/html; charset=utf-8",
                         headers={"Content-Security-Policy": "connect-src 'self'"})
    vendor.set_script("/checkout", [{"id": report_id, "eval": measure_script(call)}])
    args = () if program == TILL else (PAGE, world) if world else (PAGE,)
    with Program(path=program, args=args, name=report_id) as running:
        report = vendor.wait_for_report(report_id, deadline=120)
        end_tree(running.pid)
    if report["outcome"] != "fulfilled":
        raise RuntimeError(f"{report_id}: {report}")
    return report["value"]


def round_trips() -> None:
    request, message, bridged = [], [], []
    for run in range(RUNS):
        request.append((round_trip(TILL, TILL_CALL, f"till-request-{run}"),
                        round_trip(BARE, BARE_REQUEST, f"bare-request-{run}")))
        till_message = round_trip(TILL, TILL_CALL, f"till-message-{run}", csp=True)
        message.append((till_message, round_trip(BARE, BARE_MESSAGE, f"bare-message-{run}")))
        bridged.append((till_message, round_trip(BARE, BARE_BRIDGED, f"bare-bridged-{run}", world=BRIDGE_WORLD)))
        log(f"round-trip run {run + 1}: request {request[-1]}, message {message[-1]}, bridged {bridged[-1][1]}")
    pair("round trip, request road (ms)", "bare WebKitGTK scheme", request)
    pair("round trip, message road (ms)", "bare WebKitGTK message handler", message)
    pair("round trip, message road (ms), guarded floor", "bare handler in its own world, by events", bridged)


# ---- print_raw against lp ------------------------------------------------------------------------

SIZES = [("1 KiB", 1024), ("64 KiB", 64 << 10), ("1 MiB", 1 << 20)]


class JobWatch:
    """Notes when each captured job file appears (epoch ms), polling every millisecond."""

    def __init__(self, folder: Path):
        self.folder, self.seen, self.stop = folder, {}, False
        self.thread = threading.Thread(target=self._poll, daemon=True)
        self.thread.start()

    def _poll(self) -> None:
        while not self.stop:
            for entry in os.scandir(self.folder):
                if entry.name.startswith("job-") and entry.name not in self.seen:
                    self.seen[entry.name] = time.time() * 1000
            time.sleep(0.001)

    def wait_for(self, count: int) -> list:
        """The times of the first count jobs, in job order."""
        wait_until(lambda: len(self.seen) >= count, f"{count} captured jobs", deadline=120)
        names = sorted(self.seen, key=lambda n: int(n[4:]))[:count]
        return [self.seen[n] for n in names]


def document(size: int) -> bytes:
    return bytes((i * 7) & 255 for i in range(size))


PRINT_SCRIPT = """
  const times = [];
  for (const size of [%s]) {
    const data = new Uint8Array(size);
    for (let i = 0; i < size; i++) data[i] = (i * 7) & 255;
    await new Promise((resolve) => setTimeout(resolve, 300));
    const start = performance.timeOrigin + performance.now();
    await callCommand('print_raw', {data});
    times.push(start);
  }
  return times;
""" % ", ".join(str(size) for _, size in SIZES)


def prints() -> None:
    with PrintServer() as server:
        server.add_queue("Bench", default=True)
        files = {}
        for label, size in SIZES:
            files[size] = WORKDIR / f"receipt-{size}"
            files[size].write_bytes(document(size))
        jobs = JobWatch(server.folder / "out" / "Bench")
        lp_env = {**os.environ, "CUPS_SERVER": str(server.socket)}
        counted = 0
        samples = {label: [] for label, _ in SIZES}
        for run in range(RUNS + 1):  # the first run warms up
            vendor.reset()
            report_id = f"print-{run}"
            vendor.set_script("/checkout", [{"id": report_id, "eval": PRINT_SCRIPT}])
            with Program(name=report_id, env=server.env) as till:
                report = vendor.wait_for_report(report_id, deadline=120)
                if report["outcome"] != "fulfilled":
                    raise RuntimeError(f"print_raw: {report}")
                counted += len(SIZES)
                seen = jobs.wait_for(counted)[-len(SIZES):]
                end_tree(till.pid)
            till_ms = [done - start for done, start in zip(seen, report["value"])]
            lp_ms = []
            for label, size in SIZES:
                time.sleep(0.3)
                start = time.time() * 1000
                subprocess.run(["lp", "-d", "Bench", "-o", "raw", str(files[size])], env=lp_env,
                               check=True, capture_output=True)
                counted += 1
                lp_ms.append(jobs.wait_for(counted)[-1] - start)
            if run == 0:
                continue
            for (label, _), mine, theirs in zip(SIZES, till_ms, lp_ms):
                samples[label].append((mine, theirs))
            log(f"print run {run}: till {till_ms}, lp {lp_ms}")
        jobs.stop = True
        captured = sorted((server.folder / "out" / "Bench").glob("job-*"), key=lambda f: int(f.name[4:]))
        for label, size in SIZES:  # every capture is the whole document, unchanged
            for job in captured:
                if job.stat().st_size == size and job.read_bytes() != files[size].read_bytes():
                    raise RuntimeError(f"{job} differs from the {label} document")
        for label, _ in SIZES:
            pair(f"print_raw {label}, page → captured file (ms)", "lp -o raw", samples[label])


# ---- Report ------------------------------------------------------------------------------------

def pair(what: str, peer: str, samples: list) -> None:
    mine = statistics.median(s[0] for s in samples)
    theirs = statistics.median(s[1] for s in samples)
    ratio = statistics.median(s[0] / s[1] for s in samples if s[1])
    results[what] = {"peer": peer, "till": mine, "peer_value": theirs, "ratio": ratio, "runs": len(samples)}
    log(f"{what}: till {mine:.3f}, {peer} {theirs:.3f}, ratio {ratio:.2f}")


def main() -> int:
    parts = sys.argv[1:] or ["startup", "roundtrip", "print"]
    if "startup" in parts:
        startup_and_memory()
    if "roundtrip" in parts:
        round_trips()
    if "print" in parts:
        prints()
    Path(os.environ.get("BENCH_OUT", WORKDIR / "results.json")).write_text(json.dumps(results, indent=1))
    return 0


if __name__ == "__main__":
    sys.exit(main())
