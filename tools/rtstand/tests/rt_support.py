# Shared helpers of the rtstand tests: running the tool, loopback receivers and a stand-in program server.
import contextlib
import io
import os
import queue
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL_DIR = os.path.dirname(HERE)
RTSTAND = os.path.join(TOOL_DIR, "rtstand.py")
sys.path.insert(0, TOOL_DIR)
import rtstand  # noqa: E402

# Bounds of waits for something that is bound to happen: generous, since a loaded machine runs late and a
# working test never waits them out.
EVENT_TIMEOUT_S = 60.0


def gf_run(*args):
    """rtstand with the arguments, run to its end in this process: a new Python process costs seconds on a busy
    machine. The exit code and the output as subprocess.run gives them."""
    out = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", write_through=True)
    err = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", write_through=True)
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            code = rtstand.gf_runCommand(list(args), threading.Event())
        except SystemExit as e:   # argparse's usage errors
            code = e.code
    return subprocess.CompletedProcess(["rtstand", *args], code, out.buffer.getvalue(), err.buffer.getvalue())


def gf_start(*args, stdin=subprocess.DEVNULL):
    """rtstand as a process of its own, for what only a process shows: commands on its standard input."""
    return subprocess.Popen([sys.executable, RTSTAND, *args], stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


class LinkRun:
    """rtstand link in a thread of the test, with a queue for its commands in place of standard input."""

    def __init__(self, *args):
        self.stop = threading.Event()
        self.commands = queue.Queue()
        self.returncode = None
        self._thread = threading.Thread(target=self._run, args=(["link", *args],), daemon=True)
        self._thread.start()

    def _run(self, argv):
        self.returncode = rtstand.gf_runCommand(argv, self.stop, self.commands)

    def command(self, text):
        self.commands.put(text)

    def wait(self, timeout=EVENT_TIMEOUT_S):
        self._thread.join(timeout)
        return self.returncode

    def end(self):
        self.stop.set()
        self._thread.join(EVENT_TIMEOUT_S)


def gf_stop(proc):
    if isinstance(proc, LinkRun):
        proc.end()
        return
    if proc.poll() is None:
        proc.kill()
    proc.communicate(timeout=EVENT_TIMEOUT_S)


def gf_waitUntil(condition, timeoutS=EVENT_TIMEOUT_S):
    end = time.monotonic() + timeoutS
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="rtstand_")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


class UdpReceiver:
    """Collects (arrival time, bytes) of every datagram sent to an ephemeral loopback port, and the arrival by
    the wall clock in wallTimes."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.got = []
        self.wallTimes = []
        self._arrived = threading.Condition()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        while not self._stop.is_set():
            try:
                data = self.sock.recv(70000)
            except socket.timeout:
                continue
            with self._arrived:
                self.got.append((time.monotonic(), data))
                self.wallTimes.append(time.time())
                self._arrived.notify_all()

    def clear(self):
        with self._arrived:
            self.got.clear()
            self.wallTimes.clear()

    def waitFor(self, count, timeoutS=EVENT_TIMEOUT_S):
        with self._arrived:
            return self._arrived.wait_for(lambda: len(self.got) >= count, timeoutS)

    def close(self):
        self._stop.set()
        self._thread.join(timeout=2)
        self.sock.close()


class ProgramServer:
    """The program's side of the TCP link: listens on loopback and accepts rtstand."""

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]

    def accept(self, timeoutS=EVENT_TIMEOUT_S):
        self.sock.settimeout(timeoutS)
        conn, _ = self.sock.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(EVENT_TIMEOUT_S)
        return conn

    def close(self):
        self.sock.close()


def gf_freePort():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gf_recvUntilClosed(conn, timeoutS=EVENT_TIMEOUT_S):
    conn.settimeout(timeoutS)
    data = b""
    while True:
        part = conn.recv(65536)
        if not part:
            return data
        data += part
