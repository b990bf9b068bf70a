#!/usr/bin/env python3
"""The local HTTPS server that plays the vendor in an end-to-end world.

Every host name of the world reaches this one server, so the same pages exist on the vendor's
origins and on foreign ones (https://other.example/checkout is a page on another origin).

Its folder (--folder) is how a test steers it and reads what it saw; files are read anew on
every request, so a test may change them at any time:

  routes.json    optional: {"<path>" or "<origin><path>": {"status": 200, "body": "...", "file": "name",
                 "content_type": "...", "headers": {...}, "hold": true}, ...}; overrides the
                 built-in routes; a route for an origin and path beats one for the path. "file" is read from files/. While a route has "hold": true
                 its requests wait; they are answered once the test rewrites the route.
                 {"page": true, "headers": {...}} serves a test page with extra headers.
  script.json    optional: what the test pages do once loaded, by page: {"<origin><path>" or
                 "<path>": [step, ...]}. See page.js for the steps.
  files/         bodies for routes ("file").
  requests.jsonl written: one line per request (method, host, path, a few headers).
  reports.jsonl  written: one line per report a test page POSTed to /e2e/report.
  ready          written once the server listens.
"""
import argparse
import http.server
import json
import os
import ssl
import threading
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent

PAGES = {
    "/checkout": "Till",
    "/floor-board": "Floor board",
    "/customer-display": "Customer display",
    "/probe": "Probe",
}

BUILT_IN_ROUTES = {
    # No update on offer unless a test says otherwise.
    "/downloads/latest.json": {"status": 204},
}

PAGE_HTML = """<!doctype html>
<html><head><meta charset="utf-8"><title>{name} (test page)</title>
<style>
  body {{ margin: 0; font: 48px sans-serif; background: #1d6f42; color: #fff; }}
  h1 {{ margin: 40px; }} p {{ margin: 40px; font-size: 28px; }}
</style></head>
<body><h1>{name} test page</h1><p>{origin}{path}</p>
<script src="/e2e/page.js"></script></body></html>
"""


class Records:
    def __init__(self, folder: Path):
        self.folder = folder
        self.lock = threading.Lock()

    def append(self, name: str, record: dict) -> None:
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.lock, open(self.folder / name, "a", encoding="utf-8") as out:
            out.write(line)


def read_json(path: Path, default):
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except FileNotFoundError:
        return default


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "VendorTestServer/1"

    # Keep the log out of the test's output; requests.jsonl has what matters.
    def log_message(self, *_):
        pass

    @property
    def folder(self) -> Path:
        return self.server.folder

    def record_request(self, path: str) -> None:
        self.server.records.append("requests.jsonl", {
            "time": time.time(),
            "method": self.command,
            "host": self.headers.get("Host", ""),
            "path": path,
            "user_agent": self.headers.get("User-Agent", ""),
            "accept": self.headers.get("Accept", ""),
            "authorization": self.headers.get("Authorization", ""),
        })

    def origin(self) -> str:
        return "https://" + self.headers.get("Host", "")

    def send(self, status: int, body: bytes = b"", content_type: str = "text/plain; charset=utf-8",
             headers: dict | None = None) -> None:
        self.send_response(status)
        no_body = status == 204 or status == 304 or 100 <= status < 200
        if not no_body:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if not no_body and self.command != "HEAD":
            self.wfile.write(body)

    def route(self, path: str):
        """The route for this origin and path, else for the path on any origin."""
        routes = dict(BUILT_IN_ROUTES)
        routes.update(read_json(self.folder / "routes.json", {}))
        return routes.get(self.origin() + path, routes.get(path))

    def held_route(self, path: str):
        """The route for the path once no hold is on it (or None when it has gone)."""
        route = self.route(path)
        while route is not None and route.get("hold"):
            time.sleep(0.02)
            route = self.route(path)
        return route

    def answer_route(self, route: dict) -> None:
        body = route.get("body", "")
        if "file" in route:
            body = (self.folder / "files" / route["file"]).read_bytes()
            default_type = "application/octet-stream"
        elif isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
            default_type = "application/json"
        else:
            body = str(body).encode()
            default_type = "text/plain; charset=utf-8"
        self.send(int(route.get("status", 200)), body, route.get("content_type", default_type),
                  route.get("headers"))

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        self.record_request(self.path)
        route = self.held_route(url.path)
        if url.path in PAGES and (route is None or route.get("page")):
            html = PAGE_HTML.format(name=PAGES[url.path], origin=self.origin(), path=url.path)
            self.send(200, html.encode(), "text/html; charset=utf-8", (route or {}).get("headers"))
        elif route is not None:
            self.answer_route(route)
        elif url.path == "/e2e/page.js":
            self.send(200, (HERE / "page.js").read_bytes(), "text/javascript; charset=utf-8")
        elif url.path == "/e2e/script":
            # Readable from any origin: a sandboxed page has an opaque one.
            self.send(200, json.dumps(self.script_for(url.query)).encode(), "application/json",
                      {"Access-Control-Allow-Origin": "*"})
        else:
            self.send(404, b"not found")

    do_HEAD = do_GET

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        self.record_request(self.path)
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if url.path != "/e2e/report":
            self.send(404, b"not found")
            return
        try:
            report = json.loads(body)
        except ValueError:
            self.send(400, b"a report is JSON")
            return
        report["origin"] = self.origin()
        self.server.records.append("reports.jsonl", report)
        self.send(204)

    def script_for(self, query: str) -> list:
        page = urllib.parse.parse_qs(query).get("page", [""])[0]
        parts = urllib.parse.urlsplit(page)
        scripts = read_json(self.folder / "script.json", {})
        return scripts.get(f"{parts.scheme}://{parts.netloc}{parts.path}",
                           scripts.get(parts.path, []))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, folder: Path, context: ssl.SSLContext):
        super().__init__(address, Handler)
        self.folder = folder
        self.records = Records(folder)
        self.context = context

    def get_request(self):
        sock, address = super().get_request()
        # The handshake happens in the connection's own thread (on first read), so one slow or
        # broken client cannot stall the others.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass  # a client that goes away mid-request is no concern of the test


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--folder", type=Path, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=443)
    options = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    options.folder.mkdir(parents=True, exist_ok=True)
    (options.folder / "files").mkdir(exist_ok=True)
    server = Server(("127.0.0.1", options.port), options.folder, context)
    (options.folder / "ready").write_text(str(os.getpid()))
    server.serve_forever()


if __name__ == "__main__":
    main()
