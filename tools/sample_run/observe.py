#!/usr/bin/env python3
"""Watches a whole-program run from outside: the simulator stand-in's world and the program's Log.txt.

  observe.py watch --control-port P --out FILE [--interval S] [--stop-file F] [--dump FILE]
      polls the stand-in's world until the stop file appears or the stand-in has gone, keeping what
      happened to every AI object in FILE (JSON) and the last world in --dump
  observe.py idle --control-port P [--timeout S]
      exits 0 once the stand-in's world holds no live aircraft (statics end their callsign with '*'),
      1 when the time-out passed first
  observe.py summary --watch FILE --log Log.txt [--extra TEXT]... [--check]
      prints the run's summary; with --check exits 1 when no aircraft was created, landed, parked or
      placed as a static
"""

import argparse
import json
import os
import re
import socket
import sys
import time

REPLY_TIMEOUT_S = 10.0
# The engine's lines for a live aircraft at its stand: "{stand:8}: {callsign:8} arrived at stand" after a taxi,
# "{stand:8}: {callsign:8} parks" when it appears there.
PARKED_RE = re.compile(r"^\S+\s*: (\S+)\s* (?:arrived at stand|parks)$")
SUMMARY_TITLE = "live traffic livery matching summary"
STEP_RE = re.compile(r"^  (\d+): (\d+)$")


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


def gf_dump(port):
    return json.loads(gf_command(port, "dump"))


def gf_isStatic(callsign):
    return callsign.endswith("*")


def gf_liveObjects(world):
    return [o for o in world.get("aiObjects", []) if not gf_isStatic(o.get("atcId", ""))]


class WorldWatch:
    """What happened to the AI objects over the polled worlds: created live and static, seen in the air,
    landed (in the air first, then on the ground)."""

    def __init__(self):
        self.live = {}
        self.statics = {}
        self.airborne = set()
        self.landed = set()
        self.failedCreations = 0
        self.lastWorld = None

    def add(self, world):
        self.lastWorld = world
        for c in world.get("creations", []):
            if c.get("exception"):
                continue
            target = self.statics if gf_isStatic(c.get("atcId", "")) else self.live
            target.setdefault(str(c.get("objectId")), c.get("atcId", ""))
        self.failedCreations = sum(1 for c in world.get("creations", []) if c.get("exception"))
        for o in gf_liveObjects(world):
            key = str(o.get("objectId"))
            if not o.get("onGround"):
                self.airborne.add(key)
            elif key in self.airborne:
                self.landed.add(key)

    def state(self):
        return {"created": sorted(self.live.items()), "statics": sorted(self.statics.items()),
                "landed": sorted(self.landed), "failedCreations": self.failedCreations}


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
            watch.add(gf_dump(args.control_port))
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
            if not gf_liveObjects(gf_dump(args.control_port)):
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
    for extra in args.extra:
        print(extra)
    missing = [name for name, count in counts.items() if count == 0]
    if args.check and missing:
        print(f"none {', '.join(missing)}", file=sys.stderr)
        return 1
    return 0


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
    s.add_argument("--extra", action="append", default=[])
    s.add_argument("--check", action="store_true")
    args = p.parse_args(argv)
    return {"watch": lf_cmdWatch, "idle": lf_cmdIdle, "summary": lf_cmdSummary}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
