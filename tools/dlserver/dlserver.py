#!/usr/bin/env python3
"""A local download server for tests: serves a folder on 127.0.0.1 and misbehaves on request.

The folder is laid out like the download server below its "/downloads/" path: versions.json,
11/*.enc, mysimaddon24/my_simaddon2024.zip, release/<product>/latest_version.zip,
docs/ReleaseNotes.pdf and the MSFS/ and MSFS2024/ archive folders.

Every request below the prefix is recorded as one JSON line (method, path, user agent, status, fault).

Faults, per request path (a path without a leading "/" is taken below the prefix):
  "404", "500"   that status with a short body
  "302"          a redirect to "location" (default: the same path with "?moved")
  "html200"      an HTML page with status 200
  "cut"          the full Content-Length, half the body, then the connection closes
  "stall"        headers and "head" bytes (default 16), then nothing for "seconds" (default 120), then close
  "unsized"      status 200 without Content-Length: the file repeated until "bytes" are sent (default: no
                 end) or "seconds" (default 120) have passed, or the client has gone; then close
A fault is a name or an object {"fault": name, "times": n, "seconds": s, "head": n, "bytes": n, "location": url};
"times" limits how many requests it hits. Faults come from the file given with --faults (read
again for every request) and from the control endpoint:
  POST /_control/faults   JSON object path -> fault, merged into the current ones
  POST /_control/clear    drops every fault set through the endpoint
  GET  /_control/log      the recorded requests as a JSON array
  GET  /_control/ping     "ok"
"""

import argparse
import json
import os
import posixpath
import signal
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HTML_PAGE = (b"<!DOCTYPE html>\n<html><head><title>Maintenance</title></head>"
             b"<body><p>The download server is under maintenance.</p></body></html>\n")
STALL_HEAD_BYTES = 16
UNSIZED_BLOCK_BYTES = 1 << 20


