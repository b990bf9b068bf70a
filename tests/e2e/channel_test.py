"""The till page reaches the shell's commands through the command channel, on both of its roads,
and nobody else gets through: other origins, the secondary windows beyond closing themselves,
and calls without the run's key."""
import unittest
from pathlib import Path

from e2e import FOREIGN_ORIGIN, VENDOR_ORIGIN, Program, Vendor, close_window, wait_for_windows, wait_until
from vendor_server import PAGE_HTML

TILL_PAGE = VENDOR_ORIGIN + "/checkout"
NO_PRINTER = "No printer found. Install your thermal printer in Windows, then pick it in the till."

# A call that carries a key other than the run's, sent the way the page script sends requests: it
# ends at once as a failed load, with nothing read (it used to stay pending, body and all).
# (On the message road the page's world holds no key: the shell's own world puts it in front.)
WRONG_KEY_REQUEST = """
  try {
    const response = await fetch('tillcmd://localhost/app_version', {
      method: 'POST', body: '{}',
      headers: {'content-type': 'application/json', 'tillshell-key': '0123456789abcdefghij',
                'tillshell-ok': '1', 'tillshell-err': '2'}});
    return 'answered: ' + await response.text();
  } catch (error) {
    return 'failed';
  }
"""

# The page's own code lays traps where a careless page script would hand over the key: accessors
# on Object.prototype for the members that the engine reads from option objects, and listeners
# for the call events of the message road.
KEY_HIDDEN = """
  const seen = [];
  const names = ['bubbles', 'cancelable', 'composed', 'detail', 'signal', 'mode', 'credentials', 'cache',
                 'redirect', 'referrer', 'referrerPolicy', 'integrity', 'keepalive', 'window', 'priority',
                 'duplex', 'headers', 'body', 'method', 'key', 'cmd', 'tillshell-key'];
  for (const name of names) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() { seen.push(JSON.stringify(this)); return undefined; },
      set(value) {
        seen.push(name + '=' + JSON.stringify(value));
        Object.defineProperty(this, name, {value, writable: true, enumerable: true, configurable: true});
      }});
  }
  const heard = [];
  document.addEventListener('tillshell-channel-call', (event) => heard.push(String(event.detail)), true);
  window.addEventListener('tillshell-channel-call', (event) => heard.push(String(event.detail)));
  let version;
  try {
    version = await tillshell.core.invoke('app_version');
    await tillshell.core.invoke('open_url', {}).catch(() => null);
  } finally {
    for (const name of names) delete Object.prototype[name];
  }
  return {version, heard, leaks: seen.filter((text) => /tillshell-key|"key":|^key=/.test(text))};
"""

TILL_CALLS = [
    {"id": "version", "call": "app_version"},
    {"id": "no_command", "call": "no_such_command"},
    {"id": "updater", "eval": "return await tillshell.updater.check();"},
    {"id": "close_main", "call": "plugin:window|close"},
    {"id": "is_visible", "call": "plugin:window|is_visible"},
    {"id": "no_url", "call": "open_url"},
    {"id": "bytes_typed", "call": "print_raw",
     "args_js": "({printer: 'no such printer', data: new Uint8Array([27, 64, 10])})"},
    {"id": "bytes_listed", "call": "print_raw", "args": {"printer": "no such printer", "data": [27, 64, 10]}},
    {"id": "map_and_buffer", "call": "print_raw",
     "args_js": "new Map([['printer', 'no such printer'], ['data', new Uint8Array([27, 64]).buffer]])"},
    {"id": "serialize_hook", "call": "print_raw",
     "args_js": "({printer: {[tillshell.core.SERIALIZE]: () => 'no such printer'}, data: [27]})"},
    {"id": "bytes_wrong", "call": "print_raw", "args": {"printer": "no such printer", "data": [1, 256]}},
    {"id": "whole_array", "call": "print_raw", "args": [27, 64, 10]},
    {"id": "key_hidden", "eval": KEY_HIDDEN},
    {"id": "empty_name", "call": ""},
]

