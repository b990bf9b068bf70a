"""The test world itself, checked from inside: what every end-to-end test relies on."""
import os
import socket
import subprocess
import threading
import unittest

from e2e import PrintServer, Rect, StandIn, Vendor, monitors, run, wait_until

VENDOR_NAMES = ["www.vantrelo.io", "vantrelo.io", "evil.vantrelo.io", "other.example"]


def curl(url: str, *extra: str) -> tuple:
    """(status, body) over the system's trust store, as the program's own clients see it."""
    out = run("curl", "--silent", "--show-error", "--write-out", "\n%{http_code}", *extra, url)
    body, _, status = out.rpartition("\n")
    return int(status), body


class WorldInside(unittest.TestCase):
    def setUp(self):
        Vendor().reset()

    def test_monitors_are_the_requested_layout_with_the_primary_first(self):
        expected = []
        for spec in os.environ["E2E_LAYOUT"].split(","):
            size, x, y = spec.split("+")
            width, height = size.split("x")
            expected.append(Rect(int(x), int(y), int(width), int(height)))
        found = monitors()
        self.assertEqual([m.rect for m in found], expected)
        self.assertEqual([m.primary for m in found], [True] + [False] * (len(expected) - 1))

    def test_a_window_manager_runs_with_its_theme_loaded(self):
        self.assertIn("window id", run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"))
        self.assertIn(" = ", run("xprop", "-root", "_OB_THEME"))

    def test_the_users_printer_choice_stays_outside(self):
        self.assertEqual([name for name in ("PRINTER", "LPDEST", "CUPS_SERVER") if name in os.environ], [])

    def test_only_loopback_is_reachable(self):
        interfaces = {line.split()[1] for line in run("ip", "-o", "link").splitlines()}
        self.assertEqual(interfaces, {"lo:"})

    def test_vendor_names_resolve_to_loopback_as_the_web_engine_asks(self):
        for name in VENDOR_NAMES:
            with self.subTest(name=name):
                # The engine's resolver asks with AI_ADDRCONFIG, which needs a second loopback address.
                infos = socket.getaddrinfo(name, 443, socket.AF_INET, socket.SOCK_STREAM, 0, socket.AI_ADDRCONFIG)
                self.assertEqual({info[4][0] for info in infos}, {"127.0.0.1"})

    def test_every_vendor_name_is_served_over_trusted_https(self):
        for name in VENDOR_NAMES:
            with self.subTest(name=name):
                status, body = curl(f"https://{name}/checkout")
                self.assertEqual(status, 200)
                self.assertIn(f"https://{name}/checkout", body)
        self.assertEqual({r["host"] for r in Vendor().requests("/checkout")}, set(VENDOR_NAMES))

    def test_routes_are_steered_by_the_test(self):
        vendor = Vendor()
        self.assertEqual(curl("https://www.vantrelo.io/downloads/latest.json")[0], 204)
        vendor.set_route("/downloads/latest.json", status=404, body="gone")
        self.assertEqual(curl("https://www.vantrelo.io/downloads/latest.json"), (404, "gone"))
        vendor.set_route("https://vantrelo.io/downloads/latest.json", status=200, body=[1])
        self.assertEqual(curl("https://vantrelo.io/downloads/latest.json"), (200, "[1]"))
        self.assertEqual(curl("https://www.vantrelo.io/downloads/latest.json"), (404, "gone"))
        vendor.add_file("package.zip", b"PK\x03\x04")
        vendor.set_route("/downloads/package.zip", file="package.zip")
        self.assertEqual(curl("https://www.vantrelo.io/downloads/package.zip"), (200, "PK\x03\x04"))

    def test_a_held_route_answers_once_released(self):
        vendor = Vendor()
        vendor.set_route("/downloads/latest.json", status=200, body={"version": "0.2.0"})
        cases = [("/downloads/latest.json", '{"version": "0.2.0"}'),  # a route of the test's
                 ("/probe", "https://www.vantrelo.io/probe")]  # a built-in page
        for path, expected_body in cases:
            with self.subTest(path=path):
                vendor.hold(path)
                answer = []
                fetch = threading.Thread(target=lambda: answer.append(curl("https://www.vantrelo.io" + path)))
                fetch.start()
                vendor.wait_for_request(path)
                fetch.join(0.5)
                self.assertEqual(answer, [], "answered while held")
                vendor.release(path)
                fetch.join()
                self.assertEqual(answer[0][0], 200)
                self.assertIn(expected_body, answer[0][1])

    def test_reports_and_scripts_reach_the_test(self):
        vendor = Vendor()
        steps = [{"id": "v", "call": "app_version"}]
        vendor.set_script("https://other.example/checkout", steps)
        self.assertEqual(curl("https://other.example/e2e/script?page=https%3A%2F%2Fother.example%2Fcheckout%3Fx"),
                         (200, '[{"id": "v", "call": "app_version"}]'))
        self.assertEqual(curl("https://www.vantrelo.io/e2e/script?page=https%3A%2F%2Fwww.vantrelo.io%2Fcheckout"),
                         (200, "[]"))
        curl("https://other.example/e2e/report", "--data", '{"page": "p", "id": "v", "outcome": "fulfilled", "value": "x"}')
        report = vendor.wait_for_report("v")
        self.assertEqual((report["origin"], report["value"]), ("https://other.example", "x"))

    def test_a_private_print_queue_captures_jobs_byte_for_byte(self):
        with PrintServer() as cups:
            cups.add_queue("Receipt", default=True)
            env = {**os.environ, "CUPS_SERVER": cups.env["CUPS_SERVER"]}
            self.assertIn("Receipt", subprocess.run(["lpstat", "-d"], env=env, capture_output=True, text=True).stdout)
            data = bytes(range(256))
            subprocess.run(["lp", "-o", "raw", "-"], input=data, env=env, check=True, capture_output=True)
            self.assertEqual(wait_until(lambda: cups.jobs("Receipt"), "the job"), [data])

    def test_a_stand_in_records_each_start_with_its_arguments(self):
        opener = StandIn("xdg-open")
        for link in ("https://www.vantrelo.io/a b?q=\"x\"", "mailto:till@vantrelo.io"):
            subprocess.run(["xdg-open", link], env={**os.environ, **opener.env}, check=True)
        self.assertEqual(opener.calls(), [["https://www.vantrelo.io/a b?q=\"x\""], ["mailto:till@vantrelo.io"]])

    def test_session_bus_and_private_folders(self):
        run("dbus-send", "--session", "--dest=org.freedesktop.DBus", "--print-reply", "/org/freedesktop/DBus",
            "org.freedesktop.DBus.ListNames")
        workdir = os.environ["E2E_WORKDIR"]
        for name in ("HOME", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
            self.assertTrue(os.environ[name].startswith(workdir + "/"), name)


class WorldWithoutVendor(unittest.TestCase):
    def test_vendor_pages_are_unreachable(self):
        result = subprocess.run(["curl", "--silent", "https://www.vantrelo.io/checkout"])
        self.assertEqual(result.returncode, 7)  # could not connect


if __name__ == "__main__":
    unittest.main()
