#!/usr/bin/env python3
"""Watches a whole-program run from outside: the simulator stand-in's world and the program's Log.txt.

  observe.py watch --control-port P --out FILE [--interval S] [--stop-file F] [--dump FILE]
      polls the stand-in's world until the stop file appears or the stand-in has gone, keeping what
      happened to every AI object in FILE (JSON) and the last world in --dump
  observe.py idle --control-port P [--timeout S]
      exits 0 once the stand-in's world holds no live aircraft (statics end their callsign with '*'),
      1 when the time-out passed first
  observe.py summary --watch FILE --log Log.txt [--feed FILE] [--extra TEXT]... [--check]
      prints the run's summary: with --feed also how many of the feed's aircraft became live (by the name the
      program gives them: the callsign, or the registration where it takes no callsign) and why the others
      never did, feed text written as the log quotes it; with --check exits 1 when no aircraft was created,
      landed, parked or placed as a static, or when an aircraft of the feed never became live
"""

import argparse
import json
import math
import os
import re
import socket
import sys
import time

from feedtext import F_CALLSIGN, F_HEXID, F_REGISTRATION, F_TYPE, gf_feedRows, gf_programName, gf_quote

REPLY_TIMEOUT_S = 10.0
# The engine's lines for a live aircraft at its stand: "{stand:8}: {callsign:8} arrived at stand" after a taxi,
# "{stand:8}: {callsign:8} parks" when it appears there.
PARKED_RE = re.compile(r"^\S+\s*: (\S+)\s* (?:arrived at stand|parks)$")
SUMMARY_TITLE = "live traffic livery matching summary"
STEP_RE = re.compile(r"^  (\d+): (\d+)$")
DROPPED_RE = re.compile(r"^Main loop dropped (\d+) ticks?$", re.MULTILINE)
NO_MATCH_TITLE = "No match found for:"
EARTH_RADIUS_NM = 3440.065


class StandInGone(Exception):
    pass


def gf_command(port, line):
    """One control command to the stand-in on 127.0.0.1 and its one-line reply."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT_S) as s:
            s.sendall(line.encode() + b"\n")
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                reply += chunk
    except OSError as e:
        raise StandInGone(str(e)) from None
    if not reply:
        raise StandInGone("no reply")
    return reply.decode("utf-8", "replace")


def gf_dump(port, trails=True):
    """The stand-in's world; without trails for a poller, as a recorded trail grows with the whole run."""
    return json.loads(gf_command(port, "dump" if trails else "dump --no-trails"))


def gf_isStatic(callsign):
    return callsign.endswith("*")


def gf_liveObjects(world):
    return [o for o in world.get("aiObjects", []) if not gf_isStatic(o.get("atcId", ""))]


def gf_distanceNm(a, b):
    """Great-circle distance between two objects of a world (their latitude and longitude in degrees)."""
    lat1, lat2 = math.radians(a["latitude"]), math.radians(b["latitude"])
    dlat = lat2 - lat1
    dlon = math.radians(b["longitude"] - a["longitude"])
    h = math.sin(dlat / 2) ** 2 + math.cos(lat1) * math.cos(lat2) * math.sin(dlon / 2) ** 2
    return 2.0 * math.asin(min(1.0, math.sqrt(h))) * EARTH_RADIUS_NM


