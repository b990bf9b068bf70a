"""The real program starts, opens the till window on the vendor's till page, and ends when it
is closed. Every stop of the page has a way back: a page hung by a frame, a page process that
ended, a vendor that cannot be reached, a window manager that arrives late."""
import os
import signal
import time
import unittest

from commands_test import CUSTOMER_DISPLAY, Gates, answered, call, gate, window_titled
from e2e import (DEFAULT_DEADLINE, FOREIGN_ORIGIN, VENDOR_ORIGIN, Program, Vendor, area_of_color, click,
                 close_window, colors_in, descendants, monitors, press_key, run, screenshot, set_maximized,
                 start_window_manager, vendor_server_running, wait_for_window, wait_for_windows, wait_until, window,
                 windows)

CHECKING = "Vantrelo Till \u2014 checking for updates\u2026"
TILL_PAGE = VENDOR_ORIGIN + "/checkout"
PAGE_COLOR = "#1d6f42"  # the test pages' background (vendor_server.py)
PLACEHOLDER_COLOR = "#14213d"  # the background of the placeholder page, dist/index.html
RELOAD_BUTTON_COLOR = "#fca311"  # the Reload button of the shell's own pages
MANIFEST = "/downloads/latest.json"


def share(colors: dict, color: str) -> float:
    return colors.get(color, 0) / max(1, sum(colors.values()))


def page_share(colors: dict) -> float:
    return share(colors, PAGE_COLOR)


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

    def test_the_window_shows_at_once_in_the_placeholder_colours_before_the_page_is_served(self):
        vendor = Vendor()
        vendor.hold(MANIFEST)  # while the update check waits, its first title stays
        vendor.hold("/checkout")
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            main = wait_for_window(main.id, lambda w: w.maximized, "main maximized")
            self.assertEqual(main.title, CHECKING)
            on_screen("placeholder", main.rect, lambda colors: share(colors, PLACEHOLDER_COLOR) > 0.99)
            self.assertLessEqual(len(vendor.requests("/checkout")), 1, "the till page is still being asked for")

            vendor.release("/checkout")
            on_screen("till-page", main.rect, lambda colors: page_share(colors) > 0.5)
            self.assertEqual(window(main.id).title, CHECKING)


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


def wait_for_versions(vendor: Vendor, count: int, deadline: float = DEFAULT_DEADLINE) -> list:
    def enough():
        found = versions_answered(vendor)
        return found if len(found) >= count else None
    return wait_until(enough, f"{count} answer(s) to app_version", deadline)


def page_process(till: Program) -> int:
    [found] = [pid for pid, name in descendants(till.pid) if name.startswith("WebKitWebProces")]
    return found


def reload_button(name: str, area):
    """Waits for the Reload button of one of the shell's own pages; gives its area."""
    def shown():
        return area_of_color(screenshot(name), area, RELOAD_BUTTON_COLOR)
    return wait_until(shown, f"the shell's page with its Reload button ({name})")


