"""What a page, or a frame inside it, may try on the command channel: nothing it sends ends the
till, every call of the page script settles, a call carries its arguments as they were when it was
made, a sandboxed page counts as no page of the vendor's, and floods of calls leave the till's
memory bounded."""
import time
import unittest

from e2e import FOREIGN_ORIGIN, VENDOR_ORIGIN, PrintServer, Program, Vendor, resident_memory, wait_for_windows, wait_until

TILL_PAGE = VENDOR_ORIGIN + "/checkout"
SECOND_PAGE = VENDOR_ORIGIN + "/probe"
NO_PRINTER = "No printer found. Install your thermal printer in Windows, then pick it in the till."
# The page's own policy forbids requests to the shell's scheme: its calls take the message road.
MESSAGES_ONLY = "connect-src 'self'"
# How far the till's resident memory may rise above its idle figure under a flood.
MEMORY_BOUND_MIB = 150


def run_on_both_roads(vendor: Vendor, steps: list, policy: str = "") -> dict:
    """The steps run on the till page (the request road), which then moves to a second vendor page
    whose policy adds MESSAGES_ONLY (the message road). Returns the two pages' addresses by road."""
    policies = {TILL_PAGE: policy, SECOND_PAGE: "; ".join(p for p in (policy, MESSAGES_ONLY) if p)}
    for page, page_policy in policies.items():
        path = page[len(VENDOR_ORIGIN):]
        if page_policy:
            vendor.set_route(path, page=True, headers={"Content-Security-Policy": page_policy})
    vendor.set_script(TILL_PAGE, steps + [{"navigate": SECOND_PAGE}])
    vendor.set_script(SECOND_PAGE, steps)
    return {"request": TILL_PAGE, "message": SECOND_PAGE}


def outcome(report: dict) -> dict:
    return {k: report[k] for k in ("outcome", "value", "error") if k in report}


def learn_mark(name: str) -> str:
    """Script that calls print_raw with a byte array and keeps, in `name`, the text that the page
    script writes in place of byte arrays, if a setter on Array.prototype can see one."""
    return f"""
      let {name} = 'tillshell-bytes-0-0';
      Object.defineProperty(Array.prototype, '2', {{configurable: true, set(value) {{
        if (typeof this[1] === 'string') {name} = this[1];
        Object.defineProperty(this, '2', {{value, writable: true, enumerable: true, configurable: true}});
      }}}});
      try {{
        await tillshell.core.invoke('print_raw', {{printer: 'none', data: new Uint8Array([1])}}).catch(() => null);
      }} finally {{
        delete Array.prototype[2];
      }}"""


class WrappingSizes(unittest.TestCase):
    # A setter on Array.prototype hands the page script, for the sizes of its byte arrays, 18.4
    # million words of 999,999,999,999 and one more: they add up past 2^64 to the body's true size.
    WRAP = """
      const most = 999999999999n;
      Object.defineProperty(Array.prototype, '2', {configurable: true, set(size) {
        delete Array.prototype[2];
        const rest = BigInt(size) + (1n << 64n);
        const text = '999999999999 '.repeat(Number(rest / most)) + String(rest % most);
        Object.defineProperty(this, '2', {value: {toString: () => text}, writable: true, enumerable: true,
                                          configurable: true});
      }});
      try {
        return await tillshell.core.invoke('print_raw', {data: new Uint8Array([27, 64])});
      } finally {
        delete Array.prototype[2];
      }"""

    def test_the_till_answers_and_keeps_running(self):
        vendor = Vendor()
        vendor.set_script(TILL_PAGE, [{"id": "wrap", "eval": self.WRAP, "wait_ms": 60000},
                                      {"id": "after", "call": "app_version"}])
        with Program() as till:
            wait_for_windows(till.pid)
            self.assertEqual(outcome(vendor.wait_for_report("wrap", deadline=90)),
                             {"outcome": "rejected", "error": NO_PRINTER})
            self.assertEqual(outcome(vendor.wait_for_report("after")), {"outcome": "fulfilled", "value": "0.1.32"})
            self.assertTrue(till.running())


class BlobBody(unittest.TestCase):
    def test_a_request_with_a_blob_body_ends_nothing(self):
        # The engine fails when asked for such a body; no request without the key is ever read.
        vendor = Vendor()
        vendor.set_script(TILL_PAGE, [{"id": "blob", "wait_ms": 10000, "eval": """
            return await fetch('tillcmd://localhost/app_version', {method: 'POST', body: new Blob(['{}'])})
                .then(() => 'answered', () => 'failed');"""}, {"id": "after", "call": "app_version"}])
        with Program() as till:
            wait_for_windows(till.pid)
            self.assertEqual(outcome(vendor.wait_for_report("blob")), {"outcome": "fulfilled", "value": "failed"})
            self.assertEqual(outcome(vendor.wait_for_report("after")), {"outcome": "fulfilled", "value": "0.1.32"})
            self.assertTrue(till.running())


