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
- print_raw from the page to a capturing queue of a private cupsd, against `lp -o raw` of the
  same bytes to the same queue (from the call to the captured file), both naming the queue and
  both taking the default: the first call of a fresh program (1 KiB), then 1 KiB warm and every
  size up to 32 MiB, with the rise of the resident memory of the program's main process and of
  its web process during each call and the peak RSS of each lp. Every job is counted and
  checked byte for byte.

Environment: TILL_PROGRAM, BENCH_BARE_WEBVIEW, BENCH_WINDOW_WATCH, BENCH_PEAK_RSS, BENCH_RUNS (default 10),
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

from e2e import VENDOR_ORIGIN, WORKDIR, PrintServer, Program, Vendor, descendants, wait_until
from vendor_server import PAGE_HTML

TILL = os.environ["TILL_PROGRAM"]
BARE = os.environ["BENCH_BARE_WEBVIEW"]
WATCH = os.environ["BENCH_WINDOW_WATCH"]
PEAK_RSS = os.environ["BENCH_PEAK_RSS"]
RUNS = int(os.environ.get("BENCH_RUNS", "10"))
PAGE = VENDOR_ORIGIN + "/checkout"
PAGE_GREEN = "1d6f42"  # the test page's background
CHROMIUM = ["chromium", f"--app={PAGE}", "--no-sandbox", "--disable-gpu", "--disable-quic",
            "--no-first-run", "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--password-store=basic", "--ignore-certificate-errors",
            f"--user-data-dir={WORKDIR / 'chromium-profile'}"]

vendor = Vendor()
results: dict = {"rows": {}}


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

SIZES = [("1 KiB", 1 << 10), ("64 KiB", 64 << 10), ("1 MiB", 1 << 20), ("4 MiB", 4 << 20),
         ("8 MiB", 8 << 20), ("16 MiB", 16 << 20), ("32 MiB", 32 << 20)]
FIRST = "1 KiB, first call"
# What each fresh program prints, in order: its first command call, then every size warm.
CALLS = [(FIRST, 1 << 10)] + SIZES
# Both sides name the queue, or both take the server's default (the same queue).
MODES = {"named": ("printer named", "lp -d Bench -o raw", ["-d", "Bench"]),
         "default": ("by default", "lp -o raw, default queue", [])}
SETTLE_S = 0.3  # before each print, so that the spooler has finished with the last job
PATTERN = bytes((i * 7) & 255 for i in range(256))