# The page drops every listener of its document and window; later calls must still settle.
DOCUMENT_REPLACED = [
    {"id": "after_document_open", "wait_ms": 10000, "eval": """
        document.open(); document.write('<p>replaced</p>'); document.close();
        return await tillshell.core.invoke('app_version');"""},
    {"id": "after_document_write", "wait_ms": 10000, "eval": """
        document.write('<p>written</p>'); document.close();
        return await tillshell.core.invoke('app_version');"""},
]


def till_calls(wrong_key_call: str | None) -> list:
    wrong_key = [] if wrong_key_call is None else [{"id": "wrong_key", "eval": wrong_key_call, "wait_ms": 1500}]
    return TILL_CALLS + wrong_key + [{"id": "after_wrong_key", "call": "app_version"}] + DOCUMENT_REPLACED


def not_allowed(name: str) -> dict:
    return {"outcome": "rejected", "error": f"Command {name} not allowed by ACL"}


def expected_outcomes(whole_array_refusal: str, wrong_key: bool) -> dict:
    outcomes = {
        "version": {"outcome": "fulfilled", "value": "0.1.32"},
        "no_command": not_allowed("no_such_command"),
        "updater": not_allowed("plugin:updater|check"),
        "close_main": not_allowed("plugin:window|close"),
        "is_visible": {"outcome": "fulfilled", "value": True},
        "no_url": {"outcome": "rejected",
                   "error": "invalid args `url` for command `open_url`: command open_url missing required key url"},
        # A typed array arrives as the same numbers: both pass the reader and look the printer up.
        "bytes_typed": {"outcome": "rejected", "error": NO_PRINTER},
        "bytes_listed": {"outcome": "rejected", "error": NO_PRINTER},
        # A Map becomes an object, a buffer an array of numbers, a value with the hook its result.
        "map_and_buffer": {"outcome": "rejected", "error": NO_PRINTER},
        "serialize_hook": {"outcome": "rejected", "error": NO_PRINTER},
        "bytes_wrong": {"outcome": "rejected", "error": "invalid args `data` for command `print_raw`: invalid value: "
                        "integer `256`, expected a byte value from 0 to 255"},
        "whole_array": {"outcome": "rejected", "error": whole_array_refusal},
        "key_hidden": {"outcome": "fulfilled", "value": {"version": "0.1.32", "heard": [], "leaks": []}},
        "empty_name": not_allowed(""),
        "wrong_key": {"outcome": "fulfilled", "value": "failed"},
        "after_wrong_key": {"outcome": "fulfilled", "value": "0.1.32"},
        "after_document_open": {"outcome": "fulfilled", "value": "0.1.32"},
        "after_document_write": {"outcome": "fulfilled", "value": "0.1.32"},
    }
    if not wrong_key:
        del outcomes["wrong_key"]
    return outcomes


def outcomes(vendor: Vendor, page: str, steps: list) -> dict:
    vendor.wait_for_report(steps[-1]["id"], page=page)
    found = {}
    for report in vendor.reports(page=page):
        if report["id"] in {step["id"] for step in steps}:
            found[report["id"]] = {k: report[k] for k in ("outcome", "value", "error") if k in report}
    return found