class WorldWatch:
    """What happened to the AI objects over the polled worlds: created live and static, seen in the air,
    landed (in the air first, then on the ground), and how far from the user a live aircraft was seen."""

    def __init__(self):
        self.live = {}
        self.statics = {}
        self.airborne = set()
        self.landed = set()
        self.failedCreations = 0
        self.refused = set()
        self.farthestLiveNm = None
        self.userPhases = set()
        self.lastWorld = None

    def add(self, world):
        self.lastWorld = world
        for c in world.get("creations", []):
            if c.get("exception"):
                continue
            target = self.statics if gf_isStatic(c.get("atcId", "")) else self.live
            target.setdefault(str(c.get("objectId")), c.get("atcId", ""))
        self.failedCreations = sum(1 for c in world.get("creations", []) if c.get("exception"))
        self.refused = {c.get("atcId", "") for c in world.get("creations", []) if c.get("exception")}
        user = world.get("user")
        if user:
            self.userPhases.add("on the ground" if user.get("onGround") else "airborne")
        for o in gf_liveObjects(world):
            if user and "latitude" in o and "latitude" in user:
                nm = gf_distanceNm(user, o)
                self.farthestLiveNm = nm if self.farthestLiveNm is None else max(self.farthestLiveNm, nm)
            key = str(o.get("objectId"))
            if not o.get("onGround"):
                self.airborne.add(key)
            elif key in self.airborne:
                self.landed.add(key)

    def state(self):
        return {"created": sorted(self.live.items()), "statics": sorted(self.statics.items()),
                "landed": sorted(self.landed), "failedCreations": self.failedCreations,
                "refused": sorted(self.refused), "farthestLiveNm": self.farthestLiveNm,
                "userPhases": sorted(self.userPhases)}


def gf_parkedCallsigns(logText):
    return [m.group(1) for m in (PARKED_RE.match(line) for line in logText.splitlines()) if m]


def gf_matchSummary(logText):
    """The last livery match summary of the log: [(step, count)], empty when there is none."""
    lines = logText.splitlines()
    starts = [i for i, line in enumerate(lines) if SUMMARY_TITLE in line]
    if not starts:
        return []
    steps = []
    for line in lines[starts[-1] + 1:]:
        m = STEP_RE.match(line)
        if m:
            steps.append((int(m.group(1)), int(m.group(2))))
        elif steps:
            break
    return steps


class FeedAircraft:
    """Callsign, model and registration as first sent, and every name the program may give it; all bytes."""

    def __init__(self, hexid, callsign, model, registration):
        self.hexid, self.callsign, self.model, self.registration = hexid, callsign, model, registration
        self.names = []

    @property
    def shown(self):
        """How the summary names it: the first name the program may give it, else its callsign."""
        return self.names[0] if self.names else self.callsign


def gf_feedAircraft(feedData):
    """The aircraft of a replay feed's bytes ("offset,TFC,hexid,...") by hexid, in order of first appearance."""
    aircraft = {}
    for _, fields in gf_feedRows(feedData):
        if len(fields) <= F_REGISTRATION or fields[0] != b"TFC" or not fields[F_HEXID].isdigit():
            continue
        hexid = int(fields[F_HEXID])
        a = aircraft.setdefault(hexid, FeedAircraft(hexid, fields[F_CALLSIGN], fields[F_TYPE], fields[F_REGISTRATION]))
        name = gf_programName(fields[F_CALLSIGN], fields[F_REGISTRATION])
        if name is not None and name not in a.names:
            a.names.append(name)
    return list(aircraft.values())


def gf_noMatchKeys(logText):
    """Every key the log's "No match found for:" blocks list ("<codes> <registration>")."""
    keys = []
    lines = logText.splitlines()
    for i, line in enumerate(lines):
        if line != NO_MATCH_TITLE:
            continue
        for key in lines[i + 1:]:
            if not key.strip():
                break
            keys.append(key.strip())
    return keys


def lf_atcIds(texts):
    """The simulator's ATC IDs (JSON text) as bytes, to meet the feed's names."""
    return {t.encode("utf-8", "surrogatepass") for t in texts}


def gf_neverLiveReason(aircraft, state, logText):
    """Why a feed aircraft never became live, from what the simulator and Log.txt say of it."""
    if not lf_atcIds(state.get("refused", [])).isdisjoint(aircraft.names):
        return "the simulator refused its creation"
    registration = aircraft.registration.decode("utf-8", "replace")
    if registration and any(k.endswith(" " + registration) for k in gf_noMatchKeys(logText)):
        return f"no livery matched ({gf_quote(aircraft.model)})"
    if any(f"creation of {name.decode('utf-8', 'replace')} (hexid {aircraft.hexid}) not seen in range" in logText
           for name in aircraft.names):
        return "its creation was not seen in range and was given up"
    return "never taken on: out of the radius or filtered (Log.txt does not name it)"


