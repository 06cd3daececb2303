# One driver for the whole-program scenarios of tests/e2e/scenarios/*.json.
"""Scenario driver: runs one scenario file through the real program against the stand-ins.

Scenario file tests/e2e/scenarios/<name>.json (CTest test e2e.scenario.<name>):
  "name"            the file's stem
  "timeBoundS"      wall seconds for the whole run (<= 60 in the sanitizer build); every wait is cut to what
                    is left of it
  "timeScale"       TARVELON_TIME_SCALE, simstand's simRate and the replay speed (default 20)
  "simstand"        overrides merged into data/sample/scenario.json (objects one level deep), or
                    {"scenario": "<path relative to the repository>", ...overrides}
  "simstandDelayS"  simstand starts this many wall seconds after the program (default 0); with a delay the
                    "start" step does not start it: a later {"do": "startSimstand"} does
  "feeds"           {"<feedName>": [rtstand gen arguments]} or a list of such lists, parts joined in one
                    feed (replay sends them in time order); fixed seeds
  "airports"        [[tools/fixtures/airport_gen.py arguments], ...] run before the start
  "halfHourAtS"     optional: the program's clock passes a whole half hour this many simulated seconds after
                    its start (run.notes["halfHourEpoch"] is that time)
  "clockAt"         optional, "Wed 10:05": the program's clock starts at the next such UTC time
  "settings"        {"<parameters.xml key>": "<value>"} written to parameters.xml before the start
  "env"             extra environment of the program
  "programFolder"   the name of the program's folder (default "program")
  "profile"         the name of the user's profile: APPDATA and LOCALAPPDATA lie in a folder of that name (for
                    the Windows program the wine prefix's user has it)
  "profileVariants" {"<variant>": "<profile>"}: with TARVELON_E2E_PROFILE_VARIANT=<variant> the run has that
                    profile in place of "profile" (the Windows program hands the simulator a path in the ANSI
                    code page or by its short name, as the profile's characters decide)
  "strictVariant"   true: CTest also runs the scenario as e2e.scenario.<name>.strict, with the test SimConnect
                    library in its strict mode (TARVELON_SIMCONNECT_STRICT=1: one record per CallDispatch, E_FAIL
                    when none waits); a run in that mode checks that the library said so in tarvelon.out
  "windows"         true: a scenario for the Windows program under wine (TARVELON_E2E_WINDOWS=1), which the
                    Linux build does not register
  "steps"           [{"do": "<stepName>", ...arguments}, ...] run in order

In feed, airport and step arguments "{dir}" (the run folder), "{program}" (the program's folder), "{profile}"
(the profile's name) and "{repo}" are replaced.

Steps: `@step("name")` registers fn(run, **args); every tests/e2e/steps_*.py module is imported. A step
fails by raising AssertionError (run.wait does, with `what` and a diagnosis).

ScenarioRun (an e2e_support.WholeRun):
  .scenario            the scenario dict          .name          its name
  .start()             dlserver, simstand (unless delayed), the program, the rtstand link
  .startSimstand(scenarioDict=None)  (again after a quit: same simulator port)
  .feed(name)          path of the generated feed  .replay(feedPath, *extraArgs, sentLog=None) -> Popen
  .control(command)    one simstand control line ("drop", "teleport 50 8") or {"cmd": "...", "args": [...]};
                       returns the answer text (JSON parsed for "dump")
  .world()             simstand's dump            .log()          Log.txt as text
  .objectEvents()      simstand's record of every AI object added and removed so far (.events), oldest first
  .linkLines()         the rtstand link's record of the lines and connections, with their times
  .wait(condition, what, timeoutS=None)  condition() until true, bounded by the time left; returns its value
  .stopProgram(sig)    exit code or None           .left()        wall seconds left
  .path(...)           inside the run folder       .programDir    the program's folder
  .settingsPath        parameters.xml              .tarvelon      the program's Popen
  .env                 the program's environment (edit before start)
  .serverRoot          the folder dlserver serves: data/sample/server unless a step set another before the start
  .notes               dict steps may use to hand values to later steps
Steps that depend on a moment (a creation, a removal, an empty simulator) read the stand-ins' records of
events, never a dump that may come too late to see it.
On failure the run's folder (Log.txt, simstand's last dump with trails and its object events, window.png,
outputs and records of the stand-ins) is kept under $TARVELON_E2E_FAILURES/<name>/ (<name>.strict/ for a run
with the strict library, <name>.<variant>/ for a profile variant).
"""
import datetime
import glob
import importlib
import json
import math
import os
import shutil
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET

