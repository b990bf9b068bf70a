"""Helpers for end-to-end tests that run inside a world made by world.sh.

They look at the world from outside the program, as a person at the till would: the windows
the window manager manages (titles, geometry, states), the screen's pixels, the requests the
vendor server saw and what its test pages reported. Waiting has a deadline; nothing asserts
on speed.
"""
import ctypes
import json
import os
import re
import subprocess
import sys
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path

WORKDIR = Path(os.environ.get("E2E_WORKDIR", "."))
VENDOR_FOLDER = Path(os.environ.get("E2E_VENDOR", "vendor"))

VENDOR_ORIGIN = "https://www.vantrelo.io"
FOREIGN_ORIGIN = "https://other.example"

# A world started with --no-window-manager: nothing manages, frames or lists the windows.
NO_WINDOW_MANAGER = os.environ.get("E2E_NO_WINDOW_MANAGER") == "yes"

# Generous: a loaded machine running many worlds at once must not fail a test.
DEFAULT_DEADLINE = 30.0


def wait_until(condition, what: str, deadline: float = DEFAULT_DEADLINE, every: float = 0.05):
    """Calls condition until it returns something truthy and returns that; fails after the
    deadline, keeping a screenshot of that moment."""
    end = time.monotonic() + deadline
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            shot = WORKDIR / "gave-up.png"
            subprocess.run(["import", "-window", "root", str(shot)], capture_output=True)
            raise AssertionError(f"gave up waiting for {what} after {deadline:.0f} s (the screen then: {shot})")
        time.sleep(every)


def run(*args: str) -> str:
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


# ---- The vendor server ----------------------------------------------------------------------

class Vendor:
    """Steers the vendor server through its folder and reads what it recorded."""

    def __init__(self, folder: Path = VENDOR_FOLDER):
        self.folder = folder

    def _update(self, name: str, change) -> None:
        path = self.folder / name
        data = json.loads(path.read_text()) if path.exists() else {}
        change(data)
        staged = path.with_suffix(".tmp")
        staged.write_text(json.dumps(data, ensure_ascii=False))
        staged.replace(path)  # the server never reads half a file

    def reset(self) -> None:
        """Back to the built-in routes and no page scripts (records are kept)."""
        for name in ("routes.json", "script.json"):
            (self.folder / name).unlink(missing_ok=True)

    def set_route(self, path: str, **route) -> None:
        """How the server answers path (on any origin), or origin + path (on that origin alone):
        status=, body= (text or JSON), file= (in files/), content_type=, headers=, hold=True,
        page=True (the built-in test page, with headers=)."""
        self._update("routes.json", lambda routes: routes.__setitem__(path, route))

    def force_message_channel(self, page: str = "/checkout") -> None:
        """Serves the test page with a content security policy that blocks the shell's command
        requests, so the page's calls fall back to the message channel."""
        self.set_route(page, page=True, headers={"Content-Security-Policy": "connect-src 'self'"})

    def hold(self, path: str) -> None:
        """Requests for the path wait until release (or set_route) is called."""
        self.set_route(path, **{**self.routes().get(path, {}), "hold": True})

    def release(self, path: str) -> None:
        """Held requests get the path's route as it was before the hold (or the built-in answer)."""
        def unhold(routes):
            route = {k: v for k, v in routes.get(path, {}).items() if k != "hold"}
            if route:
                routes[path] = route
            else:
                routes.pop(path, None)
        self._update("routes.json", unhold)

    def routes(self) -> dict:
        path = self.folder / "routes.json"
        return json.loads(path.read_text()) if path.exists() else {}

    def add_file(self, name: str, data: bytes) -> None:
        (self.folder / "files" / name).write_bytes(data)

    def set_script(self, page: str, steps: list) -> None:
        """The steps the test page at page (an origin and path, or a path) runs; see page.js."""
        self._update("script.json", lambda scripts: scripts.__setitem__(page, steps))

    def _records(self, name: str) -> list:
        path = self.folder / name
        if not path.exists():
            return []
        lines = path.read_text(encoding="utf-8").splitlines()
        return [json.loads(line) for line in lines if line.endswith("}")]

    def requests(self, path: str | None = None, method: str = "GET") -> list:
        return [r for r in self._records("requests.jsonl")
                if r["method"] == method and (path is None or r["path"].split("?")[0] == path)]

    def reports(self, report_id: str | None = None, page: str | None = None) -> list:
        return [r for r in self._records("reports.jsonl")
                if (report_id is None or r.get("id") == report_id) and (page is None or r.get("page") == page)]

    def wait_for_report(self, report_id: str, page: str | None = None, deadline: float = DEFAULT_DEADLINE) -> dict:
        return wait_until(lambda: next(iter(self.reports(report_id, page)), None),
                          f"report {report_id!r}" + (f" from {page}" if page else ""), deadline)

    def wait_for_request(self, path: str, method: str = "GET", deadline: float = DEFAULT_DEADLINE) -> dict:
        return wait_until(lambda: next(iter(self.requests(path, method)), None),
                          f"{method} {path} at the vendor server", deadline)


