"""The till page's commands on the real program: the customer display and the floor board placed
on the secondary monitors and moved along, receipts printed through a real print server, links
handed to the desktop's opener, and bad arguments refused without harm."""
import os
import subprocess
import time
import unittest

from e2e import (NO_WINDOW_MANAGER, VENDOR_ORIGIN, PrintServer, Program, StandIn, Vendor, close_window, monitors,
                 wait_for_windows, wait_until, windows)

TILL_PAGE = VENDOR_ORIGIN + "/checkout"
CUSTOMER_DISPLAY = "Customer display \u00b7 Vantrelo"
FLOOR_BOARD = "Floor board \u00b7 Vantrelo"
NO_PRINTER = "No printer found. Install your thermal printer in Windows, then pick it in the till."
NOT_OPENABLE = "Only http(s) and mailto links can be opened."


def call(id_: str, command: str, args=None, args_js: str | None = None) -> dict:
    step = {"id": id_, "call": command}
    if args_js is not None:
        step["args_js"] = args_js
    else:
        step["args"] = {} if args is None else args
    return step


def gate(number: int) -> dict:
    """A step that waits until the test opens gate number (see Gates)."""
    return {"id": f"gate{number}", "eval": f"await fetch('/e2e-gate/{number}'); return null;"}


class Gates:
    """Holds the till page's script at each gate step until the test has looked at the screen."""

    def __init__(self, vendor: Vendor, count: int):
        self.vendor = vendor
        for number in range(1, count + 1):
            vendor.hold(f"/e2e-gate/{number}")

    def open(self, number: int) -> None:
        self.vendor.release(f"/e2e-gate/{number}")


def window_titled(pid: int, title: str):
    return next((w for w in windows(pid) if w.title == title), None)


def full_screen_on(pid: int, title: str, monitor):
    """Waits until the window covers exactly the monitor, full-screen (where no window manager
    keeps the state, covering the monitor is all there is)."""
    def placed():
        found = window_titled(pid, title)
        full_screen = found and (found.fullscreen or NO_WINDOW_MANAGER)
        return found if full_screen and found.rect == monitor.rect else None
    return wait_until(placed, f"{title!r} full-screen on {monitor.name}")


def gone(pid: int, title: str) -> None:
    wait_until(lambda: window_titled(pid, title) is None, f"{title!r} to close")


def answered(vendor: Vendor, id_: str):
    """The value the till page's call was fulfilled with; fails when it was rejected."""
    report = vendor.wait_for_report(id_, page=TILL_PAGE)
    if report["outcome"] != "fulfilled":
        raise AssertionError(f"{id_}: {report}")
    return report["value"]


def rejection(vendor: Vendor, id_: str) -> str:
    report = vendor.wait_for_report(id_, page=TILL_PAGE)
    if report["outcome"] != "rejected":
        raise AssertionError(f"{id_}: {report}")
    return report["error"]


def end(test: unittest.TestCase, till: Program) -> None:
    """The user closes every window; the program ends cleanly."""
    for w in windows(till.pid):
        close_window(w.id)
    test.assertEqual(till.wait(), 0)


