"""The start-up update of the real program, built with a test update key, against the vendor
server playing the update server: the till window's title tells each outcome, a signed package
is installed by starting its installer and ending the program, a badly signed one never is."""
import base64
import os
import subprocess
import unittest
import zipfile

from commands_test import CUSTOMER_DISPLAY, FLOOR_BOARD, answered, full_screen_on
from e2e import (VENDOR_ORIGIN, WORKDIR, Program, StandIn, Vendor, monitors, wait_for_title, wait_for_windows,
                 wait_until, window)

MANIFEST = "/downloads/latest.json"
PACKAGE = "/downloads/vantrelo-till-0.2.0.zip"
TITLE = "Vantrelo Till \u2014 "
CHECKING = TITLE + "checking for updates\u2026"
UP_TO_DATE = TITLE + "up to date (v0.1.32)"
UPDATING = TITLE + "updating v0.1.32 \u2192 v0.2.0\u2026"
INSTALLER = "Vantrelo Till-installer.exe"


def installer_package() -> tuple:
    """A zip holding an executable installer that records its arguments; and that recorder."""
    installer = StandIn(INSTALLER, WORKDIR / "installer")
    package = WORKDIR / "package.zip"
    with zipfile.ZipFile(package, "w") as archive:
        entry = zipfile.ZipInfo(INSTALLER)
        entry.external_attr = 0o100755 << 16  # a regular file, executable
        archive.writestr(entry, (WORKDIR / "installer" / INSTALLER).read_bytes())
    return package.read_bytes(), installer


def signature_of(data: bytes) -> str:
    """The minisign signature of data with the test key, as the manifest carries it (base64)."""
    unsigned = WORKDIR / "to-sign"
    unsigned.write_bytes(data)
    subprocess.run(["minisign", "-S", "-s", os.environ["TILL_TEST_UPDATE_KEY"], "-m", str(unsigned),
                    "-x", f"{unsigned}.sig", "-t", "vantrelo till 0.2.0"], check=True, capture_output=True)
    return base64.b64encode(unsigned.with_name("to-sign.sig").read_bytes()).decode()


def offer(vendor: Vendor, package: bytes, signature: str) -> None:
    """The manifest offers v0.2.0 for the program's platform, served from the vendor's origin."""
    vendor.add_file("package.zip", package)
    vendor.set_route(PACKAGE, file="package.zip")
    vendor.set_route(MANIFEST, body={
        "version": "v0.2.0", "notes": "Faster receipts", "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {"windows-x86_64": {"url": VENDOR_ORIGIN + PACKAGE, "signature": signature}}})


def installer_folders() -> list:
    return sorted((WORKDIR / "tmp").glob("Vantrelo Till-0.2.0-updater-*"))


def main_window(till: Program):
    [main] = wait_for_windows(till.pid)
    return main


class NothingOffered(unittest.TestCase):
    def test_the_till_page_works_while_the_check_waits_and_then_the_title_says_up_to_date(self):
        vendor = Vendor()
        vendor.hold(MANIFEST)
        vendor.set_script("/checkout", [{"id": "version", "call": "app_version"}])
        with Program() as till:
            main = main_window(till)
            vendor.wait_for_request(MANIFEST)
            self.assertEqual(vendor.wait_for_report("version")["value"], "0.1.32")
            self.assertEqual(window(main.id).title, CHECKING, "still checking")

            vendor.release(MANIFEST)  # the built-in answer: 204
            wait_for_title(main.id, UP_TO_DATE)
            self.assertTrue(till.running())
            self.assertEqual(vendor.requests(PACKAGE), [], "nothing to download")


class CheckOnOneProcessor(unittest.TestCase):
    def test_window_commands_are_answered_while_the_check_waits_for_the_manifest(self):
        self.assertEqual(os.cpu_count(), 1, "the world reports one processor")
        vendor = Vendor()
        vendor.hold(MANIFEST)
        vendor.set_script("/checkout", [{"id": "cfd", "call": "open_customer_display"},
                                        {"id": "board", "call": "open_floor_board"}])
        _primary, m1, m2 = monitors()
        with Program() as till:
            main = main_window(till)
            vendor.wait_for_request(MANIFEST)
            self.assertIsNone(answered(vendor, "cfd"))
            self.assertIsNone(answered(vendor, "board"))
            full_screen_on(till.pid, CUSTOMER_DISPLAY, m1)
            full_screen_on(till.pid, FLOOR_BOARD, m2)
            self.assertEqual(window(main.id).title, CHECKING, "the check still waits")

            vendor.release(MANIFEST)
            wait_for_title(main.id, UP_TO_DATE)


class ServerDown(unittest.TestCase):
    def test_the_title_gives_the_clients_text_naming_the_address(self):
        with Program() as till:
            main = main_window(till)
            wait_for_title(main.id, TITLE + "update check failed: error sending request for url ("
                           + VENDOR_ORIGIN + MANIFEST + ")")
            self.assertTrue(till.running())


class UpdateOffered(unittest.TestCase):
    def test_a_signed_package_starts_its_installer_and_the_program_ends_with_exit_code_0(self):
        vendor = Vendor()
        package, installer = installer_package()
        offer(vendor, package, signature_of(package))
        vendor.hold(PACKAGE)  # keeps the updating title steady
        with Program(args=("--lane", "front desk")) as till:
            main = main_window(till)
            wait_for_title(main.id, UPDATING)
            vendor.release(PACKAGE)
            self.assertEqual(till.wait(), 0)

        calls = wait_until(installer.calls, "the installer to start")
        # Passive install mode, then the program's own arguments, quoted for the Windows command line.
        self.assertEqual(calls, [["/P", "/R", "/UPDATE", "/ARGS", "--lane", '"front desk"']])
        [folder] = installer_folders()
        self.assertEqual([f.name for f in folder.iterdir()], [INSTALLER])
        self.assertEqual(vendor.requests(PACKAGE)[0]["accept"], "application/octet-stream")

    def test_a_package_that_does_not_match_its_signature_is_never_installed(self):
        vendor = Vendor()
        package, installer = installer_package()
        offer(vendor, package + b"\0", signature_of(package))
        vendor.hold(PACKAGE)
        with Program() as till:
            main = main_window(till)
            wait_for_title(main.id, UPDATING)
            vendor.release(PACKAGE)
            wait_for_title(main.id, TITLE + "install failed: The signature verification failed")
            self.assertTrue(till.running())
        self.assertEqual(installer.calls(), [])
        self.assertEqual(installer_folders(), [], "nothing is written before the signature holds")


if __name__ == "__main__":
    unittest.main()
