"""The real program starts, opens the till window on the vendor's till page, and ends when it
is closed; without the vendor's server it shows the engine's error page and keeps running."""
import unittest

from commands_test import Gates, answered, gate
import os
import signal

from e2e import (VENDOR_ORIGIN, Program, Vendor, close_window, colors_in, descendants, monitors, press_key,
                 screenshot, set_maximized, start_vendor_server, wait_for_window, wait_for_windows, wait_until,
                 windows)

CHECKING = "Vantrelo Till \u2014 checking for updates\u2026"
TILL_PAGE = VENDOR_ORIGIN + "/checkout"
PAGE_COLOR = "#1d6f42"  # the test pages' background (vendor_server.py)
MANIFEST = "/downloads/latest.json"


def page_share(colors: dict) -> float:
    return colors.get(PAGE_COLOR, 0) / max(1, sum(colors.values()))


def on_screen(name: str, area, condition):
    """Waits for a screenshot whose area's colours (colour -> pixels) meet the condition; keeps it."""
    def check():
        shot = screenshot(name)
        return shot if condition(colors_in(shot, area)) else None
    return wait_until(check, f"{name} on screen")


class TillWindow(unittest.TestCase):
    def test_one_maximized_till_window_on_the_till_page_and_a_clean_exit_when_closed(self):
        vendor = Vendor()
        vendor.hold(MANIFEST)  # while the update check waits, its first title stays
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            main = wait_for_window(main.id, lambda w: w.maximized, "main maximized")
            self.assertEqual(main.title, CHECKING)
            # Maximized means the frame fills a whole monitor, not merely a flag.
            self.assertIn(main.frame, [m.rect for m in monitors()])

            self.assertEqual(vendor.wait_for_request("/checkout")["host"], "www.vantrelo.io")
            loaded = vendor.wait_for_report("loaded", page=TILL_PAGE)
            self.assertTrue(loaded["has_channel"], "the shell's page scripts are in the till page")
            on_screen("till-window", main.rect, lambda colors: page_share(colors) > 0.5)
            self.assertEqual([w.id for w in windows()], [main.id], "the till window is the only window")

            set_maximized(main.id, False)
            # The window manager clears the maximized state before it applies the restored size.
            restored = wait_for_window(main.id, lambda w: not w.maximized and (w.rect.width, w.rect.height) == (1280, 800),
                                       "main restored to 1280 x 800")
            self.assertEqual((restored.rect.width, restored.rect.height), (1280, 800))

            vendor.release(MANIFEST)
            close_window(main.id)
            self.assertEqual(till.wait(), 0)
            self.assertEqual(windows(till.pid), [])


class TillWindowWithoutWindowManager(unittest.TestCase):
    def test_the_till_window_covers_its_monitor_and_restores_to_its_own_size(self):
        vendor = Vendor()
        gates = Gates(vendor, 2)
        vendor.set_script("/checkout", [
            {"id": "maximized", "call": "plugin:window|is_maximized"}, gate(1),
            {"id": "restore", "call": "plugin:window|internal_toggle_maximize"}, gate(2),
            {"id": "maximize", "call": "plugin:window|internal_toggle_maximize"},
        ])
        primary = monitors()[0]
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            # No window manager keeps a work area: the work area is the whole monitor.
            wait_for_window(main.id, lambda w: w.rect == primary.rect, "main covering the primary monitor")
            self.assertTrue(answered(vendor, "maximized"))
            gates.open(1)

            self.assertIsNone(answered(vendor, "restore"))
            wait_for_window(main.id, lambda w: (w.rect.width, w.rect.height) == (1280, 800), "main at 1280 x 800")
            gates.open(2)

            self.assertIsNone(answered(vendor, "maximize"))
            wait_for_window(main.id, lambda w: w.rect == primary.rect, "main covering the primary monitor again")
            close_window(main.id)
            self.assertEqual(till.wait(), 0)


def versions_answered(vendor: Vendor) -> list:
    """What the till page's app_version calls were answered with, one per page load."""
    return [r.get("value") for r in vendor.reports("version", page=TILL_PAGE)]


def wait_for_versions(vendor: Vendor, count: int) -> list:
    def enough():
        found = versions_answered(vendor)
        return found if len(found) >= count else None
    return wait_until(enough, f"{count} answer(s) to app_version")


class TillPageRecovers(unittest.TestCase):
    def test_after_the_page_process_ends_a_page_shows_and_a_reload_key_brings_the_till_back(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            self.assertEqual(wait_for_versions(vendor, 1), ["0.1.32"])
            on_screen("till-page", main.rect, lambda colors: page_share(colors) > 0.5)

            [page_process] = [pid for pid, name in descendants(till.pid) if name.startswith("WebKitWebProces")]
            os.kill(page_process, signal.SIGKILL)
            # Not the till page's last frame, frozen: a page that says what happened.
            on_screen("page-process-ended", main.rect, lambda colors: page_share(colors) == 0 and len(colors) > 2)

            press_key(main.id, "F5")
            self.assertEqual(wait_for_versions(vendor, 2), ["0.1.32"] * 2)
            on_screen("till-page-again", main.rect, lambda colors: page_share(colors) > 0.5)

            for number, key in enumerate(("ctrl+r", "ctrl+shift+r", "ctrl+F5"), start=3):
                press_key(main.id, key)
                self.assertEqual(wait_for_versions(vendor, number), ["0.1.32"] * number, key)
            self.assertTrue(till.running())


class TillPageUnreachable(unittest.TestCase):
    def test_once_the_vendor_is_up_f5_loads_the_till_page(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            on_screen("till-page-unreachable", main.rect,
                      lambda colors: len(colors) > 10 and page_share(colors) == 0)
            server = start_vendor_server()
            try:
                press_key(main.id, "F5")
                self.assertEqual(wait_for_versions(vendor, 1), ["0.1.32"])
                on_screen("till-page-after-reload", main.rect, lambda colors: page_share(colors) > 0.5)
            finally:
                server.terminate()
                server.wait()

    def test_the_engine_error_page_shows_and_the_program_keeps_running(self):
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            # The engine's own error page: text drawn (many shades), and not the till page.
            on_screen("till-page-unreachable", main.rect,
                      lambda colors: len(colors) > 10 and page_share(colors) == 0)
            self.assertTrue(till.running())
            [main] = windows(till.pid)
            close_window(main.id)
            self.assertEqual(till.wait(), 0)


if __name__ == "__main__":
    unittest.main()