class SecondaryWindowsOnThreeMonitors(unittest.TestCase):
    def test_open_avoid_move_close_autostart_and_reopen(self):
        vendor = Vendor()
        gates = Gates(vendor, 6)
        vendor.set_script("/checkout", [
            call("cfd_open", "open_customer_display"), gate(1),
            call("board_open", "open_floor_board"), gate(2),
            call("cfd_move", "open_customer_display"), gate(3),
            call("cfd_close", "open_customer_display"), gate(4),
            call("board_autostart", "open_floor_board", {"autostart": True}),
            call("cfd_autostart", "open_customer_display", {"autostart": True}), gate(5),
            call("board_close", "open_floor_board", {"autostart": False}), gate(6),
            call("cfd_reopen", "open_customer_display", {"autostart": None}),
        ])
        _primary, m1, m2 = monitors()
        with Program() as till:
            wait_for_windows(till.pid)
            self.assertIsNone(answered(vendor, "cfd_open"))
            cfd = full_screen_on(till.pid, CUSTOMER_DISPLAY, m1)
            gates.open(1)

            # The floor board avoids the customer display's monitor.
            self.assertIsNone(answered(vendor, "board_open"))
            board = full_screen_on(till.pid, FLOOR_BOARD, m2)
            gates.open(2)

            # The next call moves the customer display on, beside the floor board.
            self.assertIsNone(answered(vendor, "cfd_move"))
            self.assertEqual(full_screen_on(till.pid, CUSTOMER_DISPLAY, m2).id, cfd.id)
            gates.open(3)

            # After the last secondary monitor it closes.
            self.assertIsNone(answered(vendor, "cfd_close"))
            gone(till.pid, CUSTOMER_DISPLAY)
            gates.open(4)

            # Autostart leaves the open floor board where it is and opens the closed display
            # away from it.
            self.assertIsNone(answered(vendor, "board_autostart"))
            self.assertIsNone(answered(vendor, "cfd_autostart"))
            cfd = full_screen_on(till.pid, CUSTOMER_DISPLAY, m1)
            self.assertEqual(full_screen_on(till.pid, FLOOR_BOARD, m2).id, board.id)
            gates.open(5)

            self.assertIsNone(answered(vendor, "board_close"))
            gone(till.pid, FLOOR_BOARD)

            # The user closes the display; the next call opens it as new.
            close_window(cfd.id)
            gone(till.pid, CUSTOMER_DISPLAY)
            gates.open(6)
            self.assertIsNone(answered(vendor, "cfd_reopen"))
            self.assertNotEqual(full_screen_on(till.pid, CUSTOMER_DISPLAY, m1).id, cfd.id)
            end(self, till)


def back_to_back_series(id_: str, command: str, label: str, calls: int = 30) -> dict:
    """A step that calls the command again as soon as each call is answered, and after each
    asks the shell which windows are open and where the command's window is (its monitor's x)."""
    return {"id": id_, "eval": f"""
        const seen = [];
        for (let i = 0; i < {calls}; i++) {{
          await callCommand('{command}', {{}});
          const open = (await callCommand('plugin:window|get_all_windows', {{}})).includes('{label}');
          const monitor = open ? await callCommand('plugin:window|current_monitor', {{label: '{label}'}}) : null;
          seen.push(monitor ? monitor.position.x : null);
        }}
        return seen;"""}


class BackToBackCalls(unittest.TestCase):
    def test_every_call_takes_the_next_step_of_the_cycle(self):
        _primary, m1, m2 = monitors()
        cycle = [m1.rect.x, m2.rect.x, None]  # open on M1, move to M2, close
        vendor = Vendor()
        vendor.set_script("/checkout", [
            back_to_back_series("cfd", "open_customer_display", "cfd"),
            back_to_back_series("board", "open_floor_board", "board"),
            call("cfd_again", "open_customer_display"),
        ])
        with Program() as till:
            wait_for_windows(till.pid)
            for id_ in ("cfd", "board"):
                self.assertEqual(answered(vendor, id_), [cycle[i % 3] for i in range(30)], id_)
            self.assertIsNone(answered(vendor, "cfd_again"))
            full_screen_on(till.pid, CUSTOMER_DISPLAY, m1)
            self.assertIsNone(window_titled(till.pid, FLOOR_BOARD))
            end(self, till)


class SecondaryWindowsWithoutSecondaryMonitor(unittest.TestCase):
    def test_a_normal_window_opens_and_autostart_opens_nothing(self):
        vendor = Vendor()
        gates = Gates(vendor, 2)
        vendor.set_script("/checkout", [
            call("autostart", "open_customer_display", {"autostart": True}),
            gate(1),
            call("open", "open_customer_display"), gate(2),
            call("close", "open_customer_display"),
        ])
        with Program() as till:
            wait_for_windows(till.pid)
            self.assertIsNone(answered(vendor, "autostart"))
            time.sleep(1)  # a window that should not come would have come by now
            self.assertIsNone(window_titled(till.pid, CUSTOMER_DISPLAY))
            gates.open(1)

            self.assertIsNone(answered(vendor, "open"))
            cfd = wait_until(lambda: window_titled(till.pid, CUSTOMER_DISPLAY), "the customer display")
            self.assertFalse(cfd.fullscreen)
            self.assertEqual((cfd.rect.width, cfd.rect.height), (1024, 768))
            gates.open(2)

            self.assertIsNone(answered(vendor, "close"))
            gone(till.pid, CUSTOMER_DISPLAY)
            end(self, till)