def tap(button) -> None:
    click(button.x + button.width // 2, button.y + button.height // 2)


class TillPageRecovers(unittest.TestCase):
    def test_after_the_page_process_ends_a_page_shows_and_a_reload_key_brings_the_till_back(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            self.assertEqual(wait_for_versions(vendor, 1), ["0.1.32"])
            on_screen("till-page", main.rect, lambda colors: page_share(colors) > 0.5)

            os.kill(page_process(till), signal.SIGKILL)
            # Not the till page's last frame, frozen: a page that says what happened.
            on_screen("page-process-ended", main.rect, lambda colors: page_share(colors) == 0 and len(colors) > 2)

            press_key(main.id, "F5")
            self.assertEqual(wait_for_versions(vendor, 2), ["0.1.32"] * 2)
            on_screen("till-page-again", main.rect, lambda colors: page_share(colors) > 0.5)

            for number, key in enumerate(("ctrl+r", "ctrl+shift+r", "ctrl+F5"), start=3):
                press_key(main.id, key)
                self.assertEqual(wait_for_versions(vendor, number), ["0.1.32"] * number, key)
            self.assertTrue(till.running())

    def test_the_stopped_pages_reload_button_brings_the_till_back_and_later_reloads_still_work(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            self.assertEqual(wait_for_versions(vendor, 1), ["0.1.32"])

            os.kill(page_process(till), signal.SIGKILL)
            tap(reload_button("page-process-ended", main.rect))
            self.assertEqual(wait_for_versions(vendor, 2), ["0.1.32"] * 2)
            on_screen("till-page-after-the-button", main.rect, lambda colors: page_share(colors) > 0.5)

            press_key(main.id, "F5")
            self.assertEqual(wait_for_versions(vendor, 3), ["0.1.32"] * 3)

            os.kill(page_process(till), signal.SIGKILL)
            reload_button("page-process-ended-again", main.rect)
            press_key(main.id, "F5")
            self.assertEqual(wait_for_versions(vendor, 4), ["0.1.32"] * 4)
            on_screen("till-page-at-last", main.rect, lambda colors: page_share(colors) > 0.5)
            self.assertEqual({r["host"] for r in vendor.requests("/checkout")}, {"www.vantrelo.io"})

    def test_a_page_hung_by_a_foreign_frame_loads_again_with_f5(self):
        vendor = Vendor()
        vendor.set_route(FOREIGN_ORIGIN + "/hang", body="<!doctype html><script>for (;;) {}</script>",
                         content_type="text/html; charset=utf-8")
        vendor.set_script("/checkout", [
            {"id": "version", "call": "app_version"},
            {"id": "frame", "eval": "const frame = document.createElement('iframe');"
                                    f"frame.src = '{FOREIGN_ORIGIN}/hang'; document.body.append(frame); return null;"},
            {"id": "alive", "eval": "await new Promise((done) => setTimeout(done, 500)); return null;"},
        ])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            self.assertEqual(wait_for_versions(vendor, 1), ["0.1.32"])
            vendor.wait_for_request("/hang")
            time.sleep(3)
            self.assertEqual(vendor.reports("alive"), [], "the frame has stopped the page")

            # The vendor has taken the frame out of its page; a reload is all it takes.
            vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
            press_key(main.id, "F5")
            self.assertEqual(wait_for_versions(vendor, 2), ["0.1.32"] * 2)
            on_screen("till-page-again", main.rect, lambda colors: page_share(colors) > 0.5)
            self.assertTrue(till.running())


class TillPageUnreachable(unittest.TestCase):
    def test_the_till_page_comes_by_itself_once_the_vendor_is_reachable(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            reload_button("till-page-unreachable", main.rect)
            with vendor_server_running():
                self.assertEqual(wait_for_versions(vendor, 1), ["0.1.32"])
                on_screen("till-page-by-itself", main.rect, lambda colors: page_share(colors) > 0.5)

    def test_the_till_page_comes_at_once_when_the_network_comes_back(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            reload_button("till-page-unreachable", main.rect)
            # The shell tries again after 2, 4, 8 and 16 s: the try after this one is half a
            # minute away, longer than the wait below.
            time.sleep(31)
            with vendor_server_running():
                # The world has no default route, which to the network monitor is no network.
                run("ip", "route", "add", "default", "dev", "lo")
                self.assertEqual(wait_for_versions(vendor, 1, deadline=20), ["0.1.32"])

    def test_once_the_vendor_is_up_f5_loads_the_till_page(self):
        vendor = Vendor()
        vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            reload_button("till-page-unreachable", main.rect)
            with vendor_server_running():
                press_key(main.id, "F5")
                self.assertEqual(wait_for_versions(vendor, 1), ["0.1.32"])
                on_screen("till-page-after-reload", main.rect, lambda colors: page_share(colors) > 0.5)

    def test_a_certificate_the_engine_refuses_shows_the_shells_page_and_is_never_passed(self):
        vendor = Vendor()
        # The world's certificate does not name localhost.
        vendor.set_script("/checkout", [{"navigate": "https://localhost/checkout"}])
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            reload_button("certificate-refused", main.rect)
            press_key(main.id, "F5")
            time.sleep(3)  # the reload, and the shell's own first try again
            reload_button("certificate-still-refused", main.rect)
            self.assertEqual([r for r in vendor.requests() if r["host"] == "localhost"], [])

    def test_the_shells_page_shows_and_the_program_keeps_running(self):
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            reload_button("till-page-unreachable", main.rect)
            self.assertTrue(till.running())
            [main] = windows(till.pid)
            close_window(main.id)
            self.assertEqual(till.wait(), 0)


class WindowManagerArrivesLater(unittest.TestCase):
    def test_the_windows_are_handed_over_in_the_state_the_page_was_told_and_toggles_work(self):
        vendor = Vendor()
        gates = Gates(vendor, 3)
        vendor.set_script("/checkout", [
            call("cfd", "open_customer_display"), gate(1),
            {"id": "maximized", "call": "plugin:window|is_maximized"}, gate(2),
            {"id": "restore", "call": "plugin:window|internal_toggle_maximize"}, gate(3),
            {"id": "maximize", "call": "plugin:window|internal_toggle_maximize"},
        ])
        primary, second, _ = monitors()
        with Program() as till:
            [main] = wait_for_windows(till.pid)
            wait_for_window(main.id, lambda w: w.rect == primary.rect, "main covering the primary monitor")
            self.assertIsNone(answered(vendor, "cfd"))
            cfd = wait_until(lambda: window_titled(till.pid, CUSTOMER_DISPLAY), "the customer display")
            wait_for_window(cfd.id, lambda w: w.rect == second.rect, "the customer display covering its monitor")

            manager = start_window_manager()
            try:
                main = wait_for_window(main.id, lambda w: w.maximized and w.frame == primary.rect,
                                       "main maximized by the window manager")
                wait_for_window(cfd.id, lambda w: w.fullscreen and w.rect == second.rect,
                                "the customer display full screen by the window manager")
                gates.open(1)
                self.assertTrue(answered(vendor, "maximized"))
                gates.open(2)

                self.assertIsNone(answered(vendor, "restore"))
                wait_for_window(main.id, lambda w: not w.maximized and (w.rect.width, w.rect.height) == (1280, 800),
                                "main restored to 1280 x 800")
                gates.open(3)
                self.assertIsNone(answered(vendor, "maximize"))
                wait_for_window(main.id, lambda w: w.maximized and w.frame == primary.rect, "main maximized again")
                wait_for_window(cfd.id, lambda w: w.fullscreen and w.rect == second.rect,
                                "the customer display still full screen")
            finally:
                manager.terminate()
                manager.wait()


if __name__ == "__main__":
    unittest.main()
