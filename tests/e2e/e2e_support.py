# A whole-program run for the tests: the sample folder, the stand-ins and the tarvelon executable, on loopback.
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(REPO, "data", "sample")
RTSTAND = os.path.join(REPO, "tools", "rtstand", "rtstand.py")
DLSERVER = os.path.join(REPO, "tools", "dlserver", "dlserver.py")
sys.path.insert(0, os.path.join(REPO, "tools", "sample_run"))
sys.path.insert(0, os.path.join(REPO, "tools", "rtstand"))
import observe  # noqa: E402
import prepare  # noqa: E402

START_TIMEOUT_S = 20.0
STOP_TIMEOUT_S = 10.0
EXIT_TIMEOUT_S = 20.0


def gf_waitUntil(condition, timeoutS, pollS=0.25):
    """True once condition() holds; False when timeoutS passed first."""
    end = time.monotonic() + timeoutS
    while True:
        if condition():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(pollS)


def lf_executable(variable):
    path = os.environ.get(variable)
    if not path or not os.access(path, os.X_OK):
        raise unittest.SkipTest(f"{variable} does not name a built executable")
    return path


class WholeRun:
    """The program in a prepared run folder with dlserver, simstand and the rtstand link around it."""

    def __init__(self, scale):
        self.scale = scale
        base = os.environ.get("TARVELON_TEST_TMP")
        if base:
            os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="e2e_", dir=base)
        self.procs = []
        self.tarvelon = None

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    @property
    def logPath(self):
        return self.path("run", "program", "Log.txt")

    def log(self):
        return observe.gf_readLog(self.logPath)

    def lf_spawn(self, args, name, **kw):
        out = open(self.path(name + ".out"), "wb")
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kw)
        out.close()
        self.procs.append(proc)
        return proc

    def lf_line(self, name, pattern):
        found = []

        def seen():
            with open(self.path(name + ".out"), "r", encoding="utf-8", errors="replace") as f:
                m = re.search(pattern, f.read())
            if m:
                found.append(m)
            return bool(m)

        if not gf_waitUntil(seen, START_TIMEOUT_S, 0.05):
            raise AssertionError(f"{name} did not start: no {pattern!r}")
        return found[0]

    def start(self):
        tarvelon, simstand = lf_executable("TARVELON_EXE"), lf_executable("SIMSTAND_EXE")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.update(prepare.gf_prepare(self.path("run"), SAMPLE))

        self.lf_spawn([sys.executable, DLSERVER, "--root", os.path.join(SAMPLE, "server"), "--port", "0",
                       "--log", self.path("dlserver.log"), "--lifetime", "600"], "dlserver")
        dlPort = self.lf_line("dlserver", r"PORT (\d+)").group(1)

        with open(os.path.join(SAMPLE, "scenario.json"), encoding="utf-8") as f:
            scenario = json.load(f)
        scenario["simRate"] = float(self.scale)
        with open(self.path("scenario.json"), "w", encoding="utf-8") as f:
            json.dump(scenario, f)
        self.lf_spawn([simstand, "--scenario", self.path("scenario.json"), "--port", "0", "--control-port", "0"],
                      "simstand")
        m = self.lf_line("simstand", r"simulator on 127\.0\.0\.1:(\d+), control on 127\.0\.0\.1:(\d+)")
        self.controlPort = int(m.group(2))

        self.anchor = int(time.time())
        env.update({"TARVELON_DOWNLOAD_BASE": f"http://127.0.0.1:{dlPort}/downloads/",
                    "TARVELON_SIMCONNECT": f"127.0.0.1:{m.group(1)}",
                    "TARVELON_TIME_SCALE": str(self.scale), "TARVELON_TIME_ANCHOR": str(self.anchor)})
        self.tarvelon = self.lf_spawn([tarvelon], "tarvelon", cwd=self.path("run", "program"), env=env)
        self.lf_spawn([sys.executable, RTSTAND, "link", "--no-stdin", "--lines", self.path("rt_lines.jsonl")],
                      "rtlink")

    def linkConnected(self):
        try:
            with open(self.path("rt_lines.jsonl"), "r", encoding="utf-8") as f:
                return any(json.loads(line).get("event") == "connected" for line in f if line.strip())
        except (OSError, ValueError):
            return False

    def replay(self, feed):
        return self.lf_spawn([sys.executable, RTSTAND, "replay", feed, "--speed", str(self.scale),
                              "--time-anchor", str(self.anchor)], "replay")

    def world(self):
        return observe.gf_dump(self.controlPort)

    def stopProgram(self, sig=signal.SIGTERM):
        """Sends sig to the program; its exit code, or None when it did not end in time."""
        self.tarvelon.send_signal(sig)
        try:
            return self.tarvelon.wait(timeout=EXIT_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            return None

    def close(self, keep=False):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=STOP_TIMEOUT_S)
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    def diagnosis(self):
        lines = self.log().splitlines()
        return f"run folder {self.dir}; last lines of Log.txt:\n" + "\n".join(lines[-40:])