def gf_feedSummary(feed, state, logText):
    """(live count, [(aircraft, reason)] for those never live)."""
    created = lf_atcIds(atcId for _, atcId in state["created"])
    never = [(a, gf_neverLiveReason(a, state, logText)) for a in feed if created.isdisjoint(a.names)]
    return len(feed) - len(never), never


def gf_droppedTicks(logText):
    return sum(int(n) for n in DROPPED_RE.findall(logText))


def gf_readLog(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def lf_writeJson(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f)
    os.replace(tmp, path)


def lf_cmdWatch(args):
    watch = WorldWatch()
    while not (args.stop_file and os.path.exists(args.stop_file)):
        try:
            watch.add(gf_dump(args.control_port, trails=False))
        except (StandInGone, ValueError):
            break
        lf_writeJson(args.out, watch.state())
        if args.dump and watch.lastWorld is not None:
            lf_writeJson(args.dump, watch.lastWorld)
        time.sleep(args.interval)
    lf_writeJson(args.out, watch.state())
    return 0


def lf_cmdIdle(args):
    end = time.monotonic() + args.timeout
    while True:
        try:
            if not gf_liveObjects(gf_dump(args.control_port, trails=False)):
                return 0
        except (StandInGone, ValueError) as e:
            print(f"observe: {e}", file=sys.stderr)
            return 1
        if time.monotonic() >= end:
            return 1
        time.sleep(min(1.0, args.timeout / 10.0))


def gf_counts(state, logText):
    return {"aircraft created": len(state["created"]), "landed": len(state["landed"]),
            "parked": len(set(gf_parkedCallsigns(logText))), "statics placed": len(state["statics"])}


def lf_cmdSummary(args):
    with open(args.watch, "r", encoding="utf-8") as f:
        state = json.load(f)
    log = gf_readLog(args.log)
    counts = gf_counts(state, log)
    for name, count in counts.items():
        print(f"{name:17}: {count}")
    steps = gf_matchSummary(log)
    print(f"{'liveries matched':17}: {sum(n for _, n in steps)}"
          + (f" (by step: {', '.join(f'{s}: {n}' for s, n in steps)})" if steps else " (no match summary)"))
    never = []
    if args.feed:
        with open(args.feed, "rb") as f:
            feed = gf_feedAircraft(f.read())
        live, never = gf_feedSummary(feed, state, log)
        print(f"{'feed aircraft':17}: {live} of {len(feed)} live")
        for aircraft, reason in never:
            print(f"  never live: {gf_quote(aircraft.shown)} ({gf_quote(aircraft.model)}, hexid {aircraft.hexid}): "
                  f"{reason}")
    if state.get("farthestLiveNm") is not None:
        print(f"{'farthest live':17}: {state['farthestLiveNm']:.1f} nm from the user "
              f"(user seen {' and '.join(state.get('userPhases', [])) or 'nowhere'})")
    print(f"{'ticks dropped':17}: {gf_droppedTicks(log)}")
    for extra in args.extra:
        print(extra)
    missing = [name for name, count in counts.items() if count == 0]
    failed = False
    if args.check and missing:
        print(f"none {', '.join(missing)}", file=sys.stderr)
        failed = True
    if args.check and never:
        print(f"{len(never)} feed aircraft never live", file=sys.stderr)
        failed = True
    return 1 if failed else 0


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="command", required=True)
    w = sub.add_parser("watch")
    w.add_argument("--control-port", type=int, required=True)
    w.add_argument("--out", required=True)
    w.add_argument("--interval", type=float, default=1.0)
    w.add_argument("--stop-file")
    w.add_argument("--dump")
    i = sub.add_parser("idle")
    i.add_argument("--control-port", type=int, required=True)
    i.add_argument("--timeout", type=float, default=30.0)
    s = sub.add_parser("summary")
    s.add_argument("--watch", required=True)
    s.add_argument("--log", required=True)
    s.add_argument("--feed")
    s.add_argument("--extra", action="append", default=[])
    s.add_argument("--check", action="store_true")
    args = p.parse_args(argv)
    return {"watch": lf_cmdWatch, "idle": lf_cmdIdle, "summary": lf_cmdSummary}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
