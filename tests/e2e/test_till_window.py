"""The real program starts, opens the till window on the vendor's till page, and ends when it
is closed; without the vendor's server it shows the engine's error page and keeps running."""
import unittest

from commands_test import Gates, answered, gate
from e2e import (VENDOR_ORIGIN, Program, Vendor, close_window, colors_in, monitors, screenshot,
                 set_maximized, wait_for_window, wait_for_windows, wait_until, windows)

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


class TillPageUnreachable(unittest.TestCase):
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
