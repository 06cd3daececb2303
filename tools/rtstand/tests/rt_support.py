# Shared helpers of the rtstand tests: running the tool, loopback receivers and a stand-in program server.
import os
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

RUN_TIMEOUT_S = 30


def gf_run(*args, timeout=RUN_TIMEOUT_S):
    return subprocess.run([sys.executable, RTSTAND, *args], capture_output=True, timeout=timeout)


def gf_start(*args, stdin=subprocess.DEVNULL):
    return subprocess.Popen([sys.executable, RTSTAND, *args], stdin=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)


def gf_stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.communicate(timeout=10)


class TempDirTest(unittest.TestCase):
    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="rtstand_")
        self.dir = self._tmp.name

    def tearDown(self):
        self._tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


class UdpReceiver:
    """Collects (arrival time, bytes) of every datagram sent to an ephemeral loopback port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.got = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._thread.start()

    def _loop(self):
        while not self._stop.is_set():
            try:
                data = self.sock.recv(70000)
            except socket.timeout:
                continue
            self.got.append((time.monotonic(), data))

    def waitFor(self, count, timeoutS=5.0):
        end = time.monotonic() + timeoutS
        while len(self.got) < count and time.monotonic() < end:
            time.sleep(0.02)
        return len(self.got) >= count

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
        self.sock.settimeout(10.0)
        self.port = self.sock.getsockname()[1]

    def accept(self, timeoutS=10.0):
        self.sock.settimeout(timeoutS)
        conn, _ = self.sock.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn.settimeout(5.0)
        return conn

    def close(self):
        self.sock.close()


def gf_freePort():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def gf_recvUntilClosed(conn, timeoutS=5.0):
    conn.settimeout(timeoutS)
    data = b""
    while True:
        part = conn.recv(65536)
        if not part:
            return data
        data += part