class TillPageCalls(unittest.TestCase):
    maxDiff = None

    def check_road(self, wrong_key_call: str | None, whole_array_refusal: str):
        vendor = Vendor()
        steps = till_calls(wrong_key_call)
        vendor.set_script("/checkout", steps)
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            self.assertEqual(outcomes(vendor, TILL_PAGE, steps),
                             expected_outcomes(whole_array_refusal, wrong_key_call is not None))
            close_window(main.id)
            self.assertEqual(till.wait(), 0)

    def test_on_the_command_request_road(self):
        self.check_road(WRONG_KEY_REQUEST, "invalid args `printer` for command `print_raw`: command print_raw expected a value for "
                        "key printer but the IPC call used a bytes payload")

    def test_on_the_message_road_when_requests_fail(self):
        # The page's content-security policy forbids requests to the shell's scheme, so the
        # page script's first request fails and every call goes over the message channel.
        vendor = Vendor()
        html = PAGE_HTML.format(name="Till", origin=VENDOR_ORIGIN, path="/checkout")
        vendor.set_route("/checkout", body=html, content_type="text/html; charset=utf-8",
                         headers={"Content-Security-Policy": "connect-src 'self'"})
        self.check_road(None, "invalid args `data` for command `print_raw`: command print_raw missing required "
                               "key data")
        self.assertEqual(vendor.reports("csp-violation")[0]["blocked"], "tillcmd://localhost/app_version")