class SandboxedPage(unittest.TestCase):
    def test_a_sandboxed_page_at_the_vendors_address_is_refused_on_both_roads(self):
        # The vendor's address, but an opaque origin: what a site does for uploads it does not trust.
        vendor = Vendor()
        steps = [{"id": "version", "call": "app_version", "wait_ms": 10000},
                 {"id": "print", "call": "print_raw", "args": {"data": [27, 64]}, "wait_ms": 10000}]
        pages = run_on_both_roads(vendor, steps, policy="sandbox allow-scripts")
        with PrintServer() as server:
            server.add_queue("Receipt", default=True)
            with Program(env=server.env) as till:
                wait_for_windows(till.pid)
                for road, page in pages.items():
                    for step, command in (("version", "app_version"), ("print", "print_raw")):
                        self.assertEqual(outcome(vendor.wait_for_report(step, page=page)),
                                         {"outcome": "rejected", "error": f"Command {command} not allowed by ACL"},
                                         road)
                self.assertEqual(vendor.reports("csp-violation", page=SECOND_PAGE)[0]["blocked"],
                                 "tillcmd://localhost/app_version")
                time.sleep(1)  # a job, had one been sent, would have arrived by now
                self.assertEqual(server.jobs("Receipt"), [])


class LoneSurrogates(unittest.TestCase):
    def test_refused_with_one_text_on_both_roads(self):
        vendor = Vendor()
        cases = {"value": ("open_url", r"({url: 'https://x.example/\ud83d'})"),
                 "key": ("print_raw", r"({data: [1], ['\udc00']: 1})"),
                 "deep": ("print_raw", r"({data: [1], more: [{text: new Map([['a', 'b\ud800c']])}]})")}
        steps = [{"id": case, "call": command, "args_js": args, "wait_ms": 10000}
                 for case, (command, args) in cases.items()]
        pages = run_on_both_roads(vendor, steps)
        with Program() as till:
            wait_for_windows(till.pid)
            for road, page in pages.items():
                for case, (command, _) in cases.items():
                    self.assertEqual(outcome(vendor.wait_for_report(case, page=page)),
                                     {"outcome": "rejected", "error": f"the arguments of command {command} hold a "
                                                                      "lone surrogate (half of a UTF-16 pair)"},
                                     f"{case} on the {road} road")


class ArgumentsTakenAtTheCall(unittest.TestCase):
    def test_bytes_changed_after_the_call_are_not_printed(self):
        # On the message road the first call is the one whose request fails and goes by message.
        vendor = Vendor()
        steps = [{"id": "changed", "eval": """
            const data = new Uint8Array([1, 2, 3]);
            const buffer = new Uint8Array([4, 5]).buffer;
            const call = tillshell.core.invoke('print_raw', {data});
            const whole = tillshell.core.invoke('print_raw', {data: buffer});
            data[0] = 99;
            new Uint8Array(buffer)[0] = 99;
            return [await call, await whole];""", "wait_ms": 10000}]
        pages = run_on_both_roads(vendor, steps)
        with PrintServer() as server:
            server.add_queue("Receipt", default=True)
            with Program(env=server.env) as till:
                wait_for_windows(till.pid)
                for road, page in pages.items():
                    self.assertEqual(outcome(vendor.wait_for_report("changed", page=page)),
                                     {"outcome": "fulfilled", "value": [None, None]}, road)
                wait_until(lambda: len(server.jobs("Receipt")) == 4, "four jobs")
                self.assertEqual(server.jobs("Receipt"), [b"\x01\x02\x03", b"\x04\x05"] * 2)

    def test_a_string_like_a_byte_array_mark_stays_a_string(self):
        vendor = Vendor()
        steps = [{"id": "marks", "wait_ms": 10000, "eval": learn_mark("mark") + """
            const asString = await tillshell.core.invoke('print_raw', {data: mark + ':0', more: new Uint8Array([7])})
                .catch((error) => error);
            const asKey = await tillshell.core.invoke('print_raw', {[mark + ':0']: 1, data: new Uint8Array([8])})
                .catch((error) => error);
            return {asString: typeof asString === "string" ? asString.slice(0, 83) : asString, asKey};"""}]
        pages = run_on_both_roads(vendor, steps)
        with PrintServer() as server:
            server.add_queue("Receipt", default=True)
            with Program(env=server.env) as till:
                wait_for_windows(till.pid)
                for road, page in pages.items():
                    self.assertEqual(outcome(vendor.wait_for_report("marks", page=page)), {
                        "outcome": "fulfilled",
                        "value": {"asString": "invalid args `data` for command `print_raw`: invalid type: string "
                                              "\"tillshell-bytes-", "asKey": None}}, road)
                wait_until(lambda: len(server.jobs("Receipt")) == 2, "two jobs")
                self.assertEqual(server.jobs("Receipt"), [b"\x08", b"\x08"])


