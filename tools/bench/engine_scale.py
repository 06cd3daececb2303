#!/usr/bin/env python3
"""The engine at a busy hub: the whole program against the stand-ins at time scale 1, built up to 500 live and
300 static aircraft, then its tick durations over 30,000 ticks.

usage: engine_scale.py --build-dir DIR [--ticks N] [--cpus 0,1] [--work DIR] [--keep] [--perf FILE]
                       [--strict-library]

simstand, rtstand, dlserver and tarvelon all run under `taskset -c CPUS`. The sample folder is the run folder,
with EDDF's airport file replaced by a big field (400 stands, options for every weekday and half hour) and a
learned file that sets MAX_LIVE_SEL 500, RANGE 40 and a parking percentage that places at least 300 statics. The feed is
a steady hub of 520 aircraft, 150 of them on the ground, one datagram every 3 s each. Recording starts when the
counts reach TARVELON_TICK_STATS_FROM; after the measured ticks the program gets SIGTERM and writes its figures.

Besides the tick durations: how late the answers to the engine's in-range request were handled (from the request
to its answer's last record), the creations given up because they were not seen in range for 60 s (whole run),
and, from simstand, the position writes that live objects got per simulator frame while measuring.
--strict-library runs the program against the test SimConnect library in its strict mode (one record per
CallDispatch, E_FAIL when none waits).

Exit status: 0 when the targets hold (p99 < 1 ms, max < 5 ms, no positions lost to the try-lock, in-range answers
under 200 ms late, no creation given up), 1 when one is missed, 2 when the run itself failed. Binds the fixed
RealTraffic ports: run it in its own network namespace (scripts/bench.sh does).
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLE = os.path.join(REPO, "data", "sample")
RTSTAND = os.path.join(REPO, "tools", "rtstand", "rtstand.py")
DLSERVER = os.path.join(REPO, "tools", "dlserver", "dlserver.py")
AIRPORT_GEN = os.path.join(REPO, "tools", "fixtures", "airport_gen.py")
LIVERIES = os.path.join(SAMPLE, "output", "LiveriesScanned.xml")
sys.path.insert(0, os.path.join(REPO, "tools", "sample_run"))
sys.path.insert(0, os.path.join(REPO, "tools", "fixtures"))
sys.path.insert(0, os.path.join(REPO, "tools", "rtstand"))
import airport_gen  # noqa: E402
import feedgen  # noqa: E402
import observe  # noqa: E402
import prepare  # noqa: E402

# The busy hub around the sample feed's centre; the big field's stands start west of it.
HUB = {"lat": 50.0379, "lon": 8.5622, "elev": 364, "heading": 250}
HUB_GEN = ["--count", "520", "--interval", "3", "--radius", "40", "--ground", "150", "--code", "FRA", "--seed", "24"]
FIELD_AT = "50.030,8.530"
STANDS, OPTIONS = 400, 100
LEARNED_SETTINGS = {"MAX_LIVE_SEL": 500, "RANGE": 40, "AUTO_RANGE": "false", "parking_percentage": 80,
                    "INITIAL_LOAD_ONLY": "false", "WEEK": "false", "PARK_SOFT": "false", "MAX_FIT": 47}
FROM = "500,300"
TICKS_PER_S = 100
BUILD_UP_LIMIT_S = 1200
START_LIMIT_S = 120
EXIT_LIMIT_S = 60
FEED_MARGIN_S = 120
TARGETS = (("p99_us", 1000.0, "p99 < 1 ms"), ("max_us", 5000.0, "max < 5 ms"),
           ("position_drops", 0, "no try-lock losses"), ("inrange_lag_max_ms", 200.0, "answers < 200 ms late"),
           ("creations_given_up", 0, "no creation given up"))
GIVEN_UP = re.compile(r"not seen in range for 60 s, given up$", re.M)


class BenchError(Exception):
    pass


def say(text):
    print(f"engine_scale: {text}", flush=True)


def lf_waitUntil(condition, limitS, pollS=0.5):
    end = time.monotonic() + limitS
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(pollS)
    return None


def lf_withLiveriedAircraft(path):
    """Gives each aircraft of the feed an airline and model the sample liveries have, so that every one of them
    can become a live aircraft; its callsign follows the airline."""
    pairs = airport_gen.lf_readPairs(LIVERIES)[0]
    chosen = {}
    out = []
    with open(path, "rb") as f:
        for raw in f:
            if raw.startswith(b"#") or not raw.strip():
                out.append(raw)
                continue
            offset, _, datagram = raw.rstrip(b"\n").partition(b",")
            fields = datagram.split(b",")
            n = chosen.setdefault(fields[feedgen.F_HEXID], len(chosen))
            airline, model = pairs[n % len(pairs)]
            fields[feedgen.F_CALLSIGN] = f"{airline}{1000 + n}".encode("ascii")
            fields[feedgen.F_TYPE] = model.encode("ascii")
            out.append(offset + b"," + b",".join(fields) + b"\n")
    with open(path, "wb") as f:
        f.writelines(out)


def lf_setParameters(path, settings):
    """Sets <parameter name= value=/> rows of an airport or learned file in place, adding the missing ones."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for key, value in settings.items():
        row = f'    <parameter name="{key}" value="{value}" />'
        text, n = re.subn(rf'    <parameter name="{re.escape(key)}" value="[^"]*" />', row, text)
        if n == 0:
            text = text.replace("  </parameters>", row + "\n  </parameters>", 1)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work or os.path.join(REPO, "build", "bench", time.strftime("engine_scale-%Y%m%d-%H%M%S")))
        self.procs = []
        self.pin = ["taskset", "-c", args.cpus]
        self.tarvelon = self.exe("src", "tarvelon")
        self.simstand = self.exe("tools", "simstand", "simstand")
        self.program = os.path.join(self.work, "run", "program")
        self.statsFile = os.path.join(self.work, "ticks.json")

    def exe(self, *parts):
        path = os.path.join(os.path.abspath(self.args.build_dir), *parts)
        if not os.access(path, os.X_OK):
            raise BenchError(f"missing {path}")
        return path

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    def spawn(self, args, name, **kw):
        with open(self.path(name + ".out"), "wb") as out:
            proc = subprocess.Popen(self.pin + args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    **kw)
        self.procs.append(proc)
        return proc

    def line(self, name, pattern):
        def seen():
            with open(self.path(name + ".out"), encoding="utf-8", errors="replace") as f:
                return re.search(pattern, f.read())
        m = lf_waitUntil(seen, 20, 0.05)
        if not m:
            raise BenchError(f"{name} did not start: no {pattern!r} in {self.path(name + '.out')}")
        return m

    # ---- the folder, the fixtures and the feed

    def prepareFolder(self):
        os.makedirs(self.work, exist_ok=True)
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update(prepare.gf_prepare(self.path("run"), SAMPLE))
        shutil.copytree(os.path.join(SAMPLE, "server"), self.path("server"))
        gen = self.path("big")
        subprocess.run([sys.executable, AIRPORT_GEN, "big", gen, "--stands", str(STANDS), "--options", str(OPTIONS),
                        "--learned", "--every-slot", "--at", FIELD_AT, "--liveries", LIVERIES], check=True, timeout=120)
        lf_setParameters(os.path.join(gen, "airport.xml"), {"altitude": HUB["elev"]})
        lf_setParameters(os.path.join(gen, "learned.xml"), LEARNED_SETTINGS)
        shutil.copy2(os.path.join(gen, "airport.xml"), self.path("server", "MSFS", "archive", "stock", "EDDF.xml"))
        learned = os.path.join(self.program, "airports", "learned", "stock")
        os.makedirs(learned, exist_ok=True)
        shutil.copy2(os.path.join(gen, "learned.xml"), os.path.join(learned, "EDDF.xml"))

        duration = BUILD_UP_LIMIT_S + self.args.ticks / TICKS_PER_S + FEED_MARGIN_S
        self.feed = self.path("hub.txt")
        subprocess.run([sys.executable, RTSTAND, "gen", "hub", *[f"--{k}={v}" for k, v in HUB.items()], *HUB_GEN,
                        "--duration", str(int(duration)), "-o", self.feed], check=True, timeout=300)
        lf_withLiveriedAircraft(self.feed)

        with open(os.path.join(SAMPLE, "scenario.json"), encoding="utf-8") as f:
            scenario = json.load(f)
        scenario["simRate"] = 1.0
        scenario["ai"]["maxObjects"] = 2000
        with open(self.path("scenario.json"), "w", encoding="utf-8") as f:
            json.dump(scenario, f)

    # ---- the run

    def start(self):
        self.spawn([sys.executable, DLSERVER, "--root", self.path("server"), "--port", "0", "--log",
                    self.path("dlserver.log"), "--lifetime", str(BUILD_UP_LIMIT_S * 3)], "dlserver")
        dlPort = self.line("dlserver", r"PORT (\d+)").group(1)
        self.spawn([self.simstand, "--scenario", self.path("scenario.json"), "--port", "0", "--control-port", "0"],
                   "simstand")
        m = self.line("simstand", r"simulator on 127\.0\.0\.1:(\d+), control on 127\.0\.0\.1:(\d+)")
        self.controlPort = int(m.group(2))
        self.anchor = int(time.time())
        if self.args.strict_library:
            self.env["TARVELON_SIMCONNECT_STRICT"] = "1"
        self.env.update({"TARVELON_DOWNLOAD_BASE": f"http://127.0.0.1:{dlPort}/downloads/",
                         "TARVELON_SIMCONNECT": f"127.0.0.1:{m.group(1)}", "TARVELON_TIME_SCALE": "1",
                         "TARVELON_TIME_ANCHOR": str(self.anchor), "TARVELON_TICK_STATS": self.statsFile,
                         "TARVELON_TICK_STATS_FROM": self.args.from_})
        self.program_proc = self.spawn([self.tarvelon], "tarvelon", cwd=self.program, env=self.env)
        lines = self.path("rt_lines.jsonl")
        self.spawn([sys.executable, RTSTAND, "link", "--no-stdin", "--lines", lines], "rtlink")

        def connected():
            try:
                with open(lines, encoding="utf-8") as f:
                    return any(json.loads(x).get("event") == "connected" for x in f if x.strip())
            except (OSError, ValueError):
                return False
        if not lf_waitUntil(connected, START_LIMIT_S):
            raise BenchError("no RealTraffic link within the start limit; see " + self.work)
        time.sleep(1.0)
        self.spawn([sys.executable, RTSTAND, "replay", self.feed, "--speed", "1", "--time-anchor", str(self.anchor)],
                   "replay")

    def log(self):
        return observe.gf_readLog(os.path.join(self.program, "Log.txt"))

    def buildUp(self):
        began = time.monotonic()
        shown = [0.0]

        def started():
            if self.program_proc.poll() is not None:
                raise BenchError(f"tarvelon ended with {self.program_proc.returncode} during the build-up")
            if "Tick statistics from" in self.log():
                return True
            if time.monotonic() - shown[0] >= 30.0:
                shown[0] = time.monotonic()
                try:
                    objects = json.loads(observe.gf_command(self.controlPort, "writes")).values()
                    statics = sum(1 for o in objects if observe.gf_isStatic(o["atcId"]))
                    say(f"{time.monotonic() - began:5.0f} s: {len(objects) - statics} live, {statics} static objects")
                except (observe.StandInGone, OSError, ValueError, KeyError):
                    pass
            return False
        if not lf_waitUntil(started, BUILD_UP_LIMIT_S, 1.0):
            raise BenchError(f"the counts did not reach {self.args.from_} within {BUILD_UP_LIMIT_S} s; see {self.work}")
        say(f"build-up took {time.monotonic() - began:.0f} s; measuring {self.args.ticks} ticks")

    def positionWrites(self):
        """{objectId: (positionWrites, frames)} of simstand's live AI objects (its light query: a dump would hold
        the stand-in for as long as it takes to write every trail, and its answers would come late)."""
        counts = json.loads(observe.gf_command(self.controlPort, "writes"))
        return {k: (c["positionWrites"], c["frames"]) for k, c in counts.items() if not observe.gf_isStatic(c["atcId"])}

    def measure(self):
        before = self.positionWrites()
        perf = None
        if self.args.perf:
            perf = subprocess.Popen(["perf", "record", "-F", "250", "-g", "-o", self.args.perf, "-p", str(self.program_proc.pid)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + self.args.ticks / TICKS_PER_S
        while time.monotonic() < end:
            if self.program_proc.poll() is not None:
                raise BenchError(f"tarvelon ended with {self.program_proc.returncode} while measuring")
            time.sleep(1.0)
        if perf is not None:
            perf.send_signal(signal.SIGINT)
            perf.wait(timeout=60)
        after = self.positionWrites()
        self.program_proc.send_signal(signal.SIGTERM)
        try:
            code = self.program_proc.wait(timeout=EXIT_LIMIT_S)
        except subprocess.TimeoutExpired:
            raise BenchError(f"tarvelon did not end within {EXIT_LIMIT_S} s of SIGTERM") from None
        if code != 0:
            say(f"tarvelon exited with {code}")
        with open(self.statsFile, encoding="utf-8") as f:
            figures = json.load(f)
        # Objects written while measuring; one that parked or went meanwhile counts its frames without writes too.
        written = [(after[k][0] - w, after[k][1] - n) for k, (w, n) in before.items() if k in after and after[k][0] > w]
        figures["live_written"] = len(written)
        figures["position_writes"] = sum(min(w, n) for w, n in written)
        figures["live_frames"] = sum(n for _, n in written)
        figures["creations_given_up"] = len(GIVEN_UP.findall(self.log()))
        figures["strict_library"] = bool(self.args.strict_library)
        return figures

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=10)
        if not self.args.keep:
            shutil.rmtree(self.work, ignore_errors=True)


def gf_report(figures):
    """The figures as lines, and whether every target holds."""
    lines = [f"ticks measured      : {figures['ticks']} (from {figures['from_live']} live, "
             f"{figures['from_statics']} static)",
             f"p50 / p99 / max     : {figures['p50_us']:.0f} / {figures['p99_us']:.0f} / {figures['max_us']:.0f} us",
             f"dropped ticks       : {figures['dropped_ticks']}",
             f"try-lock losses     : {figures['position_drops']} ticks' positions",
             f"skipped flushes     : {figures['skipped_flushes']}",
             f"largest feed queue  : {figures['feed_queue_peak']}",
             f"peak RSS            : {figures['peak_rss_kb'] / 1024.0:.1f} MB",
             "SimConnect library  : " + ("strict (one record per call)" if figures["strict_library"] else "default"),
             f"in-range answers    : {figures['inrange_answers']}, late by p50 {figures['inrange_lag_p50_ms']:.1f} / "
             f"p99 {figures['inrange_lag_p99_ms']:.1f} / max {figures['inrange_lag_max_ms']:.1f} ms",
             f"creations given up  : {figures['creations_given_up']} (whole run)",
             f"position writes     : {figures['position_writes']} in {figures['live_frames']} frames of "
             f"{figures['live_written']} live objects "
             f"({100.0 * figures['position_writes'] / max(1, figures['live_frames']):.1f} %)"]
    held = figures["ticks"] > 0
    for key, limit, text in TARGETS:
        ok = figures[key] < limit if isinstance(limit, float) else figures[key] == limit
        held = held and ok
        lines.append(f"target {text:18}: {'met' if ok else 'MISSED'}")
    return lines, held


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build-dir", required=True, help="a Release build with tarvelon and simstand")
    p.add_argument("--ticks", type=int, default=30000)
    p.add_argument("--from", dest="from_", default=FROM, help="LIVE,STATICS that start the recording")
    p.add_argument("--cpus", default="0,1")
    p.add_argument("--work", help="the run folder (default build/bench/engine_scale-<time>)")
    p.add_argument("--keep", action="store_true", help="keep the run folder")
    p.add_argument("--perf", help="perf record the program while measuring, into this file")
    p.add_argument("--strict-library", action="store_true",
                   help="the test SimConnect library in its strict mode (TARVELON_SIMCONNECT_STRICT=1)")
    args = p.parse_args(argv)
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    bench = None
    try:
        bench = Bench(args)
        say(f"run folder {bench.work}")
        bench.prepareFolder()
        bench.start()
        bench.buildUp()
        lines, held = gf_report(bench.measure())
    except (BenchError, subprocess.SubprocessError, OSError, KeyboardInterrupt) as e:
        say(str(e) or type(e).__name__)
        if bench is not None:
            args.keep = True
            bench.close()
        return 2
    bench.close()
    for text in lines:
        print(text)
    return 0 if held else 1


if __name__ == "__main__":
    sys.exit(main())
