"""The test world from outside: what it hands back, and that it leaves nothing behind."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from e2e import wait_until

WORLD = Path(__file__).resolve().parent / "world.sh"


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

    def world(self, *command: str, options: tuple = ()) -> subprocess.Popen:
        with open(self.log, "w") as log:
            return subprocess.Popen(["bash", str(WORLD), *options, str(self.workdir), "--", *command],
                                    stdout=log, stderr=subprocess.STDOUT)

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


if __name__ == "__main__":
    if os.geteuid() != 0:
        sys.exit(77)  # the world needs root; CTest counts this as skipped
    unittest.main()