class ByteArraysAnywhere(unittest.TestCase):
    # Byte arrays where JSON drops or rewrites what stands beside them: the shell must find each
    # in the place the page script counted for it. An event echoes the arguments back.
    ECHO = """
      let echo;
      const echoed = new Promise((resolve) => { echo = resolve; });
      await tillshell.event.listen('echo', (event) => echo(event.payload));
      await tillshell.event.emit('echo', {
        a: undefined,
        b: [undefined, () => 1, Symbol('s'), new Uint8Array([1, 2])],
        c: new Map([['k', new Uint8Array([3]).buffer], ['u', undefined]]),
        d: {toJSON: () => [new Uint8Array([4])]},
        e: {[tillshell.core.SERIALIZE]: () => ({f: new Uint8Array([5])})},
        g: new Uint8Array(0),
        h: [NaN, null, new Uint8Array([6]).subarray(1), [[new Uint8Array([7])]]],
        'tillshell-bytes-1-2:0': new Uint8Array([8]),
      });
      return await echoed;"""

    def test_each_arrives_where_it_was_given_on_both_roads(self):
        vendor = Vendor()
        pages = run_on_both_roads(vendor, [{"id": "echo", "eval": self.ECHO, "wait_ms": 10000}])
        with Program() as till:
            wait_for_windows(till.pid)
            for road, page in pages.items():
                self.assertEqual(outcome(vendor.wait_for_report("echo", page=page)), {"outcome": "fulfilled", "value": {
                    "b": [None, None, None, [1, 2]], "c": {"k": [3]}, "d": [[4]], "e": {"f": [5]}, "g": [],
                    "h": [None, None, [], [[[7]]]], "tillshell-bytes-1-2:0": [8]}}, road)


class Floods(unittest.TestCase):
    """The till's resident memory, measured from outside while a page or a frame floods the channel."""

    def open_gate(self, vendor: Vendor, number: int) -> None:
        vendor.release(f"/e2e-gate/{number}")

    def gated(self, vendor: Vendor, number: int, step: dict) -> dict:
        """The step runs once the test opens its gate."""
        vendor.hold(f"/e2e-gate/{number}")
        return {**step, "eval": f"await fetch('/e2e-gate/{number}');\n" + step["eval"]}

    def idle(self, vendor: Vendor, till: Program) -> dict:
        vendor.wait_for_report("loaded", page=TILL_PAGE)
        time.sleep(3)  # the page settled
        return resident_memory(till.pid)

    def test_keyless_requests_from_a_frame(self):
        frame = FOREIGN_ORIGIN + "/probe"
        vendor = Vendor()
        vendor.set_script(TILL_PAGE, [
            self.gated(vendor, 1, {"id": "frame", "eval": f"""
                const frame = document.createElement('iframe');
                frame.src = '{frame}';
                document.body.appendChild(frame);
                return true;"""}),
            self.gated(vendor, 2, {"id": "frame_gone", "eval": "document.querySelector('iframe').remove(); return true;"}),
        ])
        vendor.set_script(frame, [{"id": "flood", "wait_ms": 90000, "eval": """
            const big = new Uint8Array(8 << 20);
            const send = (body) => fetch('tillcmd://localhost/print_raw', {method: 'POST', body})
                .then(() => 'answered', () => 'failed');
            const calls = [];
            for (let i = 0; i < 64; i++) calls.push(send(big));
            for (let i = 0; i < 20000; i++) calls.push(send('{}'));
            const outcomes = await Promise.all(calls);
            return {answered: outcomes.filter((o) => o === 'answered').length,
                    failed: outcomes.filter((o) => o === 'failed').length};"""}])
        with Program() as till:
            wait_for_windows(till.pid)
            idle = self.idle(vendor, till)
            self.open_gate(vendor, 1)
            report = vendor.wait_for_report("flood", page=frame, deadline=120)
            answered = resident_memory(till.pid)
            self.assertEqual(outcome(report), {"outcome": "fulfilled", "value": {"answered": 0, "failed": 20064}})
            self.assertLess(answered["rss"], idle["rss"] + MEMORY_BOUND_MIB, (idle, answered))
            self.open_gate(vendor, 2)
            vendor.wait_for_report("frame_gone", page=TILL_PAGE)
            time.sleep(3)
            after = resident_memory(till.pid)
            self.assertLess(after["rss"], idle["rss"] + MEMORY_BOUND_MIB / 3, (idle, answered, after))
            self.assertTrue(till.running())

    def test_a_byte_array_named_two_thousand_times(self):
        vendor = Vendor()
        vendor.set_script(TILL_PAGE, [self.gated(vendor, 1, {"id": "named", "wait_ms": 60000, "eval": learn_mark("mark") + """
            const refs = Array(2000).fill(mark + ':0');
            return await tillshell.core.invoke('print_raw', {printer: 'none', data: new Uint8Array(1 << 20), refs});"""})])
        with Program() as till:
            wait_for_windows(till.pid)
            idle = self.idle(vendor, till)
            self.open_gate(vendor, 1)
            report = vendor.wait_for_report("named", page=TILL_PAGE, deadline=90)
            answered = resident_memory(till.pid)
            self.assertEqual(outcome(report), {"outcome": "rejected", "error": NO_PRINTER})
            # Its peak, not only what is left: the copies would come and go within the call.
            self.assertLess(answered["peak"], max(idle["peak"], idle["rss"] + MEMORY_BOUND_MIB), (idle, answered))
            self.assertTrue(till.running())


if __name__ == "__main__":
    unittest.main()