# ---- The program under test -----------------------------------------------------------------

class Program:
    """The real program, started with its output kept in the work folder."""

    def __init__(self, path: str | None = None, args: tuple = (), name: str = "program", env: dict | None = None):
        """env adds to (or, with None values, removes from) the world's environment."""
        self.path = path or os.environ["TILL_PROGRAM"]
        self.stdout_path = WORKDIR / f"{name}.stdout"
        self.stderr_path = WORKDIR / f"{name}.stderr"
        environment = dict(os.environ)
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen([self.path, *args], stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, env=environment)

    @property
    def pid(self) -> int:
        return self.process.pid

    def running(self) -> bool:
        return self.process.poll() is None

    def wait(self, deadline: float = DEFAULT_DEADLINE) -> int:
        try:
            return self.process.wait(deadline)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {deadline:.0f} s") from None

    def stderr(self) -> str:
        return self.stderr_path.read_text(errors="replace")

    def kill(self) -> None:
        if self.running():
            self.process.kill()
            self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()


def descendants(pid: int) -> list:
    """The processes started by the process, and by those, and so on: (pid, name) pairs."""
    children = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            text = stat.read_text()
        except OSError:
            continue  # gone meanwhile
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(stat.parent.name), name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def resident_memory(pid: int) -> dict:
    """The process's resident memory now ("rss") and at its highest so far ("peak"), in MiB."""
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        if name in ("VmRSS", "VmHWM"):
            fields["rss" if name == "VmRSS" else "peak"] = int(value.split()[0]) / 1024
    return fields


def start_window_manager() -> subprocess.Popen:
    """Starts openbox as world.sh does, for a world started with --no-window-manager; returns
    once it has loaded its theme (before that, a window it meets is never managed). Stop it with
    terminate(). The world's NO_WINDOW_MANAGER still holds for windows(): look windows up by id."""
    with open(Path(os.environ.get("E2E_LOGS", WORKDIR)) / "openbox-later.log", "ab") as log:
        manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=log, stderr=subprocess.STDOUT)
    wait_until(lambda: " = " in run("xprop", "-root", "_OB_THEME"), "openbox")
    return manager