RECEIPT = [27, 64, 27, 97, 1, 72, 105, 0, 10, 29, 86, 0]


class Printing(unittest.TestCase):
    def test_receipts_reach_the_chosen_queue_byte_for_byte(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [
            call("list", "list_printers"),
            call("default", "default_printer"),
            call("every_byte", "print_raw", args_js="({data: Uint8Array.from({length: 256}, (_, i) => i)})"),
            call("kitchen", "print_raw", {"printer": "Kitchen", "data": RECEIPT}),
            call("long", "print_raw", {"printer": None,
                                       "data": [(i * 7) % 256 for i in range(100_000)]}),
            call("other_case", "print_raw", {"printer": "kitchen", "data": RECEIPT}),
            call("refused", "print_raw", {"printer": "Closed", "data": RECEIPT}),
        ])
        with PrintServer() as server:
            server.add_queue("Closed")
            server.add_queue("Kitchen")
            server.add_queue("Receipt", default=True)
            subprocess.run(["cupsreject", "Closed"], check=True, capture_output=True,
                           env={**os.environ, "CUPS_SERVER": str(server.socket)})
            with Program(env=server.env) as till:
                wait_for_windows(till.pid)
                self.assertEqual(answered(vendor, "list"), ["Closed", "Kitchen", "Receipt"])
                self.assertEqual(answered(vendor, "default"), "Receipt")
                self.assertIsNone(answered(vendor, "every_byte"))
                self.assertIsNone(answered(vendor, "kitchen"))
                self.assertIsNone(answered(vendor, "long"))
                self.assertEqual(rejection(vendor, "other_case"), NO_PRINTER)
                self.assertEqual(rejection(vendor, "refused"),
                                 'Print failed: PrintersError { message: "StartDocPrinterW failed", '
                                 'failure: JobFailure, backtrace: <disabled> }')

                wait_until(lambda: len(server.jobs("Receipt")) == 2 and len(server.jobs("Kitchen")) == 1,
                           "the three jobs")
                self.assertEqual(server.jobs("Receipt"),
                                 [bytes(range(256)), bytes((i * 7) % 256 for i in range(100_000))])
                self.assertEqual(server.jobs("Kitchen"), [bytes(RECEIPT)])
                self.assertEqual(server.jobs("Closed"), [])
                end(self, till)

    def test_no_printers_and_no_default(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [
            call("list", "list_printers"),
            call("default", "default_printer"),
            call("print", "print_raw", {"data": RECEIPT}),
        ])
        with PrintServer() as server:
            with Program(env=server.env) as till:
                wait_for_windows(till.pid)
                self.assertEqual(answered(vendor, "list"), [])
                self.assertIsNone(answered(vendor, "default"))
                self.assertEqual(rejection(vendor, "print"), NO_PRINTER)
                end(self, till)


class OpeningLinks(unittest.TestCase):
    def test_the_opener_gets_the_link_as_one_argument(self):
        links = ["https://www.vantrelo.io/help?topic=printer setup&lang='en'#top",
                 "mailto:support@vantrelo.io?subject=Till $(id); receipt",
                 "http://example.test/last"]
        vendor = Vendor()
        vendor.set_script("/checkout", [
            call("https", "open_url", {"url": links[0]}),
            call("mailto", "open_url", {"url": links[1]}),
            call("ftp", "open_url", {"url": "ftp://example.test/file"}),
            call("capital", "open_url", {"url": "HTTPS://example.test"}),
            call("http", "open_url", {"url": links[2]}),
        ])
        opener = StandIn("xdg-open")
        with Program(env=opener.env) as till:
            wait_for_windows(till.pid)
            for id_ in ("https", "mailto", "http"):
                self.assertIsNone(answered(vendor, id_))
            self.assertEqual(rejection(vendor, "ftp"), NOT_OPENABLE)
            self.assertEqual(rejection(vendor, "capital"), NOT_OPENABLE)
            wait_until(lambda: len(opener.calls()) == 3, "three starts of the opener")
            self.assertEqual(sorted(opener.calls()), sorted([link] for link in links))
            end(self, till)