def document(size: int) -> bytes:
    return (PATTERN * (size // len(PATTERN) + 1))[:size]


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


class Jobs:
    """Every print is counted and its captured job checked byte for byte: a missing, extra,
    truncated, padded or changed job ends the run."""

    def __init__(self, folder: Path):
        self.folder, self.watch, self.count = folder, JobWatch(folder), 0

    def expect(self, data: bytes) -> float:
        """Waits for the next job; returns when it appeared (epoch ms)."""
        self.count += 1
        wait_until(lambda: len(self.watch.seen) >= self.count, f"captured job {self.count}", deadline=120)
        if len(self.watch.seen) != self.count:
            raise RuntimeError(f"{len(self.watch.seen)} jobs captured for {self.count} prints")
        newest = max(list(self.watch.seen), key=lambda name: int(name[4:]))
        captured = (self.folder / newest).read_bytes()
        if captured != data:
            raise RuntimeError(f"{newest}: {len(captured)} bytes captured, not the {len(data)} bytes printed"
                               + (" (same length, other bytes)" if len(captured) == len(data) else ""))
        return self.watch.seen[newest]

    def close(self) -> None:
        self.watch.stop = True
        self.watch.thread.join()
        files = list(self.folder.glob("job-*"))
        if len(files) != self.count:
            raise RuntimeError(f"{len(files)} jobs captured for {self.count} prints")


def print_script(tag: str, named: bool) -> str:
    """The page's part: before each call it waits at two gates (fetches the vendor holds until
    the benchmark lets them pass), so that the array is built and the memory noted before the
    call starts, and the peaks read after it ends, while the page does nothing."""
    return """
      const sizes = %s;
      const pattern = Uint8Array.from({length: 256}, (_, i) => (i * 7) & 255);
      const gate = (name) => fetch('/bench/%s/' + name, {cache: 'no-store'}).then((r) => r.text());
      const starts = [];
      for (let i = 0; i < sizes.length; i++) {
        await gate('before-' + i);
        const data = new Uint8Array(sizes[i]);
        data.set(pattern.subarray(0, Math.min(pattern.length, data.length)));
        for (let n = pattern.length; n < data.length; n *= 2) data.copyWithin(n, 0, n);
        await gate('ready-' + i);
        const start = performance.timeOrigin + performance.now();
        await callCommand('print_raw', %s);
        starts.push(start);
      }
      await gate('before-' + sizes.length);
      return starts;
    """ % (json.dumps([size for _, size in CALLS]), tag,
           "{printer: 'Bench', data}" if named else "{data}")


def kib_of(pid: int, key: str) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {key} for process {pid}")


class Peaks:
    """The rise of the resident memory of a set of processes over a stretch of time: the peak
    (VmHWM) over the resident size at the start, summed, in MiB."""

    def __init__(self, pids: list):
        self.pids = pids

    def start(self) -> None:
        for pid in self.pids:
            Path(f"/proc/{pid}/clear_refs").write_text("5")  # the peak is now the resident size
        self.before = {pid: kib_of(pid, "VmHWM") for pid in self.pids}

    def rise(self) -> float:
        return sum(kib_of(pid, "VmHWM") - self.before[pid] for pid in self.pids) / 1024


def web_processes(pid: int) -> list:
    found = [child for child, name in descendants(pid) if name.startswith("WebKitWebProc")]
    if not found:
        raise RuntimeError(f"no web process under process {pid}")
    return found


def prints() -> None:
    with PrintServer() as server:
        server.add_queue("Bench", default=True)
        files = {size: WORKDIR / f"receipt-{size}" for _, size in SIZES}
        for size, path in files.items():
            path.write_bytes(document(size))
        jobs = Jobs(server.folder / "out" / "Bench")
        lp_env = {**os.environ, "CUPS_SERVER": str(server.socket)}
        lp_env.pop("PRINTER", None)
        lp_env.pop("LPDEST", None)

        def lp(mode: str, size: int) -> tuple:
            """lp of the document: ms from its start to the captured job, and its peak RSS (MiB)."""
            time.sleep(SETTLE_S)
            command = ["lp", *MODES[mode][2], "-o", "raw", str(files[size])]
            ran = subprocess.run([PEAK_RSS, *command], env=lp_env, capture_output=True, text=True)
            outcome = json.loads(ran.stdout) if ran.returncode == 0 else {"exit": ran.returncode}
            if outcome["exit"] != 0:
                raise RuntimeError(f"{command}: {ran.stderr}")
            return jobs.expect(document(size)) - outcome["started_ms"], outcome["peak_kib"] / 1024

        # samples[mode][label]: (till ms, lp ms); memory[label]: (main rise, web rise, lp peak)
        samples = {mode: {label: [] for label, _ in CALLS} for mode in MODES}
        memory = {label: [] for label, _ in CALLS}
        for run in range(RUNS + 1):  # the first run warms up
            for mode in (MODES if run % 2 == 0 else reversed(list(MODES))):
                lp_first = run % 4 < 2  # lp's print before or after the till's, in turn
                tag = f"{mode}-{run}"
                gates = [f"/bench/{tag}/{gate}-{i}" for i in range(len(CALLS) + 1) for gate in ("before", "ready")]
                vendor.reset()
                for gate in gates:
                    vendor.set_route(gate, hold=True)
                vendor.set_script("/checkout", [{"id": tag, "eval": print_script(tag, mode == "named")}])
                captured, lp_side, rises = [], [], []
                with Program(name=f"print-{tag}", env=server.env) as till:
                    peaks = None
                    for i in range(len(CALLS) + 1):
                        vendor.wait_for_request(f"/bench/{tag}/before-{i}", deadline=120)
                        if i > 0:
                            rises.append((peaks.rise(), web_rise.rise()))
                            if not lp_first:
                                lp_side.append(lp(mode, CALLS[i - 1][1]))
                        vendor.release(f"/bench/{tag}/before-{i}")
                        if i == len(CALLS):
                            break
                        vendor.wait_for_request(f"/bench/{tag}/ready-{i}", deadline=120)
                        if lp_first:
                            lp_side.append(lp(mode, CALLS[i][1]))
                        time.sleep(SETTLE_S)
                        peaks, web_rise = Peaks([till.pid]), Peaks(web_processes(till.pid))
                        peaks.start()
                        web_rise.start()
                        vendor.release(f"/bench/{tag}/ready-{i}")
                        captured.append(jobs.expect(document(CALLS[i][1])))
                    report = vendor.wait_for_report(tag, deadline=120)
                    end_tree(till.pid)
                if report["outcome"] != "fulfilled":
                    raise RuntimeError(f"print_raw: {report}")
                till_ms = [done - start for done, start in zip(captured, report["value"])]
                log(f"print run {run} {mode}: till {[round(t, 1) for t in till_ms]}, "
                    f"lp {[round(t, 1) for t, _ in lp_side]}")
                if run == 0:
                    continue
                for (label, _), mine, (theirs, lp_peak), (main_rise, web) in zip(CALLS, till_ms, lp_side, rises):
                    samples[mode][label].append((mine, theirs))
                    memory[label].append((main_rise, web, lp_peak))
        jobs.close()
        log(f"print: {jobs.count} jobs captured, each checked byte for byte")

    for mode, (mode_label, peer, _) in MODES.items():
        pair(f"print_raw {FIRST} of a fresh process, {mode_label} (ms)", peer, samples[mode][FIRST])
        pair(f"print_raw 1 KiB, warm, {mode_label} (ms)", peer, samples[mode]["1 KiB"])
    scale = []
    for label, size in SIZES:
        row = {"size": label, "bytes": size, "runs": len(samples["named"][label])}
        for mode in MODES:
            mine, theirs, ratio = medians(samples[mode][label])
            row[mode] = {"till": mine, "lp": theirs, "ratio": ratio}
        for key, column in (("main_rise", 0), ("web_rise", 1), ("lp_peak", 2)):
            row[key] = statistics.median(m[column] for m in memory[label])
        scale.append(row)
        log(f"scale {label}: {row}")
    results["print_scale"] = scale


# ---- Report ------------------------------------------------------------------------------------

def medians(samples: list) -> tuple:
    """The median of each side and the median of the per-run ratios (till / peer)."""
    return (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples),
            statistics.median(s[0] / s[1] for s in samples if s[1]))


def pair(what: str, peer: str, samples: list) -> None:
    mine, theirs, ratio = medians(samples)
    results["rows"][what] = {"peer": peer, "till": mine, "peer_value": theirs, "ratio": ratio,
                             "runs": len(samples)}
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