@contextmanager
def vendor_server_running():
    """Starts the vendor server as world.sh does, for a world started with --no-vendor, once it
    listens; stops it when the block ends."""
    (VENDOR_FOLDER / "ready").unlink(missing_ok=True)
    ca = WORKDIR / "ca"
    with open(Path(os.environ.get("E2E_LOGS", WORKDIR)) / "vendor.log", "ab") as log:
        server = subprocess.Popen([sys.executable, str(Path(__file__).with_name("vendor_server.py")),
                                   "--folder", str(VENDOR_FOLDER), "--cert", str(ca / "server.pem"),
                                   "--key", str(ca / "server.key")], stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_until((VENDOR_FOLDER / "ready").exists, "the vendor server")
        yield server
    finally:
        server.terminate()
        server.wait()


# ---- Peers of the program: a print server and recording stand-ins ---------------------------

_PRIVATE_CUPS = Path(__file__).resolve().parents[1] / "peers" / "private_cups.sh"


class PrintServer:
    """A private print spooler (cupsd, tests/peers/private_cups.sh) whose queues capture every
    job's bytes. Give the program its env (CUPS_SERVER, and no PRINTER or LPDEST) to make it the
    program's spooler."""

    def __init__(self, folder: Path = WORKDIR / "cups"):
        self.folder = folder
        self.socket = folder / "cups.sock"
        (folder / "log").mkdir(parents=True, exist_ok=True)
        self.env = {"CUPS_SERVER": str(self.socket), "PRINTER": None, "LPDEST": None}
        with open(folder / "log/cupsd.out", "wb") as log:
            self.process = subprocess.Popen(["bash", str(_PRIVATE_CUPS), "serve", str(folder)],
                                            stdout=log, stderr=subprocess.STDOUT)
        wait_until(self.socket.exists, "the print server")

    def lpadmin(self, *args: str) -> None:
        subprocess.run(["lpadmin", *args], check=True, capture_output=True,
                       env={**os.environ, "CUPS_SERVER": str(self.socket)})

    def add_queue(self, name: str, default: bool = False) -> None:
        (self.folder / "out" / name).mkdir(exist_ok=True)
        self.lpadmin("-p", name, "-E", "-v", f"capture:/{name}")
        if default:
            self.lpadmin("-d", name)

    def jobs(self, queue: str) -> list:
        """The bytes of each job the queue has delivered, oldest first."""
        files = sorted((self.folder / "out" / queue).glob("job-*"), key=lambda f: int(f.name[4:]))
        return [f.read_bytes() for f in files]

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()


class StandIn:
    """A program of the given name, first on a PATH for the program under test, that records
    the arguments of every start (and does nothing else)."""

    def __init__(self, name: str, folder: Path = WORKDIR / "stand-ins"):
        folder.mkdir(parents=True, exist_ok=True)
        self.record = folder / f"{name}.calls"
        script = folder / name
        script.write_text('#!/usr/bin/env python3\nimport json, sys\n'
                          f'with open({str(self.record)!r}, "a") as out:\n'
                          '    out.write(json.dumps(sys.argv[1:]) + "\\n")\n')
        script.chmod(0o755)
        self.env = {"PATH": f"{folder}:{os.environ.get('PATH', '')}"}

    def calls(self) -> list:
        """The argument lists of the starts so far."""
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines()]


# ---- Windows and monitors, read from outside ------------------------------------------------

@dataclass
class Rect:
    x: int
    y: int
    width: int
    height: int

    def contains(self, other: "Rect") -> bool:
        return (self.x <= other.x and self.y <= other.y
                and other.x + other.width <= self.x + self.width
                and other.y + other.height <= self.y + self.height)


@dataclass
class Monitor:
    name: str
    rect: Rect
    primary: bool