class OtherPagesAndWindows(unittest.TestCase):
    def test_a_page_on_another_origin_in_main_is_refused(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"navigate": FOREIGN_ORIGIN + "/checkout"}])
        vendor.set_script(FOREIGN_ORIGIN + "/checkout", [{"id": "foreign_version", "call": "app_version"},
                                                         {"id": "foreign_close", "call": "plugin:window|close"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            report = vendor.wait_for_report("foreign_close", page=FOREIGN_ORIGIN + "/checkout")
            self.assertEqual(report["error"], "Command plugin:window|close not allowed by ACL")
            self.assertEqual(vendor.wait_for_report("foreign_version")["error"],
                             "Command app_version not allowed by ACL")
            close_window(main.id)
            self.assertEqual(till.wait(), 0)

    def test_a_foreign_page_leaving_for_the_vendor_is_still_foreign(self):
        # The foreign page forbids itself requests to the shell's scheme (so its calls take the
        # message road) and starts loading a vendor page that never arrives; its calls must
        # still count as its own, not as the vendor page's that is on its way.
        vendor = Vendor()
        foreign = FOREIGN_ORIGIN + "/probe"
        html = PAGE_HTML.format(name="Probe", origin=FOREIGN_ORIGIN, path="/probe")
        vendor.set_route("/probe", body=html, content_type="text/html; charset=utf-8",
                         headers={"Content-Security-Policy": "connect-src 'self'"})
        vendor.hold("/floor-board")
        vendor.set_script("/checkout", [{"navigate": foreign}])
        vendor.set_script(foreign, [{"id": "leaving", "wait_ms": 5000, "eval": f"""
            location.href = '{VENDOR_ORIGIN}/floor-board';
            await new Promise((resolve) => setTimeout(resolve, 300));
            return await tillshell.core.invoke('app_version');"""}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            report = vendor.wait_for_report("leaving", page=foreign)
            self.assertEqual(vendor.wait_for_report("csp-violation", page=foreign)["outcome"], "reported")
            self.assertEqual({k: report.get(k) for k in ("outcome", "error")},
                             {"outcome": "rejected", "error": "Command app_version not allowed by ACL"})
            vendor.release("/floor-board")
            close_window(main.id)
            self.assertEqual(till.wait(), 0)

    def test_sub_frames_get_no_channel(self):
        vendor = Vendor()
        frame = FOREIGN_ORIGIN + "/probe"
        vendor.set_script("/checkout", [{"id": "frame", "eval": f"""
            const frame = document.createElement('iframe');
            frame.src = '{frame}';
            document.body.appendChild(frame);
            return true;"""}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            self.assertTrue(vendor.wait_for_report("loaded", page=TILL_PAGE)["has_channel"])
            self.assertFalse(vendor.wait_for_report("loaded", page=frame)["has_channel"])
            close_window(main.id)
            self.assertEqual(till.wait(), 0)

    def test_the_secondary_windows_may_only_close_themselves(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "open_board", "call": "open_floor_board"},
                                        {"id": "open_display", "call": "open_customer_display"}])
        pages = {"board": VENDOR_ORIGIN + "/floor-board", "cfd": VENDOR_ORIGIN + "/customer-display"}
        for label, page in pages.items():
            vendor.set_script(page, [
                {"id": f"{label}_print", "call": "print_raw", "args": {"data": [1]}},
                {"id": f"{label}_version", "call": "app_version"},
                {"id": f"{label}_visible", "call": "plugin:window|is_visible"},
                {"id": f"{label}_close", "call": "plugin:window|close", "no_wait": True},
            ])
        with Program() as till:
            wait_for_windows(till.pid)
            self.assertEqual(vendor.wait_for_report("open_board")["outcome"], "fulfilled")
            self.assertEqual(vendor.wait_for_report("open_display")["outcome"], "fulfilled")
            for label, page in pages.items():
                for step, command in (("print", "print_raw"), ("version", "app_version"),
                                      ("visible", "plugin:window|is_visible")):
                    self.assertEqual(vendor.wait_for_report(f"{label}_{step}", page=page)["error"],
                                     f"Command {command} not allowed by ACL")
            # Both closed themselves: only the till window is left.
            [main] = wait_for_windows(till.pid, count=1)
            close_window(main.id)
            self.assertEqual(till.wait(), 0)


KEY_HUNT = (Path(__file__).parent / "key_hunt.js").read_text()
DROPPED = "command channel: dropped a call with a wrong invoke key"


class KeyHunt(unittest.TestCase):
    """An attacker who has read the shell's sources, in `main`, on both roads: every candidate for
    the key that it can find is sent on a raw request, and none may be answered."""

    def hunt_from(self, page: str):
        vendor = Vendor()
        if page != TILL_PAGE:
            vendor.set_script("/checkout", [{"navigate": page}])
        vendor.set_script(page, [{"id": "hunt", "eval": KEY_HUNT}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            report = vendor.wait_for_report("hunt", page=page, deadline=240)
            self.assertEqual(report["outcome"], "fulfilled", report)
            hunt = report["value"]
            self.assertGreater(hunt["candidates"], 0)
            self.assertEqual(hunt["answered"], [])
            # Every candidate reached the channel and was dropped there, none answered later.
            wait_until(lambda: till.stderr().count(DROPPED) >= hunt["candidates"], "every candidate judged",
                       deadline=120)
            self.assertEqual(till.stderr().count(DROPPED), hunt["candidates"])
            close_window(main.id)
            self.assertEqual(till.wait(), 0)

    def test_from_the_vendors_page(self):
        self.hunt_from(TILL_PAGE)

    def test_from_a_foreign_page(self):
        self.hunt_from(FOREIGN_ORIGIN + "/checkout")


# Messages as the page's own code can send them (the bridge keys every call event of the top
# document), a million levels deep in one field each.
DEEP_MESSAGES = """
  const deep = '['.repeat(1000000) + ']'.repeat(1000000);
  const send = (detail) => document.dispatchEvent(new CustomEvent('tillshell-channel-call', {detail}));
  send(`${deep} 1\n"app_version"\n\n{}`);
  send(`1 ${deep}\n"app_version"\n\n{}`);
  send(`1 2\n${deep}\n\n{}`);
  send(deep);
  const refused = await new Promise((resolve, reject) => {
    const ok = tillshell.core.registerCallback(resolve, true);
    const err = tillshell.core.registerCallback(reject, true);
    send(`${ok} ${err}\n"app_version"\n\n${deep}`);
  }).catch((error) => error);
  return {refused, version: await tillshell.core.invoke('app_version')};
"""


class DeepMessages(unittest.TestCase):
    def test_no_message_ends_the_till(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "deep", "eval": DEEP_MESSAGES, "wait_ms": 60000}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            report = vendor.wait_for_report("deep", page=TILL_PAGE, deadline=120)
            self.assertEqual(report.get("value"), {
                "refused": "the arguments of command app_version nest deeper than 128 levels", "version": "0.1.32"})
            self.assertTrue(till.running())
            close_window(main.id)
            self.assertEqual(till.wait(), 0)


if __name__ == "__main__":
    unittest.main()
