# A whole-program run for the tests: the sample folder, the stand-ins and the tarvelon executable, on loopback.
import json
import os
import re
import shutil
import signal
import socket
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


def gf_onWindows():
    """True when TARVELON_EXE is the Windows program, run under wine with SIMCONNECT_DLL beside it."""
    return os.environ.get("TARVELON_E2E_WINDOWS") == "1"


def gf_freePort():
    """A loopback TCP port that nothing holds right now, for a stand-in that must come up on a known port."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WholeRun:
    """The program in a prepared run folder with dlserver, simstand and the rtstand link around it.

    start() does it all; the parts (prepare, startDlserver, startSimstand, startProgram, startLink) let a caller
    change the environment or the settings first, or bring simstand up later on a port chosen beforehand."""

    def __init__(self, scale):
        self.scale = scale
        base = os.environ.get("TARVELON_TEST_TMP")
        if base:
            os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix="e2e_", dir=base)
        self.procs = []
        self.tarvelon = None
        self.simstand = None
        self.env = None
        self.simPort = None
        self.controlPort = None
        self.dlPort = None
        self.anchor = None
        self.simstandOverrides = {}
        self.simstandBasePath = os.path.join(SAMPLE, "scenario.json")
        self.serverRoot = os.path.join(SAMPLE, "server")
        # The names of the program's folder and of the user's profile (None: no profile folder), set before
        # prepare().
        self.programFolder = "program"
        self.profile = None
        self.events = []
        self.eventsNext = 0

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    @property
    def programDir(self):
        return self.path("run", self.programFolder)

    @property
    def logPath(self):
        return os.path.join(self.programDir, "Log.txt")

    def log(self):
        return observe.gf_readLog(self.logPath)

    def lf_spawn(self, args, name, **kw):
        out = open(self.path(name + ".out"), "ab")
        proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, **kw)
        out.close()
        self.procs.append(proc)
        return proc

    def lf_line(self, name, pattern, after=0):
        found = []

        def seen():
            with open(self.path(name + ".out"), "r", encoding="utf-8", errors="replace") as f:
                m = re.search(pattern, f.read()[after:])
            if m:
                found.append(m)
            return bool(m)

        if not gf_waitUntil(seen, START_TIMEOUT_S, 0.05):
            raise AssertionError(f"{name} did not start: no {pattern!r}")
        return found[0]

    def prepare(self):
        """The run folder and the program's environment (self.env, editable until startProgram)."""
        if self.env is not None:
            return self.env
        env = dict(os.environ)
        if gf_onWindows():
            # wine draws real windows: the tests run it on a virtual display.
            if not env.get("DISPLAY"):
                raise unittest.SkipTest("the Windows program needs an X display (run it under xvfb-run)")
        else:
            env.pop("DISPLAY", None)
        env.update(prepare.gf_prepare(self.path("run"), SAMPLE, self.programFolder, self.profile))
        if gf_onWindows():
            prepare.gf_prepareWindows(self.path("run"), lf_executable("TARVELON_EXE"),
                                      os.environ.get("SIMCONNECT_DLL", ""), env, self.programFolder, self.profile)
        env["TARVELON_TIME_SCALE"] = str(self.scale)
        self.env = env
        return env

    def startDlserver(self):
        self.lf_spawn([sys.executable, DLSERVER, "--root", self.serverRoot, "--port", "0",
                       "--log", self.path("dlserver.log"), "--lifetime", "600"], "dlserver")
        self.dlPort = self.lf_line("dlserver", r"PORT (\d+)").group(1)

    def simstandScenario(self, overrides=None):
        """simstandBasePath's scenario at the run's scale with the overrides merged in (one level deep for
        objects)."""
        with open(self.simstandBasePath, encoding="utf-8") as f:
            scenario = json.load(f)
        scenario["simRate"] = float(self.scale)
        for key, value in (overrides or {}).items():
            if isinstance(value, dict) and isinstance(scenario.get(key), dict):
                scenario[key] = {**scenario[key], **value}
            else:
                scenario[key] = value
        return scenario

    def startSimstand(self, scenario=None):
        """simstand on self.simPort (an ephemeral port the first time unless chosen before), control on an
        ephemeral port; a second start, after a quit, comes back on the same simulator port."""
        if self.simstand is not None and self.simstand.poll() is None:
            raise AssertionError("simstand is still running")
        scenario = scenario or self.simstandScenario(self.simstandOverrides)
        name = f"scenario{len([p for p in os.listdir(self.dir) if p.startswith('scenario')])}.json"
        with open(self.path(name), "w", encoding="utf-8") as f:
            json.dump(scenario, f)
        try:
            after = os.path.getsize(self.path("simstand.out"))
        except OSError:
            after = 0
        env = None
        if gf_onWindows():
            # The program names its flight plans by their paths in its wine prefix.
            env = {**os.environ, "WINEPREFIX": self.prepare()["WINEPREFIX"]}
        self.simstand = self.lf_spawn([lf_executable("SIMSTAND_EXE"), "--scenario", self.path(name), "--port",
                                       str(self.simPort or 0), "--control-port", "0"], "simstand", env=env)
        m = self.lf_line("simstand", r"simulator on 127\.0\.0\.1:(\d+), control on 127\.0\.0\.1:(\d+)", after)
        self.simPort = int(m.group(1))
        self.controlPort = int(m.group(2))
        # A new stand-in numbers its events from 0; those of the one before stay in the list.
        self.eventsNext = 0

    def startProgram(self):
        tarvelon = lf_executable("TARVELON_EXE")
        env = self.prepare()
        if self.simPort is None:
            self.simPort = gf_freePort()
        if self.anchor is None:
            self.anchor = int(time.time())
        env.setdefault("TARVELON_DOWNLOAD_BASE", f"http://127.0.0.1:{self.dlPort}/downloads/")
        env.setdefault("TARVELON_SIMCONNECT", f"127.0.0.1:{self.simPort}")
        env.setdefault("TARVELON_TIME_ANCHOR", str(self.anchor))
        command = [prepare.gf_wine(), "tarvelon.exe"] if gf_onWindows() else [tarvelon]
        self.tarvelon = self.lf_spawn(command, "tarvelon", cwd=self.programDir, env=env)
        return self.tarvelon

    def startLink(self, *extraArgs):
        self.lf_spawn([sys.executable, RTSTAND, "link", "--no-stdin", "--lines", self.path("rt_lines.jsonl"),
                       *extraArgs], "rtlink")

    def start(self):
        lf_executable("TARVELON_EXE")
        lf_executable("SIMSTAND_EXE")
        self.prepare()
        self.startDlserver()
        self.startSimstand()
        self.startProgram()
        self.startLink()

    def linkLines(self):
        """The rtstand link's record: each line from the program and each connection, with its time, in order."""
        try:
            with open(self.path("rt_lines.jsonl"), "r", encoding="utf-8") as f:
                # A line without its end is still being written.
                return [json.loads(line) for line in f if line.endswith("\n") and line.strip()]
        except OSError:
            return []

    def linkConnected(self):
        return any(r.get("event") == "connected" for r in self.linkLines())

    def replay(self, feed, *extraArgs, sentLog=None):
        """rtstand replay of the feed at the run's scale on the program's clock; extra arguments go last (a
        later --speed wins); sentLog receives a line for each datagram sent."""
        logArgs = ["--sent-log", sentLog] if sentLog else []
        return self.lf_spawn([sys.executable, RTSTAND, "replay", feed, "--speed", str(self.scale),
                              "--time-anchor", str(self.anchor), *logArgs, *extraArgs], "replay")

    def world(self):
        return observe.gf_dump(self.controlPort)

    def objectEvents(self):
        """Every AI object's coming and going so far as simstand recorded it, oldest first: each event once,
        whenever it is read, so that nothing between two looks is missed."""
        reply = json.loads(observe.gf_command(self.controlPort, f"events {self.eventsNext}"))
        if reply["lost"]:
            raise AssertionError(f"simstand no longer keeps {reply['lost']} object events")
        self.events.extend(reply["events"])
        self.eventsNext = reply["next"]
        return self.events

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
        if gf_onWindows() and self.env is not None and "WINEPREFIX" in self.env:
            # What the program left running in its prefix (wine's own services) ends with the run.
            subprocess.run([prepare.gf_wineserver(), "-k"], env=self.env, timeout=STOP_TIMEOUT_S, check=False)
        if not keep:
            shutil.rmtree(self.dir, ignore_errors=True)

    def diagnosis(self):
        lines = self.log().splitlines()
        return f"run folder {self.dir}; last lines of Log.txt:\n" + "\n".join(lines[-40:])