@dataclass
class Window:
    id: int
    title: str
    pid: int | None
    wm_class: list
    states: set = field(default_factory=set)
    rect: Rect = None  # the client area, in root coordinates
    frame: Rect = None  # with the window manager's decorations

    @property
    def maximized(self) -> bool:
        return {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= self.states

    @property
    def fullscreen(self) -> bool:
        return "_NET_WM_STATE_FULLSCREEN" in self.states


def monitors() -> list:
    """The monitors as the program's toolkit sees them: connected outputs with a mode, read from
    the server's current state without probing (a probe would hide a world that needs one), the
    primary first."""
    found = []
    for line in run("xrandr", "--current").splitlines():
        m = re.match(r"(\S+) connected (primary )?(\d+)x(\d+)\+(\d+)\+(\d+)", line)
        if m:
            found.append(Monitor(m[1], Rect(int(m[5]), int(m[6]), int(m[3]), int(m[4])), bool(m[2])))
    return sorted(found, key=lambda monitor: not monitor.primary)


def _xprop(window_id: int, *names: str) -> dict:
    result = subprocess.run(["xprop", "-id", str(window_id), *names], capture_output=True, text=True)
    props = {}
    for line in result.stdout.splitlines():
        m = re.match(r"(\w+)\([^)]*\)\s*[=:]\s*(.*)", line)
        if m:
            props[m[1]] = m[2]
    return props


def _decode(value: str) -> str:
    # xprop prints UTF8_STRING as a quoted string with C-style escapes of " and \.
    return json.loads(value) if value.startswith('"') else value


def window(window_id: int) -> Window | None:
    """One managed window as the window manager sees it now (None if it has gone)."""
    props = _xprop(window_id, "_NET_WM_NAME", "WM_NAME", "_NET_WM_PID", "_NET_WM_STATE",
                   "WM_CLASS", "_NET_FRAME_EXTENTS")
    if not props:
        return None
    title = _decode(props.get("_NET_WM_NAME", props.get("WM_NAME", '""')))
    pid = int(props["_NET_WM_PID"]) if props.get("_NET_WM_PID", "").isdigit() else None
    states = {s.strip() for s in props.get("_NET_WM_STATE", "").split(",") if s.strip()}
    wm_class = [json.loads(c) for c in re.findall(r'"(?:[^"\\]|\\.)*"', props.get("WM_CLASS", ""))]
    info = subprocess.run(["xwininfo", "-id", str(window_id)], capture_output=True, text=True).stdout
    if NO_WINDOW_MANAGER and "Map State: IsViewable" not in info:
        return None  # a closed or hidden window: no window manager unlists it
    numbers = {k: int(v) for k, v in re.findall(r"(Absolute upper-left [XY]|Width|Height):\s+(-?\d+)", info)}
    if len(numbers) < 4:
        return None
    rect = Rect(numbers["Absolute upper-left X"], numbers["Absolute upper-left Y"],
                numbers["Width"], numbers["Height"])
    left, right, top, bottom = (int(n) for n in re.findall(r"\d+", props.get("_NET_FRAME_EXTENTS", "0, 0, 0, 0")))
    frame = Rect(rect.x - left, rect.y - top, rect.width + left + right, rect.height + top + bottom)
    return Window(window_id, title, pid, wm_class, states, rect, frame)


def windows(pid: int | None = None) -> list:
    """The windows the window manager manages, in the order it lists them (without a window
    manager: the shown top-level windows that name their process); of one process if pid is given."""
    if NO_WINDOW_MANAGER:
        tops = re.findall(r"^\s+(0x[0-9a-f]+)", run("xwininfo", "-root", "-children"), re.MULTILINE)
        ids = [i for i in tops if _xprop(int(i, 16), "_NET_WM_PID")]
    else:
        ids = re.findall(r"0x[0-9a-f]+", run("xprop", "-root", "_NET_CLIENT_LIST"))
    found = [w for w in (window(int(i, 16)) for i in ids) if w is not None]
    return [w for w in found if pid is None or w.pid == pid]


def wait_for_windows(pid: int, count: int = 1, deadline: float = DEFAULT_DEADLINE) -> list:
    """Waits until the process has exactly count windows; returns them."""
    def check():
        found = windows(pid)
        return found if len(found) == count else None
    return wait_until(check, f"{count} window(s) of process {pid}", deadline)


def wait_for_window(window_id: int, condition, what: str, deadline: float = DEFAULT_DEADLINE) -> Window:
    """Waits until the window, read anew each time, meets the condition; returns it then."""
    def check():
        found = window(window_id)
        return found if found and condition(found) else None
    return wait_until(check, what, deadline)


def wait_for_title(window_id: int, title: str, deadline: float = DEFAULT_DEADLINE) -> Window:
    return wait_for_window(window_id, lambda w: w.title == title, f"the title {title!r}", deadline)


def press_key(window_id: int, key: str) -> None:
    """Gives the window the keyboard focus and presses the key there, as a person would
    ("F5", "ctrl+r", "ctrl+shift+r")."""
    run("xdotool", "windowfocus", "--sync", str(window_id))
    run("xdotool", "key", "--clearmodifiers", key)


def click(x: int, y: int) -> None:
    """Clicks the first mouse button at a point of the screen (root coordinates), as a finger
    on a touchscreen would."""
    run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")


def close_window(window_id: int) -> None:
    """Asks the window manager to close the window, as its close button does (without a window
    manager, asks the window itself, as a window manager would)."""
    if NO_WINDOW_MANAGER:
        _send_client_message(window_id, window_id, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0], 0)
    else:
        _ask_window_manager(window_id, "_NET_CLOSE_WINDOW", [0, 2])  # now, asked by the user


