"""The test world from outside: what it hands back, and that it leaves nothing behind."""
import shutil
import os
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from e2e import wait_until

HERE = Path(__file__).resolve().parent
WORLD = HERE / "world.sh"


def processes_of(workdir: Path) -> list:
    """Processes started inside the world in workdir (they all carry it in their environment)."""
    marker = f"E2E_WORKDIR={workdir}".encode()
    found = []
    for proc in Path("/proc").iterdir():
        try:
            if proc.name.isdigit() and marker in (proc / "environ").read_bytes().split(b"\0"):
                found.append(int(proc.name))
        except OSError:
            pass
    return found


class WorldLifecycle(unittest.TestCase):
    def setUp(self):
        base = Path(tempfile.mkdtemp(prefix="e2e-world-"))
        self.addCleanup(shutil.rmtree, base)
        self.workdir = base / "world"
        self.log = base / "world.log"

    def world(self, *command: str, options: tuple = (), env: dict = None, around: tuple = ()) -> subprocess.Popen:
        """world.sh in self.workdir running command; `around` runs world.sh itself (as "$@")."""
        with open(self.log, "w") as log:
            return subprocess.Popen([*around, "bash", str(WORLD), *options, str(self.workdir), "--", *command],
                                    stdout=log, stderr=subprocess.STDOUT, env=env)

    def test_the_command_exit_code_is_handed_back_and_nothing_stays(self):
        for code in (0, 3):
            with self.subTest(code=code):
                world = self.world("sh", "-c", f"exit {code}")
                self.assertEqual(world.wait(60), code, self.log.read_text())
                self.assertEqual(processes_of(self.workdir), [])

    def test_a_stop_signal_ends_the_command_and_the_world(self):
        for stop in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=stop.name):
                ready = self.workdir.parent / "ready"
                ready.unlink(missing_ok=True)
                world = self.world("sh", "-c", f"touch {ready}; exec sleep 1000", options=("--monitors", "1"))
                wait_until(ready.exists, "the command to start")
                self.assertGreater(len(processes_of(self.workdir)), 4)  # X, openbox, bus, vendor, command
                world.send_signal(stop)
                self.assertEqual(world.wait(60), 143)
                self.assertEqual(processes_of(self.workdir), [])

    def test_a_folder_it_did_not_make_is_left_alone(self):
        self.workdir.mkdir()
        keep = self.workdir / "keep"
        keep.write_text("mine")
        world = self.world("true")
        self.assertEqual(world.wait(60), 2)
        self.assertEqual(keep.read_text(), "mine")

    def test_a_users_shell_in_a_folder_with_blanks(self):
        # Everything the tests rely on (bus, X, vendor, print server, stand-ins), checked from
        # inside a world whose folder has blanks and a comma, started from a shell that has
        # chosen a printer of its own.
        self.workdir = self.workdir.parent / "a folder, with blanks" / "world"
        env = {**os.environ, "PRINTER": "Office", "LPDEST": "Office"}
        world = self.world(sys.executable, str(HERE / "test_world.py"), "WorldInside", env=env)
        self.assertEqual(world.wait(300), 0, self.log.read_text())

    def test_a_machine_without_a_hosts_file(self):
        # /etc seen without its hosts file, for this test only: a copy in a private mount namespace.
        without_hosts = ("unshare", "--mount", "--propagation", "private", "sh", "-c",
                         'set -e; etc=$(mktemp -d); mount -t tmpfs e2e-etc "$etc"; cp -a /etc/. "$etc"; '
                         'rm "$etc/hosts"; mount --bind "$etc" /etc; exec "$@"', "without-hosts")
        world = self.world("getent", "hosts", "www.vantrelo.io", options=("--monitors", "1", "--no-vendor"),
                           around=without_hosts)
        self.assertEqual(world.wait(60), 0, self.log.read_text())
        self.assertIn("127.0.0.1", self.log.read_text())
        self.assertTrue(Path("/etc/hosts").exists())

    def test_a_world_that_cannot_run_fails_with_the_reason_and_is_never_skipped(self):
        # A user who is not root: world.sh copied where that user can read it.
        readable = self.workdir.parent / "readable"
        readable.mkdir()
        shutil.copy(WORLD, readable / "world.sh")
        for folder in (self.workdir.parent, readable):
            folder.chmod(0o755)
        as_nobody = subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                    "bash", str(readable / "world.sh"), str(readable / "world"), "--", "true"],
                                   capture_output=True, text=True)
        self.assertEqual(as_nobody.returncode, 1)
        self.assertIn("the end-to-end tests cannot run here: they need root", as_nobody.stderr)

        # A machine that refuses new namespaces.
        refusing = readable / "bin"
        refusing.mkdir()
        (refusing / "unshare").write_text("#!/bin/sh\necho 'unshare: unshare failed: Operation not permitted' >&2\n"
                                          "exit 1\n")
        (refusing / "unshare").chmod(0o755)
        env = {**os.environ, "PATH": f"{refusing}:{os.environ['PATH']}"}
        for command in (["--check"], [str(self.workdir), "--", "true"]):
            with self.subTest(command=command):
                refused = subprocess.run(["bash", str(WORLD), *command], capture_output=True, text=True, env=env)
                self.assertEqual(refused.returncode, 1)
                self.assertIn("refuses new mount, network and process namespaces "
                              "(unshare: unshare failed: Operation not permitted)", refused.stderr)


if __name__ == "__main__":
    # A world that cannot run here fails with the reason; it is never skipped.
    if subprocess.run(["bash", str(WORLD), "--check"]).returncode != 0:
        sys.exit(1)
    unittest.main()