class BadArguments(unittest.TestCase):
    """Arguments of every JSON type and of large sizes: each refused with its exact text, and
    nothing is printed, opened or shown."""

    def test_every_command_refuses_without_harm(self):
        def refused(key: str, command: str, reason: str) -> str:
            return f"invalid args `{key}` for command `{command}`: {reason}"

        def missing(key: str, command: str) -> str:
            return refused(key, command, f"command {command} missing required key {key}")

        cases = []  # (id, command, args, the whole text or, ending in ": ", its start)
        for i, value in enumerate([None, True, 5, -1.5, [], {}, "x"]):
            if not isinstance(value, str):
                cases.append((f"url{i}", "open_url", {"url": value}, refused("url", "open_url", "invalid type: ")))
            if value != []:  # the empty list is an empty receipt
                cases.append((f"data{i}", "print_raw", {"data": value},
                              refused("data", "print_raw", "invalid type: ")))
        for i, value in enumerate([True, 5, -1.5, [], {}, "true"]):
            if not isinstance(value, str):
                cases.append((f"printer{i}", "print_raw", {"printer": value, "data": "x"},
                              refused("printer", "print_raw", "invalid type: ")))
            if not isinstance(value, bool):
                for command in ("open_customer_display", "open_floor_board"):
                    cases.append((f"{command}{i}", command, {"autostart": value},
                                  refused("autostart", command, "invalid type: ")))
        cases += [
            ("printer_long", "print_raw", {"printer": "x" * 100_000, "data": RECEIPT}, NO_PRINTER),
            ("url_missing", "open_url", {}, missing("url", "open_url")),
            ("url_long", "open_url", {"url": "ftp://" + "x" * 1_000_000}, NOT_OPENABLE),
            ("data_missing", "print_raw", {"printer": "Receipt"}, missing("data", "print_raw")),
            ("data_256_late", "print_raw", {"data": [0] * 200_000 + [256]},
             refused("data", "print_raw", "invalid value: ")),
            ("data_negative", "print_raw", {"data": [-1]}, refused("data", "print_raw", "invalid value: ")),
            ("data_fraction", "print_raw", {"data": [1.5]}, refused("data", "print_raw", "invalid type: ")),
            ("data_text", "print_raw", {"data": ["1"]}, refused("data", "print_raw", "invalid type: ")),
        ]
        steps = [call(id_, command, args) for id_, command, args, _ in cases]
        steps += [call("version", "app_version", [1, 2, 3]), call("printers", "list_printers", "x"),
                  call("default", "default_printer", None),
                  call("sentinel", "print_raw", {"data": RECEIPT})]
        vendor = Vendor()
        vendor.set_script("/checkout", steps)
        opener = StandIn("xdg-open")
        with PrintServer() as server:
            server.add_queue("Receipt", default=True)
            with Program(env={**server.env, **opener.env}) as till:
                wait_for_windows(till.pid)
                for id_, _command, _args, text in cases:
                    error = rejection(vendor, id_)
                    if text.endswith(": "):
                        self.assertTrue(error.startswith(text), f"{id_}: {error!r}")
                    else:
                        self.assertEqual(error, text, id_)
                # Commands without arguments do not look at them.
                self.assertEqual(answered(vendor, "version"), "0.1.32")
                self.assertEqual(answered(vendor, "printers"), ["Receipt"])
                self.assertEqual(answered(vendor, "default"), "Receipt")
                self.assertIsNone(answered(vendor, "sentinel"))

                wait_until(lambda: server.jobs("Receipt"), "the sentinel job")
                time.sleep(1)
                self.assertEqual(server.jobs("Receipt"), [bytes(RECEIPT)])
                self.assertEqual(opener.calls(), [])
                self.assertEqual(len(windows(till.pid)), 1)  # the till window alone
                self.assertTrue(till.running())
                end(self, till)


if __name__ == "__main__":
    unittest.main()
