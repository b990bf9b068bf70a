#!/usr/bin/env python3
"""Drives the Windows update road (update_road.exe) against a loopback HTTPS vendor.

usage: update_road_test.py --recorder RECORDER.exe -- COMMAND...

COMMAND starts update_road.exe under Wine. This driver makes a certificate authority and a
server certificate for the run, a minisign key, and serves the manifest and the package over
HTTPS on loopback; the Windows program trusts the authority through the TLS client's CA file
(its test-only setting), so nothing of the prefix's own trust changes. The packages are the
recording stand-in program (an installer program), bytes that begin like an installer
database, which the prefix's msiexec.exe (the stand-in again, for the run) receives, and zip
archives holding the stand-in. Cases: an installer program, an installer database and a zip
archive are installed with the program's own arguments (non-ASCII ones among them) handed on;
a zip archive with an entry that Windows would read as leaving the update folder or as a
device or stream installs nothing, for each kind of such entry; a package whose signature does
not match installs nothing; a server whose certificate comes from another authority, or names
another host, is refused before anything is asked of it.

The prefix's user (and so the temporary folder the update lands in) and the program's current
folder are named in several scripts (see cmake/wine_tests.cmake).
"""
import argparse
import base64
import glob
import http.server
import io
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path

OWN_ARGUMENTS = ["--kiosk", "Käse Größe", "Ελλάδα"]
DEADLINE_SECONDS = 120


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Vendor:
    """The vendor's HTTPS server: the manifest and one package, both replaceable. It presents the
    certificate `name` of the folder (see make_certificates) and counts the requests it answers."""

    def __init__(self, folder, name="server"):
        self.manifest = b"{}"
        self.package = b""
        self.requests = 0
        vendor = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                vendor.requests += 1
                body = {"/downloads/latest.json": vendor.manifest, "/package": vendor.package}.get(self.path)
                if body is None:
                    self.send_response(404)
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(folder / f"{name}.pem", folder / f"{name}.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        # The TLS client matches the certificate by host name, so the address names localhost.
        self.base = f"https://localhost:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def make_certificates(folder, ca_name="Till Windows Test Authority"):
    """An authority (ca.pem) and, signed by it, server.pem for localhost and other-host.pem for
    another host only."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, capture_output=True)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
            "-subj", f"/CN={ca_name}", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, names in (("server", "DNS:localhost,IP:127.0.0.1"), ("other-host", "DNS:other-host.test")):
        openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-subj", "/CN=" + names.split(",")[0][4:], "-keyout", f"{name}.key", "-out", f"{name}.csr")
        (folder / f"{name}.ext").write_text(
            f"subjectAltName={names}\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-days", "2", "-out", f"{name}.pem", "-extfile", f"{name}.ext")


def zip_of(entries):
    """A zip archive with exactly these (name, bytes) entries, names unchanged."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in entries:
            archive.writestr(zipfile.ZipInfo(name), data)
    return buffer.getvalue()


class Key:
    """A minisign key pair made by the real minisign command."""

    def __init__(self, folder):
        self.folder = folder
        subprocess.run(["minisign", "-G", "-W", "-p", folder / "key.pub", "-s", folder / "key.sec"],
                       check=True, capture_output=True)
        self.pubkey_setting = base64.b64encode((folder / "key.pub").read_bytes()).decode()

    def sign(self, data):
        unsigned = self.folder / "to-sign"
        unsigned.write_bytes(data)
        subprocess.run(["minisign", "-S", "-s", self.folder / "key.sec", "-m", unsigned, "-x", self.folder / "sig",
                        "-t", "timestamp:1 file:package"], check=True, capture_output=True)
        return base64.b64encode((self.folder / "sig").read_bytes()).decode()


class StandIn:
    """The recording stand-in in place of a program of the prefix's system folder, for the run."""

    def __init__(self, prefix, name, recorder):
        self.target = Path(prefix) / "drive_c/windows/system32" / name
        self.saved = self.target.with_name(name + ".saved")
        shutil.copyfile(self.target, self.saved)
        shutil.copyfile(recorder, self.target)

    def restore(self):
        shutil.move(self.saved, self.target)


def update_folders(prefix):
    return set(glob.glob(str(Path(prefix) / "drive_c/users/*/Temp/Vantrelo Till-0.2.0-updater-*")))


def wait_for_record(folder):
    deadline = time.monotonic() + DEADLINE_SECONDS
    while time.monotonic() < deadline:
        records = sorted(folder.glob("record-*.json"))
        if records:
            return json.loads(records[0].read_text(encoding="utf-8"))
        time.sleep(0.05)
    return {"program": "(no program was started)", "arguments": [], "command_line": ""}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--recorder", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    prefix = os.environ["WINEPREFIX"]
    recorder_bytes = Path(options.recorder).read_bytes()
    failures = []

    with tempfile.TemporaryDirectory(prefix="till-update-road-") as work:
        work = Path(work)
        for folder in ("pki", "other-pki", "key", "outside"):
            (work / folder).mkdir()
        make_certificates(work / "pki")
        make_certificates(work / "other-pki", "Another Authority")
        vendor = Vendor(work / "pki")
        other_authority = Vendor(work / "other-pki")
        other_host = Vendor(work / "pki", "other-host")
        key = Key(work / "key")
        msiexec = StandIn(prefix, "msiexec.exe", options.recorder)
        environment = dict(os.environ, LC_ALL="C.UTF-8", TILL_TEST_ENDPOINT=vendor.base + "/downloads/latest.json",
                           TILL_TEST_PUBKEY=key.pubkey_setting, TILL_TEST_CA_FILE=windows_path(work / "pki/ca.pem"),
                           # The stand-in, not Wine's own msiexec, is started from the system folder.
                           WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml=") + ";msiexec.exe=n")

        def run(name, package, signed_bytes, server=vendor):
            records = work / ("records-" + name)
            records.mkdir()
            vendor.package = package
            vendor.manifest = json.dumps({"version": "v0.2.0", "platforms": {"windows-x86_64-nsis": {
                "url": vendor.base + "/package", "signature": key.sign(signed_bytes)}}}).encode()
            before = update_folders(prefix)
            started = subprocess.run(command + OWN_ARGUMENTS, capture_output=True, timeout=600,
                                     env=dict(environment, TILL_RECORD_FOLDER=windows_path(records),
                                              TILL_TEST_ENDPOINT=server.base + "/downloads/latest.json"))
            output = started.stdout.decode("utf-8", "replace")
            print(f"--- {name}: exit {started.returncode}\n{output}{started.stderr.decode('utf-8', 'replace')}")
            return started.returncode, output, update_folders(prefix) - before, records

        def expect(name, condition, what):
            if not condition:
                failures.append(f"{name}: {what}")

        try:
            # An installer program: written out and started with the install-mode arguments and
            # the program's own arguments, after the clean-up; the program ends with 0.
            code, output, folders, records = run("installer program", recorder_bytes, recorder_bytes)
            expect("installer program", code == 0, f"exit code {code}")
            expect("installer program", "offered 0.2.0\ncleaned up\n" in output.replace("\r", ""), "check and clean-up")
            record = wait_for_record(records)
            expect("installer program", len(folders) == 1, f"update folders {folders}")
            expect("installer program", record["program"].endswith("\\Vantrelo Till-0.2.0-installer.exe")
                   and "\\Vantrelo Till-0.2.0-updater-" in record["program"], record["program"])
            expect("installer program", record["arguments"][1:] == ["/P", "/R", "/UPDATE", "/ARGS"] + OWN_ARGUMENTS,
                   record["arguments"])
            expect("installer program", record["command_line"].endswith(
                ' /P /R /UPDATE /ARGS --kiosk "Käse Größe" Ελλάδα'), record["command_line"])

            # An installer database: msiexec from the system folder gets the package's path and
            # the program's own arguments for the relaunch.
            database = bytes.fromhex("D0CF11E0A1B11AE1") + b"\0" * 504
            code, output, folders, records = run("installer database", database, database)
            expect("installer database", code == 0, f"exit code {code}")
            record = wait_for_record(records)
            expect("installer database", record["program"].lower() == "c:\\windows\\system32\\msiexec.exe",
                   record["program"])
            line = record["command_line"]
            expect("installer database", line.endswith(
                '-installer.msi" /passive /promptrestart AUTOLAUNCHAPP=True '
                'LAUNCHAPPARGS="--kiosk ""Käse Größe"" Ελλάδα"'), line)
            expect("installer database", ' /i "C:\\users\\' in line and "\\Vantrelo Till-0.2.0-updater-" in line, line)
            expect("installer database", len(folders) == 1, f"update folders {folders}")

            # A package other than the one signed: refused, nothing written, nothing started.
            code, output, folders, records = run("bad signature", recorder_bytes, recorder_bytes + b"tampered")
            expect("bad signature", code == 1, f"exit code {code}")
            expect("bad signature", "install failed: The signature verification failed" in output, output)
            expect("bad signature", not folders, f"update folders {folders}")
            expect("bad signature", not any(records.iterdir()), "a program was started")
            # A zip archive: unpacked into the update folder, its installer program started.
            archive = zip_of([("readme.txt", b"read me"), ("docs/Käse 王.txt", b"x"), ("setup.exe", recorder_bytes)])
            code, output, folders, records = run("zip archive", archive, archive)
            expect("zip archive", code == 0, f"exit code {code}")
            record = wait_for_record(records)
            expect("zip archive", record["program"].endswith("\\setup.exe")
                   and "\\Vantrelo Till-0.2.0-updater-" in record["program"], record["program"])
            expect("zip archive", record["arguments"][1:] == ["/P", "/R", "/UPDATE", "/ARGS"] + OWN_ARGUMENTS,
                   record["arguments"])
            expect("zip archive", len(folders) == 1 and
                   (Path(next(iter(folders))) / "docs/Käse 王.txt").read_bytes() == b"x", f"update folders {folders}")

            # Each kind of entry that Windows would read as leaving the folder, or as a device or
            # a stream: refused, the folder removed, nothing written outside, nothing started.
            outside = windows_path(work / "outside")[3:]
            refused = {
                "parent folder": "../escaped.exe",
                "parent folder, backslashes": "sub\\..\\..\\escaped.exe",
                "absolute": "\\" + outside + "\\escaped.exe",
                "server share": "\\\\localhost\\share\\escaped.exe",
                "drive": "Z:\\" + outside + "\\escaped.exe",
                "drive in a later part": "sub/Z:/" + outside.replace("\\", "/") + "/escaped-drive.exe",
                "drive-relative": "sub/C:escaped.exe",
                "stream": "setup.exe:hidden",
                "device": "sub/CON",
                "device with extension": "nul.txt",
                "numbered device": "COM1.exe",
                "trailing dot": "setup.exe.",
                "trailing blank": "setup.exe ",
            }
            for kind, entry in refused.items():
                name = "refused " + kind
                archive = zip_of([("setup.exe", recorder_bytes), (entry, b"MZ escaped")])
                code, output, folders, records = run(name, archive, archive)
                expect(name, code == 1, f"exit code {code}")
                expect(name, "install failed: invalid Zip archive: Invalid file path" in output, output)
                expect(name, not folders, f"update folders {folders}")
                expect(name, not any((work / "outside").iterdir()), list((work / "outside").iterdir()))
                expect(name, not any(records.iterdir()), "a program was started")

            # Servers the TLS client must refuse, before any request reaches them.
            for name, server in (("another authority", other_authority), ("another host", other_host)):
                code, output, folders, records = run(name, recorder_bytes, recorder_bytes, server)
                expect(name, code == 1, f"exit code {code}")
                expect(name, "check failed: error sending request for url (" + server.base in output, output)
                expect(name, server.requests == 0, f"{server.requests} requests answered")
                expect(name, not folders and not any(records.iterdir()), "something was installed")
        finally:
            msiexec.restore()
            for server in (vendor, other_authority, other_host):
                server.server.shutdown()

    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