import e2e_support as e2e

HERE = os.path.dirname(os.path.abspath(__file__))
SCENARIOS = os.path.join(HERE, "scenarios")
AIRPORT_GEN = os.path.join(e2e.REPO, "tools", "fixtures", "airport_gen.py")
DEFAULT_SCALE = 20
GEN_TIMEOUT_S = 30
POLL_S = 0.25
HALF_HOUR_S = 1800
DAY_S = 86400
WEEKDAYS = ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun")

STEPS = {}


def step(name):
    def register(fn):
        if name in STEPS:
            raise ValueError(f"step {name!r} registered twice")
        STEPS[name] = fn
        return fn
    return register


def gf_loadSteps():
    for path in sorted(glob.glob(os.path.join(HERE, "steps_*.py"))):
        importlib.import_module(os.path.splitext(os.path.basename(path))[0])


def gf_readScenario(name):
    with open(os.path.join(SCENARIOS, name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def gf_scenarioNames():
    return sorted(os.path.splitext(os.path.basename(p))[0] for p in glob.glob(os.path.join(SCENARIOS, "*.json")))


def gf_setParameters(path, settings):
    """Sets the keys in parameters.xml (<root><parameters><parameter name= value=/>), creating what is missing."""
    if os.path.exists(path):
        tree = ET.parse(path)
        root = tree.getroot()
    else:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        root = ET.Element("root")
        tree = ET.ElementTree(root)
    params = root if root.tag == "parameters" else root.find("parameters")
    if params is None:
        params = ET.SubElement(root, "parameters")
    for key, value in settings.items():
        node = next((p for p in params.findall("parameter") if p.get("name") == key), None)
        if node is None:
            node = ET.SubElement(params, "parameter", {"name": key})
        node.set("value", str(value))
    tree.write(path, encoding="utf-8", xml_declaration=True)


def gf_anchorForHalfHour(nowS, afterSimS, scale):
    """(TARVELON_TIME_ANCHOR, B): with that anchor the program's clock, anchor + (t - anchor) x scale, reaches
    the whole half hour B about afterSimS simulated seconds after nowS. B is never a midnight, so that a stay
    across it stays on one weekday."""
    if scale <= 1.0:
        raise ValueError("halfHourAtS needs a time scale above 1")
    reach = nowS + afterSimS / scale
    boundary = math.ceil((nowS + afterSimS) / HALF_HOUR_S) * HALF_HOUR_S
    if boundary % DAY_S == 0:
        boundary += HALF_HOUR_S
    return int(round((scale * reach - boundary) / (scale - 1.0))), boundary


def gf_nextClockTime(nowS, text):
    """The first UTC time after nowS with the weekday and time of "Wed 10:05"."""
    day, clock = text.split()
    weekday = WEEKDAYS.index(day)
    hours, minutes = (int(v) for v in clock.split(":"))
    today = datetime.datetime.fromtimestamp(nowS, datetime.timezone.utc).replace(hour=hours, minute=minutes, second=0,
                                                                                 microsecond=0)
    when = today + datetime.timedelta(days=(weekday - today.weekday()) % 7)
    if when.timestamp() <= nowS:
        when += datetime.timedelta(days=7)
    return when.timestamp()


class ScenarioRun(e2e.WholeRun):
    def __init__(self, scenario):
        if scenario.get("windows") and not e2e.gf_onWindows():
            raise unittest.SkipTest("a scenario of the Windows program")
        self.began = time.monotonic()
        super().__init__(scenario.get("timeScale", DEFAULT_SCALE))
        self.scenario = scenario
        self.name = scenario["name"]
        self.boundS = float(scenario["timeBoundS"])
        self.notes = {}
        self.feeds = {}
        self.programFolder = scenario.get("programFolder", self.programFolder)
        self.variant = os.environ.get("TARVELON_E2E_PROFILE_VARIANT") or None
        if self.variant is not None:
            variants = scenario.get("profileVariants", {})
            if self.variant not in variants:
                raise AssertionError(f"scenario {self.name} has no profile variant {self.variant!r}: "
                                     f"{sorted(variants)}")
            self.profile = variants[self.variant]
        else:
            self.profile = scenario.get("profile")
        self.prepare()
        self.env.update({k: self.lf_fill(str(v)) for k, v in scenario.get("env", {}).items()})
        self.env["TARVELON_WINDOW_PNG"] = self.path("window.png")
        overrides = dict(scenario.get("simstand", {}))
        base = overrides.pop("scenario", None)
        if base:
            self.simstandBasePath = os.path.join(e2e.REPO, base)
        self.simstandOverrides = overrides

    # ------------------------------------------------------------ set-up

    @property
    def settingsPath(self):
        return os.path.join(self.env["APPDATA"], "Tarvelon", "parameters.xml")

    def lf_fill(self, text):
        if not isinstance(text, str):
            return text
        return text.replace("{dir}", self.dir).replace("{program}", self.programDir).replace(
            "{profile}", self.profile or "").replace("{repo}", e2e.REPO)

    def lf_gen(self, args, target):
        r = subprocess.run([sys.executable, e2e.RTSTAND, "gen", *[self.lf_fill(str(a)) for a in args], "-o", target],
                           capture_output=True, timeout=GEN_TIMEOUT_S)
        if r.returncode != 0:
            raise AssertionError(f"rtstand gen {args}: {r.stderr.decode(errors='replace')}")

    def makeFeeds(self):
        os.makedirs(self.path("feeds"), exist_ok=True)
        for name, genArgs in self.scenario.get("feeds", {}).items():
            parts = genArgs if genArgs and isinstance(genArgs[0], list) else [genArgs]
            target = self.path("feeds", name + ".txt")
            with open(target, "wb") as out:
                for i, args in enumerate(parts):
                    part = self.path("feeds", f"{name}.part{i}")
                    self.lf_gen(args, part)
                    with open(part, "rb") as f:
                        out.write(f.read())
            self.feeds[name] = target

    def makeAirports(self):
        for args in self.scenario.get("airports", []):
            r = subprocess.run([sys.executable, AIRPORT_GEN, *[self.lf_fill(str(a)) for a in args]],
                               capture_output=True, timeout=GEN_TIMEOUT_S)
            if r.returncode != 0:
                raise AssertionError(f"airport_gen.py {args}: {r.stderr.decode(errors='replace')}")

    def setUp(self):
        self.makeFeeds()
        self.makeAirports()
        if self.scenario.get("settings"):
            gf_setParameters(self.settingsPath, self.scenario["settings"])

    def startProgram(self):
        after = self.scenario.get("halfHourAtS")
        if after is not None and self.anchor is None:
            self.anchor, self.notes["halfHourEpoch"] = gf_anchorForHalfHour(time.time(), float(after), self.scale)
        if self.scenario.get("clockAt") and self.anchor is None:
            if self.scale <= 1.0:
                raise ValueError("a pinned clock needs a time scale above 1")
            now = time.time()
            target = gf_nextClockTime(now, self.scenario["clockAt"])
            self.anchor = int(round((self.scale * now - target) / (self.scale - 1.0)))
        return super().startProgram()

    def start(self):
        e2e.lf_executable("TARVELON_EXE")
        e2e.lf_executable("SIMSTAND_EXE")
        self.startDlserver()
        if not self.scenario.get("simstandDelayS"):
            self.startSimstand()
        self.startProgram()
        self.startLink()

    # ------------------------------------------------------------ during the run

    def left(self):
        return max(0.0, self.boundS - (time.monotonic() - self.began))

    def feed(self, name):
        return self.feeds[name]

    def control(self, command):
        if isinstance(command, dict):
            command = " ".join([command["cmd"], *[str(a) for a in command.get("args", [])]])
        reply = e2e.observe.gf_command(self.controlPort, command).strip()
        return json.loads(reply) if command.split()[0] == "dump" and reply.startswith("{") else reply

    def wait(self, condition, what, timeoutS=None, pollS=POLL_S):
        limit = self.left() if timeoutS is None else min(float(timeoutS), self.left())
        got = []

        def check():
            value = condition()
            if value:
                got.append(value)
            return bool(value)

        if not e2e.gf_waitUntil(check, limit, pollS):
            raise AssertionError(f"{what} (waited {limit:.1f} s); " + self.diagnosis())
        return got[0]

    def diagnosis(self):
        return f"scenario {self.name}: " + super().diagnosis()

    # ------------------------------------------------------------ the end

    def keepFailure(self):
        """Copies what shows the failure below $TARVELON_E2E_FAILURES/<name>/; returns that folder or None."""
        root = os.environ.get("TARVELON_E2E_FAILURES")
        if not root:
            return None
        if self.controlPort is not None:
            try:
                world = self.world()
                with open(self.path("simstand_dump.json"), "w", encoding="utf-8") as f:
                    json.dump(world, f)
                self.objectEvents()
            except (e2e.observe.StandInGone, ValueError, AssertionError):
                pass
        with open(self.path("simstand_events.json"), "w", encoding="utf-8") as f:
            json.dump(self.events, f, indent=0)
        strict = self.env is not None and self.env.get("TARVELON_SIMCONNECT_STRICT") == "1"
        target = os.path.join(root, self.name + (".strict" if strict else "") +
                              (f".{self.variant}" if self.variant else ""))
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        wanted = [self.logPath, self.settingsPath, self.path("simstand_dump.json"), self.path("simstand_events.json"),
                  self.path("window.png"), self.path("rt_lines.jsonl"), *glob.glob(self.path("*.out")),
                  *glob.glob(self.path("sent-*.jsonl")), *glob.glob(self.path("scenario*.json"))]
        for source in wanted:
            if os.path.isfile(source):
                shutil.copy2(source, target)
        program = os.path.relpath(self.programDir, self.dir)
        for folder in ("feeds", os.path.join(program, "airports"), os.path.join(program, "output")):
            if os.path.isdir(self.path(folder)):
                shutil.copytree(self.path(folder), os.path.join(target, folder.replace(os.sep, "_")),
                                dirs_exist_ok=True)
        return target


STRICT_LIBRARY_LINE = "SimConnect test library: one record per CallDispatch, E_FAIL when none waits"


def lf_expectLibraryMode(run):
    """A run meant for the strict library did have it: the library names its mode on the program's stderr."""
    if run.env is None or run.env.get("TARVELON_SIMCONNECT_STRICT") != "1":
        return
    with open(run.path("tarvelon.out"), "r", encoding="utf-8", errors="replace") as f:
        if STRICT_LIBRARY_LINE not in f.read():
            raise AssertionError("the program's SimConnect library never said it ran in its strict mode")


def gf_runScenario(name):
    """Runs the scenario's steps; on failure keeps the run's folder and raises AssertionError naming the step."""
    gf_loadSteps()
    scenario = gf_readScenario(name)
    run = ScenarioRun(scenario)
    ok = False
    try:
        run.setUp()
        for i, item in enumerate(scenario["steps"]):
            args = {k: run.lf_fill(v) for k, v in item.items() if k != "do"}
            if item["do"] not in STEPS:
                raise AssertionError(f"step {i}: unknown step {item['do']!r}")
            try:
                STEPS[item["do"]](run, **args)
            except AssertionError as e:
                raise AssertionError(f"step {i} ({item['do']}): {e}") from None
        lf_expectLibraryMode(run)
        ok = True
    finally:
        if not ok:
            kept = run.keepFailure()
            if kept:
                print(f"scenario {name}: run kept in {kept}", file=sys.stderr)
        if run.tarvelon is not None and run.tarvelon.poll() is None:
            run.tarvelon.kill()
        run.close(keep=not ok and not os.environ.get("TARVELON_E2E_FAILURES"))
