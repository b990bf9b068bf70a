"""Round trips of a command from the till page to the shell and back, on each road of the
command channel: many sequential calls of app_version, timed in the page; prints the median
and the 99th percentile. Runs the real program inside an end-to-end world (world.sh).

The engine's page clock is coarse (about 1 ms), so the page times batches of calls and takes
each batch's mean as one sample."""
import json
import sys

from e2e import VENDOR_ORIGIN, Program, Vendor, close_window, wait_for_windows
from vendor_server import PAGE_HTML

BATCHES = 200
BATCH = 25
CALLS = BATCHES * BATCH

MEASURE = f"""
  const times = [];
  for (let i = 0; i < 100; i++) await tillshell.core.invoke('app_version');  // warm up
  for (let b = 0; b < {BATCHES}; b++) {{
    const start = performance.now();
    for (let i = 0; i < {BATCH}; i++) await tillshell.core.invoke('app_version');
    times.push((performance.now() - start) / {BATCH});
  }}
  times.sort((a, b) => a - b);
  return {{median: times[Math.floor(times.length / 2)], p99: times[Math.floor(times.length * 0.99)]}};
"""


def measure(road: str, csp: bool) -> dict:
    vendor = Vendor()
    vendor.reset()
    if csp:  # requests to the shell's scheme are forbidden: every call takes the message road
        html = PAGE_HTML.format(name="Till", origin=VENDOR_ORIGIN, path="/checkout")
        vendor.set_route("/checkout", body=html, content_type="text/html; charset=utf-8",
                         headers={"Content-Security-Policy": "connect-src 'self'"})
    vendor.set_script("/checkout", [{"id": road, "eval": MEASURE}])
    with Program(name=road) as till:
        [main] = wait_for_windows(till.pid)
        result = vendor.wait_for_report(road, deadline=120)
        close_window(main.id)
        till.wait()
    return result["value"]


def main() -> int:
    results = {"command_request": measure("command_request", csp=False),
               "message_channel": measure("message_channel", csp=True)}
    for road, times in results.items():
        print(f"{road}: {CALLS} calls of app_version, median {times['median']:.3f} ms, "
              f"99th percentile {times['p99']:.3f} ms (batch means of {BATCH} calls)")
    print(json.dumps(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