class State:
    def __init__(self, root, prefix, log_path, faults_path):
        self.root = os.path.realpath(root)
        self.prefix = prefix
        self.log_path = log_path
        self.faults_path = faults_path
        self.lock = threading.Lock()
        self.control_faults = {}
        self.hits = {}
        self.records = []
        self.stopping = threading.Event()

    def full_path(self, key):
        return key if key.startswith("/") else self.prefix + key

    def file_faults(self):
        if not self.faults_path:
            return {}
        try:
            with open(self.faults_path, "r", encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            return {}
        return data if isinstance(data, dict) else {}

    def fault_for(self, path):
        """The fault for this request, counted against its "times"; None when it is served normally.
        A fault set through the endpoint goes before one from the file until its "times" are used up."""
        with self.lock:
            sources = (("control", self.control_faults), ("file", self.file_faults()))
            for source, faults in sources:
                rule = {self.full_path(k): v for k, v in faults.items()}.get(path)
                if isinstance(rule, str):
                    rule = {"fault": rule}
                if not isinstance(rule, dict) or "fault" not in rule:
                    continue
                times = rule.get("times")
                used = self.hits.get((source, path), 0)
                if times is not None and used >= int(times):
                    continue
                self.hits[(source, path)] = used + 1
                return rule
            return None

    def record(self, entry):
        with self.lock:
            self.records.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
                    f.flush()


def local_file(state, url_path):
    """The served file for a request path, or None; nothing outside the root is ever reached."""
    if not url_path.startswith(state.prefix):
        return None
    relative = urllib.parse.unquote(url_path[len(state.prefix):])
    if not relative or "\\" in relative or "\0" in relative:
        return None
    parts = relative.split("/")
    if any(p in ("", ".", "..") for p in parts):
        return None
    candidate = os.path.realpath(os.path.join(state.root, *parts))
    if os.path.commonpath([candidate, state.root]) != state.root or not os.path.isfile(candidate):
        return None
    return candidate


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "dlserver"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    @property
    def state(self):
        return self.server.state

    def send_body(self, status, body, content_type="application/octet-stream", extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        if path.startswith("/_control/"):
            self.control_get(path)
            return
        fault = self.state.fault_for(path)
        name = fault["fault"] if fault else None
        target = local_file(self.state, path)
        status = {None: 200 if target else 404, "404": 404, "500": 500, "302": 302}.get(name, 200)
        self.state.record({
            "time": time.time(),
            "method": self.command,
            "path": path,
            "user_agent": self.headers.get("User-Agent"),
            "status": status,
            "fault": name,
        })
        if name in ("404", "500"):
            self.send_body(status, b"fault injected\n", "text/plain")
        elif name == "302":
            location = fault.get("location") or (self.path + "?moved")
            self.send_body(302, b"moved\n", "text/plain", {"Location": location})
        elif name == "html200":
            self.send_body(200, HTML_PAGE, "text/html; charset=utf-8")
        elif target is None:
            self.send_body(404, b"not found\n", "text/plain")
        else:
            with open(target, "rb") as f:
                body = f.read()
            if name == "cut":
                self.send_cut(body)
            elif name == "stall":
                self.send_stall(body, float(fault.get("seconds", 120)), int(fault.get("head", STALL_HEAD_BYTES)))
            elif name == "unsized":
                total = fault.get("bytes")
                self.send_unsized(body, None if total is None else int(total), float(fault.get("seconds", 120)))
            else:
                self.send_body(200, body)

    def send_cut(self, body):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()

    def send_stall(self, body, seconds, head):
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: max(0, min(head, len(body) // 2))])
        self.wfile.flush()
        self.state.stopping.wait(seconds)

    def send_unsized(self, body, total, seconds):
        """The body has no announced size: the client learns how much comes only by counting."""
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        body = body or b"\0"
        block = body * max(1, UNSIZED_BLOCK_BYTES // len(body))
        deadline = time.monotonic() + seconds
        sent = 0
        try:
            while (total is None or sent < total) and time.monotonic() < deadline and not self.state.stopping.is_set():
                piece = block if total is None else block[: total - sent]
                self.wfile.write(piece)
                sent += len(piece)
            self.wfile.flush()
        except OSError:
            pass  # the client went away, as it should once it has seen enough

    def control_get(self, path):
        if path == "/_control/ping":
            self.send_body(200, b"ok\n", "text/plain")
        elif path == "/_control/log":
            with self.state.lock:
                body = json.dumps(self.state.records).encode()
            self.send_body(200, body, "application/json")
        else:
            self.send_body(404, b"unknown control\n", "text/plain")

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length > 0 else b""
        if path == "/_control/faults":
            try:
                faults = json.loads(data.decode("utf-8") or "{}")
            except ValueError:
                self.send_body(400, b"not JSON\n", "text/plain")
                return
            if not isinstance(faults, dict):
                self.send_body(400, b"not an object\n", "text/plain")
                return
            with self.state.lock:
                self.state.control_faults.update(faults)
                for key in faults:
                    self.state.hits.pop(("control", self.state.full_path(key)), None)
            self.send_body(200, b"ok\n", "text/plain")
        elif path == "/_control/clear":
            with self.state.lock:
                self.state.control_faults.clear()
                self.state.hits.clear()
            self.send_body(200, b"ok\n", "text/plain")
        else:
            self.send_body(404, b"unknown control\n", "text/plain")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def write_atomically(path, text):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, path)


def watch_parent(parent, state, server):
    """Ends the server when the process that started it is gone, so no test leaves it behind."""
    while not state.stopping.wait(0.5):
        if os.getppid() != parent:
            state.stopping.set()
            server.shutdown()


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True, help="the folder served below the prefix")
    parser.add_argument("--prefix", default="/downloads/")
    parser.add_argument("--port", type=int, default=0, help="0 for an ephemeral port")
    parser.add_argument("--port-file", help="also write the port number here")
    parser.add_argument("--log", help="append each request as a JSON line here")
    parser.add_argument("--faults", help="a JSON file of faults by path, read for every request")
    parser.add_argument("--lifetime", type=float, default=600.0, help="seconds until the server ends by itself")
    args = parser.parse_args(argv)

    prefix = args.prefix if args.prefix.endswith("/") else args.prefix + "/"
    if not prefix.startswith("/"):
        prefix = "/" + prefix
    state = State(args.root, posixpath.normpath(prefix) + "/" if prefix != "/" else "/", args.log, args.faults)
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = state

    def stop(*_):
        state.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    lifetime = threading.Timer(args.lifetime, stop)
    lifetime.daemon = True
    lifetime.start()
    threading.Thread(target=watch_parent, args=(os.getppid(), state, server), daemon=True).start()

    port = server.server_address[1]
    if args.port_file:
        write_atomically(args.port_file, f"{port}\n")
    print(f"PORT {port}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        state.stopping.set()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