def set_maximized(window_id: int, on: bool) -> None:
    """Asks the window manager to maximize or restore the window, as its maximize button does."""
    _ask_window_manager(window_id, "_NET_WM_STATE", [1 if on else 0, "_NET_WM_STATE_MAXIMIZED_VERT",
                                                      "_NET_WM_STATE_MAXIMIZED_HORZ", 2])


class _ClientMessage(ctypes.Structure):
    # XClientMessageEvent, padded to the size of an XEvent, which XSendEvent copies.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


def _ask_window_manager(window_id: int, message_type: str, data: list) -> None:
    """Sends a client message about the window to the root window, where the window manager
    takes requests (no command-line tool here sends these); text items of data are atom names."""
    substructure_redirect_and_notify = (1 << 20) | (1 << 19)
    _send_client_message(None, window_id, message_type, data, substructure_redirect_and_notify)


def _send_client_message(destination: int | None, window_id: int, message_type: str, data: list,
                         event_mask: int) -> None:
    """Sends a client message about the window to destination (None: the root window)."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the X display")
    try:
        client_message = 33
        message = _ClientMessage(type=client_message, send_event=1, display=display, window=window_id,
                                 message_type=x.XInternAtom(display, message_type.encode(), 0), format=32)
        for i, item in enumerate(data):
            message.data[i] = x.XInternAtom(display, item.encode(), 0) if isinstance(item, str) else item
        target = x.XDefaultRootWindow(display) if destination is None else destination
        x.XSendEvent(display, target, 0, event_mask, ctypes.byref(message))
        x.XFlush(display)
    finally:
        x.XCloseDisplay(display)


# ---- Pixels ---------------------------------------------------------------------------------

def screenshot(name: str) -> Path:
    """The whole screen (every monitor) as WORKDIR/name.png, kept for a person to look at."""
    path = WORKDIR / f"{name}.png"
    run("import", "-window", "root", str(path))
    return path


def colors_in(image: Path, rect: Rect) -> dict:
    """How many pixels of each colour (as "#rrggbb") the area of the image holds."""
    histogram = run("convert", str(image), "-crop", f"{rect.width}x{rect.height}+{rect.x}+{rect.y}",
                    "+repage", "-depth", "8", "-format", "%c", "histogram:info:-")
    counts = {}
    for count, color in re.findall(r"^\s*(\d+):.*?(#[0-9A-Fa-f]{6})", histogram, re.MULTILINE):
        counts[color.lower()] = counts.get(color.lower(), 0) + int(count)
    return counts


def area_of_color(image: Path, rect: Rect, color: str) -> Rect | None:
    """The smallest rectangle (root coordinates) that holds every pixel of exactly that colour
    ("#rrggbb") in the image's area; None when the area has none."""
    if not colors_in(image, rect).get(color.lower()):
        return None
    box = run("convert", str(image), "-crop", f"{rect.width}x{rect.height}+{rect.x}+{rect.y}", "+repage",
              "-fill", "black", "+opaque", color, "-fill", "white", "-opaque", color, "-format", "%@", "info:")
    m = re.fullmatch(r"(\d+)x(\d+)\+(\d+)\+(\d+)", box.strip())
    return Rect(rect.x + int(m[3]), rect.y + int(m[4]), int(m[1]), int(m[2]))
