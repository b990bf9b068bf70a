#!/usr/bin/env python3
"""Drives the Windows update road (update_road.exe) against a loopback HTTPS vendor.

usage: update_road_test.py --recorder RECORDER.exe -- COMMAND...

COMMAND starts update_road.exe under Wine. This driver makes a certificate authority and a
server certificate for the run, a minisign key, and serves the manifest and the package over
HTTPS on loopback; the Windows program trusts the authority through the TLS client's CA file
(its test-only setting), so nothing of the prefix's own trust changes. The packages are the
recording stand-in program (an installer program) and bytes that begin like an installer
database, which the prefix's msiexec.exe (the stand-in again, for the run) receives. Cases:
an installer program and an installer database are installed with the program's own
arguments (non-ASCII ones among them) handed on; a package whose signature does not match
installs nothing.
"""
import argparse
import base64
import glob
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

OWN_ARGUMENTS = ["--kiosk", "Käse Größe", "Ελλάδα"]
DEADLINE_SECONDS = 120


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


class Vendor:
    """The vendor's HTTPS server: the manifest and one package, both replaceable."""

    def __init__(self, folder):
        self.manifest = b"{}"
        self.package = b""
        make_certificates(folder)
        vendor = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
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
        context.load_cert_chain(folder / "server.pem", folder / "server.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        # The TLS client matches the certificate by host name, so the address names localhost.
        self.base = f"https://localhost:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, capture_output=True)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
            "-subj", "/CN=Till Windows Test Authority", "-keyout", "ca.key", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "server.key", "-out", "server.csr")
    (folder / "server.ext").write_text(
        "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-out", "server.pem", "-extfile", "server.ext")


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
        (work / "pki").mkdir()
        (work / "key").mkdir()
        vendor = Vendor(work / "pki")
        key = Key(work / "key")
        msiexec = StandIn(prefix, "msiexec.exe", options.recorder)
        environment = dict(os.environ, LC_ALL="C.UTF-8", TILL_TEST_ENDPOINT=vendor.base + "/downloads/latest.json",
                           TILL_TEST_PUBKEY=key.pubkey_setting, TILL_TEST_CA_FILE=windows_path(work / "pki/ca.pem"),
                           # The stand-in, not Wine's own msiexec, is started from the system folder.
                           WINEDLLOVERRIDES=os.environ.get("WINEDLLOVERRIDES", "mscoree,mshtml=") + ";msiexec.exe=n")

        def run(name, package, signed_bytes):
            records = work / ("records-" + name)
            records.mkdir()
            vendor.package = package
            vendor.manifest = json.dumps({"version": "v0.2.0", "platforms": {"windows-x86_64-nsis": {
                "url": vendor.base + "/package", "signature": key.sign(signed_bytes)}}}).encode()
            before = update_folders(prefix)
            started = subprocess.run(command + OWN_ARGUMENTS, capture_output=True, timeout=600,
                                     env=dict(environment, TILL_RECORD_FOLDER=windows_path(records)))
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
        finally:
            msiexec.restore()
            vendor.server.shutdown()

    for failure in failures:
        print("FAILED " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
