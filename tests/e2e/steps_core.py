# The common scenario steps: start and stop, feeds, simstand control, waits on Log.txt and on simstand's world.
import datetime
import glob
import json
import math
import os
import re
import signal as lf_signals
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET
import zipfile
import zlib

import e2e_support as e2e
import observe
import png_read
from scenario_driver import step

# A stopped program gets this long beyond its own close-down bound before the step gives up.
REPLAY_END_TIMEOUT_S = 30.0


def gf_metres(a, b):
    dy = (a[0] - b[0]) * 60.0
    dx = (a[1] - b[1]) * 60.0 * math.cos(math.radians(a[0]))
    return math.hypot(dx, dy) * 1852.0


def gf_objects(world, callsign=None, static=None):
    """simstand's AI objects, by ATC id and live or static."""
    out = []
    for o in world.get("aiObjects", []):
        cs = o.get("atcId", "")
        if callsign is not None and cs != callsign:
            continue
        if static is not None and observe.gf_isStatic(cs) != static:
            continue
        out.append(o)
    return out


def lf_matches(o, onGround=None, near=None):
    if onGround is not None and bool(o.get("onGround")) != onGround:
        return False
    if near is not None and gf_metres((o["latitude"], o["longitude"]), near[:2]) > near[2]:
        return False
    return True


@step("start")
def st_start(run, waitConnected=True):
    """Starts everything; waits for the RealTraffic link and (unless delayed) the simulator link."""
    run.start()
    run.notes["programStarted"] = time.monotonic()
    if not waitConnected:
        return
    run.wait(run.linkConnected, "no RealTraffic link")
    if run.simstand is not None:
        run.wait(lambda: any(c["open"] for c in run.world()["clients"]), "the program never connected to simstand")


@step("startSimstand")
def st_startSimstand(run, overrides=None, waitConnected=True):
    """simstand, simstandDelayS after the program started (or now, after a quit), on the program's port."""
    due = run.notes.get("programStarted", time.monotonic()) + float(run.scenario.get("simstandDelayS", 0))
    time.sleep(max(0.0, min(due - time.monotonic(), run.left())))
    run.startSimstand(run.simstandScenario({**run.simstandOverrides, **(overrides or {})}))
    if waitConnected:
        run.wait(lambda: any(c["open"] for c in run.world()["clients"]), "the program did not connect to simstand")


@step("replay")
def st_replay(run, feed, args=(), waitEnd=False):
    """Replays a generated feed; args are extra replay arguments; waitEnd waits until all of it was sent."""
    run.notes.setdefault("logAtReplay", {})[feed] = len(run.log())
    sentLog = run.path(f"sent-{feed}.jsonl")
    run.notes.setdefault("sentLogs", {})[feed] = sentLog
    proc = run.replay(run.feed(feed), *[str(a) for a in args], sentLog=sentLog)
    run.notes.setdefault("replays", {})[feed] = proc
    if waitEnd:
        run.wait(lambda: proc.poll() is not None, f"replay of {feed} did not end", REPLAY_END_TIMEOUT_S)
        if proc.returncode != 0:
            raise AssertionError(f"replay of {feed} ended with {proc.returncode}")


@step("waitReplayEnd")
def st_waitReplayEnd(run, feed):
    proc = run.notes["replays"][feed]
    run.wait(lambda: proc.poll() is not None, f"replay of {feed} did not end")
    if proc.returncode != 0:
        raise AssertionError(f"replay of {feed} ended with {proc.returncode}")


@step("waitLog")
def st_waitLog(run, pattern, count=1, timeoutS=None):
    """Waits until the regex matches count times in Log.txt (multi-line mode)."""
    rx = re.compile(pattern, re.M)
    run.wait(lambda: len(rx.findall(run.log())) >= count, f"Log.txt never had {count} x {pattern!r}", timeoutS)


@step("waitNoLog")
def st_waitNoLog(run, pattern, forS):
    """Log.txt stays without the regex for forS wall seconds."""
    rx = re.compile(pattern, re.M)
    end = time.monotonic() + min(float(forS), run.left())
    while time.monotonic() < end:
        m = rx.search(run.log())
        if m:
            raise AssertionError(f"Log.txt has {m.group(0)!r}; " + run.diagnosis())
        time.sleep(0.25)


@step("expectLog")
def st_expectLog(run, pattern, count=None):
    found = re.findall(pattern, run.log(), re.M)
    if not found or (count is not None and len(found) != count):
        raise AssertionError(f"Log.txt has {len(found)} x {pattern!r}, want {count or 'some'}; " + run.diagnosis())


@step("expectNoLog")
def st_expectNoLog(run, pattern):
    m = re.search(pattern, run.log(), re.M)
    if m:
        raise AssertionError(f"Log.txt has {m.group(0)!r}; " + run.diagnosis())


@step("waitWorld")
def st_waitWorld(run, callsign=None, static=None, onGround=None, near=None, count=1, atMost=None, gone=False,
                 timeoutS=None):
    """Waits until simstand holds count objects (at most atMost when given) with the callsign / live or static /
    on the ground / within near=[lat, lon, metres]; gone=True waits until none matches."""
    def holds():
        n = sum(1 for o in gf_objects(run.world(), callsign, static) if lf_matches(o, onGround, near))
        if gone:
            return n == 0
        return n >= count and (atMost is None or n <= atMost)

    what = f"simstand never held {'no' if gone else count} objects {callsign or ''} static={static} " \
           f"onGround={onGround} near={near}"
    run.wait(holds, what, timeoutS)


def lf_mark(run, name):
    return 0 if name is None else run.notes["eventMarks"][name]


@step("noteEvents")
def st_noteEvents(run, name):
    """Marks how far simstand's record of objects coming and going reached, for the steps that look after it."""
    run.notes.setdefault("eventMarks", {})[name] = len(run.objectEvents())


def lf_connectionBegan(run, connection):
    """When the rtstand link's connection of that number began (its record's time), once it did."""
    return run.wait(lambda: [r["t"] for r in run.linkLines()
                             if r.get("event") == "connected" and r["connection"] == connection],
                    f"the link's connection {connection} never began")[0]


@step("waitAdded")
def st_waitAdded(run, count=1, callsign=None, static=None, onGround=None, near=None, since=None,
                 afterConnection=None):
    """simstand's record has at least count of the program's objects added after the mark (and after the rtstand
    link's connection afterConnection began), by ATC id, live or static, and as they came: on the ground, within
    near=[lat, lon, metres]."""
    mark = lf_mark(run, since)
    began = -math.inf if afterConnection is None else lf_connectionBegan(run, afterConnection)

    def added():
        return sum(1 for e in gf_programEvents(run.objectEvents()[mark:], callsign, static)
                   if e["event"] == "added" and e["wallTimeS"] > began and lf_matches(e, onGround, near))

    run.wait(lambda: added() >= int(count), f"simstand never got {count} objects {callsign or ''} static={static} "
                                            f"onGround={onGround} near={near} after {since or 'the start'}")


# How the program logs a flight plan that the simulator did not load, or that it could not write or name.
PLAN_FAILED = r"load flight plan failed|creating a flight plan failed"


def lf_planOf(events, world, callsign):
    """The flight plan simstand has for the callsign's latest object of the program among the events, as
    {"path", "departure", "destination"}; only the path once the object was removed; None before its creation or
    without a plan."""
    mine = gf_programEvents(events, callsign)
    added = [e["objectId"] for e in mine if e["event"] == "added"]
    if not added:
        return None
    removed = [e for e in mine if e["event"] == "removed" and e["objectId"] == added[-1]]
    if removed:
        return {"path": removed[-1]["flightPlan"]} if "flightPlan" in removed[-1] else None
    return next((o.get("flightPlan") for o in world.get("aiObjects", []) if o["objectId"] == added[-1]), None)


@step("waitFlightPlans")
def st_waitFlightPlans(run, routes, since=None):
    """Each callsign's object that the program created after the mark gets its route's flight plan in simstand
    (routes: {"<callsign>": ["<departure>", "<destination>"]}): simstand read the plan file the program named.
    A plan that failed ends the wait at once."""
    mark = lf_mark(run, since)
    seen = {}

    def loaded():
        events = run.objectEvents()[mark:]
        if m := re.search(PLAN_FAILED, run.log()):
            raise AssertionError(f"Log.txt has {m.group(0)!r}; " + run.diagnosis())
        world = run.world()
        seen.update({callsign: lf_planOf(events, world, callsign) for callsign in routes})
        for callsign, (departure, destination) in routes.items():
            plan = seen[callsign]
            if not plan or [plan.get("departure", departure), plan.get("destination", destination)] != \
                    [departure, destination]:
                return False
        return True

    try:
        run.wait(loaded, f"simstand never held the flight plans of {sorted(routes)}")
    except AssertionError as e:
        raise AssertionError(f"{e}; plans seen: {seen}") from None


@step("waitLiveGone")
def st_waitLiveGone(run, since, name=None, beforeConnection=None):
    """After the mark simstand's record comes to a moment without any of the program's live objects, each one
    removed by the program itself (not lost with its link); that moment becomes the mark `name`. With
    beforeConnection the moment must come before the rtstand link's connection of that number began."""
    mark = lf_mark(run, since)
    held = {}

    def emptied():
        events = run.objectEvents()
        held.clear()
        for i, e in enumerate(events):
            if not e["owner"] or observe.gf_isStatic(e["atcId"]):
                continue
            if e["event"] == "added":
                held[e["objectId"]] = e["atcId"]
                continue
            if i >= mark and e["by"] != "client":
                raise AssertionError(f"{e['atcId']} left simstand by {e['by']}: the program did not remove it")
            held.pop(e["objectId"], None)
            if i >= mark and not held:
                return [i]
        return None

    try:
        last = run.wait(emptied, f"simstand kept some of the program's live objects all the time after {since}")[0]
    except AssertionError as e:
        raise AssertionError(f"{e}; still held: {sorted(held.values())}") from None
    if name is not None:
        run.notes.setdefault("eventMarks", {})[name] = last + 1
    if beforeConnection is None:
        return
    began = lf_connectionBegan(run, beforeConnection)
    if began < run.events[last]["wallTimeS"]:
        raise AssertionError(f"the program's live objects left simstand {run.events[last]['wallTimeS'] - began:.2f} s "
                             f"after the link's connection {beforeConnection} began; " + run.diagnosis())


@step("control")
def st_control(run, command, expect="ok"):
    reply = run.control(command)
    if expect is not None and (not isinstance(reply, str) or expect not in reply):
        raise AssertionError(f"simstand answered {command!r} with {reply!r}, want {expect!r}")


@step("sleepScaled")
def st_sleepScaled(run, simS):
    """Lets simS simulated seconds pass (simS / scale wall seconds)."""
    time.sleep(min(float(simS) / run.scale, run.left()))


@step("stop")
def st_stop(run, signal="SIGTERM", exitCode=0):
    """Sends the signal; the program must end with exitCode (null: any code, only that it ends)."""
    code = run.stopProgram(getattr(lf_signals, signal))
    if code is None:
        raise AssertionError(f"the program did not end after {signal}; " + run.diagnosis())
    if exitCode is not None and code != exitCode:
        raise AssertionError(f"exit code {code}, want {exitCode}; " + run.diagnosis())


@step("waitExit")
def st_waitExit(run, exitCode=0, timeoutS=None):
    """The program ends by itself (after a simulator quit, say) with exitCode."""
    run.wait(lambda: run.tarvelon.poll() is not None, "the program did not end", timeoutS)
    if exitCode is not None and run.tarvelon.returncode != exitCode:
        raise AssertionError(f"exit code {run.tarvelon.returncode}, want {exitCode}; " + run.diagnosis())


@step("expectLogUtf8")
def st_expectLogUtf8(run):
    with open(run.logPath, "rb") as f:
        data = f.read()
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise AssertionError(f"Log.txt is not valid UTF-8: {e}") from None



def gf_programEvents(events, callsign=None, static=None):
    """simstand's record of the program's objects coming and going (not the simulator's own), by ATC id and live
    or static."""
    return [e for e in events if e["owner"] and (callsign is None or e["atcId"] == callsign)
            and (static is None or observe.gf_isStatic(e["atcId"]) == static)]


def lf_firstSent(run, feed, callsign):
    """The replay's record of the first datagram of the callsign it sent, or None."""
    try:
        with open(run.notes["sentLogs"][feed], "r", encoding="utf-8") as f:
            # The replay writes whole lines; a line without its end is still being written.
            for row in (json.loads(line) for line in f if line.endswith("\n")):
                if row["callsign"] == callsign:
                    return row
    except OSError:
        pass
    return None


def lf_positionLines(run, afterWallS, untilWallS):
    return [r for r in run.linkLines()
            if r.get("line", "").startswith("Qs121=") and afterWallS < r["t"] <= untilWallS]


@step("waitCreated")
def st_waitCreated(run, callsign, feed, afterS, toleranceS):
    """The aircraft is created about afterS seconds of the engine's clock after the replay sent its first datagram.
    The engine's seconds are its position lines to RealTraffic, one every 100 ticks, that the link recorded
    between the replay's record of that datagram and simstand's of the creation: on a busy machine the main loop
    drops ticks, and the engine falls behind the scaled clock by them."""
    made = run.wait(lambda: [e for e in gf_programEvents(run.objectEvents(), callsign) if e["event"] == "added"],
                    f"{callsign} was never created")[0]
    sent = run.wait(lambda: lf_firstSent(run, feed, callsign), f"the replay never sent {callsign}")
    # The link records a line when it reads it: the count is complete once it read one after the creation.
    run.wait(lambda: lf_positionLines(run, made["wallTimeS"], math.inf), "no position line after the creation")
    engineS = len(lf_positionLines(run, sent["t"], made["wallTimeS"]))
    if abs(engineS - float(afterS)) > float(toleranceS):
        scaledS = (made["wallTimeS"] - sent["t"]) * run.scale
        raise AssertionError(f"{callsign} created {engineS} engine seconds ({scaledS:.1f} s of the scaled clock) after "
                             f"its first datagram, want {afterS} +- {toleranceS}; " + run.diagnosis())


def lf_touchdownAt(o):
    """Simulated time of the first write that set the AI controls (spoilers, reversers, brakes) to 100 at
    once, as the touchdown does; None before it. simstand keeps each definition's changes, so a touchdown
    that the rollout already undid is still seen."""
    for w in o.get("dataWrites", {}).values():
        for at, values in w.get("changes", []):
            if len(values) == 3 and all(v == 100.0 for v in values):
                return at
    return None


# The touchdown's control write and simstand's ground contact fall in the same program tick, in either order.
TOUCHDOWN_SLACK_S = 2.0


@step("waitTouchdown")
def st_waitTouchdown(run, callsign):
    """Waits for the touchdown; it must come after simstand's trail shows the aircraft airborne and then on the
    ground, never before simstand reported ground contact."""
    seen = {}

    def landed():
        for o in gf_objects(run.world(), callsign):
            trail = o.get("trail", [])
            airborne = [p for p in trail if not p[4]]
            ground = [p for p in trail if p[4] and airborne and p[5] > airborne[0][5]]
            at = lf_touchdownAt(o)
            if at is not None and (not ground or ground[0][5] > at + TOUCHDOWN_SLACK_S):
                raise AssertionError(f"{callsign} touched down while simstand had it in the air; " + run.diagnosis())
            if airborne:
                seen["airborne"] = True
            if ground and at is not None:
                return True
        return False

    run.wait(landed, f"{callsign} never touched down")
    if not seen:
        raise AssertionError(f"{callsign} was never in the air in simstand")


def gf_learnedFiles(run, icao):
    return sorted(glob.glob(os.path.join(run.programDir, "airports", "learned", "**", icao + ".xml"), recursive=True))


def gf_slotOf(epochS):
    """(weekday 1..7 from Monday, half-hour slot 0..47) of a UTC time."""
    when = datetime.datetime.fromtimestamp(epochS, datetime.timezone.utc)
    return when.isoweekday(), when.hour * 2 + when.minute // 30


@step("expectLearnedOption")
def st_expectLearnedOption(run, icao, stand, reg, callsign):
    """The airport's one learned file holds the stand's option for reg: the weekday and the two half hours around
    the scenario's halfHourAtS, the callsign, and cpl true (its stay is complete)."""
    files = gf_learnedFiles(run, icao)
    if len(files) != 1:
        raise AssertionError(f"want one learned file of {icao}, found {files}")
    root = ET.parse(files[0]).getroot()
    opts = [o.attrib for p in root.iter("parkpos") if p.get("id") == stand for o in p.iter("opt")
            if o.get("reg") == reg]
    day, slot = gf_slotOf(run.notes["halfHourEpoch"])
    want = {"reg": reg, "day": str(day), "hh": f"{slot - 1}:{slot}", "cs": callsign, "cpl": "true"}
    if want not in opts:
        raise AssertionError(f"{files[0]} stand {stand}: options for {reg} are {opts}, want {want}")


def lf_lastFeedState(path, callsign):
    """(lat, lon, track degrees, ground speed kt) of the callsign's last position in the feed."""
    import feedgen
    last = [e for e in feedgen.gf_readFeed(path) if e.datagram.split(b",")[feedgen.F_CALLSIGN] == callsign.encode()][-1]
    f = last.datagram.split(b",")
    return float(f[feedgen.F_LAT]), float(f[feedgen.F_LON]), float(f[feedgen.F_TRACK]), float(f[feedgen.F_GS])


@step("waitExtendedAndRemoved")
def st_waitExtendedAndRemoved(run, callsign, feed, extendSimS, toleranceRatio=0.35):
    """After the feed's last position the aircraft goes on along its track for about extendSimS simulated
    seconds; then the program removes it from simstand (whose record has where it was last) and deletes its
    flight plan file."""
    def removed():
        held, last = set(), None
        for e in gf_programEvents(run.objectEvents(), callsign):
            if e["event"] == "added":
                held.add(e["objectId"])
            else:
                held.discard(e["objectId"])
                last = e
        return last if last is not None and not held else None

    gone = run.wait(removed, f"{callsign} was never removed from simstand")
    if gone["by"] != "client":
        raise AssertionError(f"{callsign} left simstand by {gone['by']}, the program did not remove it")
    lat, lon, trackDeg, gsKt = lf_lastFeedState(run.feed(feed), callsign)
    distNm = gf_metres((lat, lon), (gone["latitude"], gone["longitude"])) / 1852.0
    courseDeg = math.degrees(math.atan2((gone["longitude"] - lon) * math.cos(math.radians(lat)),
                                        gone["latitude"] - lat)) % 360.0
    alongNm = distNm * math.cos(math.radians(courseDeg - trackDeg))
    crossNm = abs(distNm * math.sin(math.radians(courseDeg - trackDeg)))
    wantNm = gsKt * float(extendSimS) / 3600.0
    if abs(alongNm - wantNm) > toleranceRatio * wantNm or crossNm > 0.1 * wantNm:
        raise AssertionError(f"{callsign} ended {alongNm:.2f} nm along and {crossNm:.2f} nm across its track from "
                             f"the feed's last position, want about {wantNm:.2f} nm along; " + run.diagnosis())
    if "flightPlan" not in gone:
        raise AssertionError(f"{callsign} had no flight plan in simstand when it was removed")
    run.wait(lambda: not os.path.exists(gone["flightPlan"]), f"{gone['flightPlan']} is still there", 5.0)


@step("writeFile")
def st_writeFile(run, path, text):
    """A file in the run folder before the start (path relative to the program's folder)."""
    target = os.path.join(run.programDir, path)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "w", encoding="utf-8") as f:
        f.write(text)


@step("writeLearnedRadii")
def st_writeLearnedRadii(run, path, airportName, ids, radiusM, version="11.14.0"):
    """A learned file (path relative to the program's folder) that corrects the radius of the stands."""
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<root>", "  <meta>",
             '    <info name="author" value="Tarvelon" />',
             f'    <info name="version" value="{version}" />', '    <info name="date" value="Jun 14, 2024" />',
             '    <info name="copyright" value="Tarvelon" />', '    <info name="sim" value="1" />', "  </meta>",
             "  <parameters>", f'    <parameter name="airport_name" value="{airportName}" />', "  </parameters>",
             "  <parkpositions>"]
    lines += [f'    <parkpos id="{i}" radius_change="true" radius="{radiusM:g}" />' for i in ids]
    lines += ["  </parkpositions>", "</root>", ""]
    st_writeFile(run, path, "\n".join(lines))


def gf_stands(path):
    """{id: (lat, lon, heading degrees, radius nm)} of an airport file."""
    out = {}
    for p in ET.parse(path).getroot().iter("parkpos"):
        out[p.get("id")] = (float(p.get("latitude")), float(p.get("longitude")), float(p.get("heading")),
                            float(p.get("radius")) / 1852.0)
    return out


def lf_adjacent(a, b):
    # Stands whose circles overlap, as the airport catalogue links them.
    return a[3] + b[3] > 1.1 * gf_metres(a[:2], b[:2]) / 1852.0


def lf_headingDiff(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


def lf_staticStands(run, stands):
    """{static callsign: stand id} for the statics in simstand; an object on no stand fails."""
    placed = {}
    for o in gf_objects(run.world(), static=True):
        at = [k for k, s in stands.items() if gf_metres((o["latitude"], o["longitude"]), s[:2]) <= 2.0]
        if len(at) != 1:
            raise AssertionError(f"static {o['atcId']} at {o['latitude']},{o['longitude']} stands on {at}")
        s = stands[at[0]]
        if not o["onGround"] or lf_headingDiff(o["headingDeg"], s[2]) > 1.0:
            raise AssertionError(f"static {o['atcId']} on {at[0]}: onGround {o['onGround']}, heading "
                                 f"{o['headingDeg']:.1f}, want on the ground at {s[2]:.1f}")
        placed[o["atcId"]] = at[0]
    return placed


@step("expectStatics")
def st_expectStatics(run, airportFile, percent, standCount, kept):
    """round(percent x standCount / 100) statics appear on stands of the airport file, at the stands' positions
    and headings, on the ground; none on the kept stands (reserved, the user's) nor on a stand adjacent to
    another static's stand (radii as the learned file corrects them)."""
    stands = gf_stands(os.path.join(e2e.REPO, airportFile))
    for icao in gf_learnedFiles(run, os.path.splitext(os.path.basename(airportFile))[0]):
        for p in ET.parse(icao).getroot().iter("parkpos"):
            if p.get("radius_change") == "true" and p.get("id") in stands:
                stands[p.get("id")] = (*stands[p.get("id")][:3], float(p.get("radius")) / 1852.0)
    want = int(math.floor(percent * standCount / 100.0 + 0.5))
    placed = {}

    def filled():
        placed.clear()
        placed.update(lf_staticStands(run, stands))
        return len(placed) >= want

    run.wait(filled, f"fewer than {want} statics appeared")
    time.sleep(min(1.0, run.left()))
    placed = lf_staticStands(run, stands)
    if len(placed) != want:
        raise AssertionError(f"{len(placed)} statics, want {want}: {placed}")
    on = set(placed.values())
    if on & set(kept):
        raise AssertionError(f"statics on kept stands {sorted(on & set(kept))}")
    close = sorted((a, b) for a in on for b in on if a < b and lf_adjacent(stands[a], stands[b]))
    if close:
        raise AssertionError(f"statics on adjacent stands: {close}")
    run.notes["statics"] = placed


@step("arriveAtStatic")
def st_arriveAtStatic(run, standPrefix, args):
    """A taxi feed (rtstand gen taxi with args, to which --stand and --stand-heading are added) onto the stand of
    one placed static whose stand id starts with standPrefix; the static makes way and leaves simstand."""
    stands = gf_stands(os.path.join(e2e.REPO, "data", "sample", "server", "MSFS", "archive", "stock", "EDDF.xml"))
    choices = sorted((s, cs) for cs, s in run.notes["statics"].items() if s.startswith(standPrefix))
    if not choices:
        raise AssertionError(f"no static on a {standPrefix} stand: {run.notes['statics']}")
    stand, static = choices[0]
    lat, lon, heading, _ = stands[stand]
    feed = run.path("feeds", "to_static.txt")
    run.lf_gen([*args, "--stand", f"{lat:.6f},{lon:.6f}", "--stand-heading", f"{heading:g}"], feed)
    run.feeds["to_static"] = feed
    st_replay(run, "to_static")
    pattern = rf"^{re.escape(stand)}\s*: {re.escape(static)}.* makes way for"
    run.wait(lambda: re.search(pattern, run.log(), re.M), f"{static} on {stand} never made way")
    run.wait(lambda: not gf_objects(run.world(), static), f"{static} is still in simstand")


@step("expectFile")
def st_expectFile(run, path, pattern):
    """A file of the program's folder matches the regex (multi-line mode)."""
    target = os.path.join(run.programDir, path)
    try:
        with open(target, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        raise AssertionError(f"{target}: {e}") from None
    if not re.search(pattern, text, re.M):
        raise AssertionError(f"{path} does not match {pattern!r}: {text[:400]!r}")


def lf_expectedLiveries():
    """The rows of LiveriesScanned.xml that data/sample/Community/manifest.json promises: of each airline,
    operator and model, the liveries of the package that comes first."""
    sys.path.insert(0, os.path.join(e2e.REPO, "tools", "fixtures"))
    import community_gen
    with open(os.path.join(e2e.SAMPLE, "Community", "manifest.json"), encoding="utf-8") as f:
        liveries = json.load(f)["liveries"]
    first = {}
    for l in liveries:
        combo = (l["airline"], l["operator"], l["model"])
        first[combo] = min(first.get(combo, 99), community_gen.FOLDER_NUMBER[l["package"]])
    return sorted((l["title"], l["airline"], l["operator"], l["model"], l["cargo"], l["regcode"]) for l in liveries
                  if community_gen.FOLDER_NUMBER[l["package"]] == first[(l["airline"], l["operator"], l["model"])])


@step("expectSampleLiveries")
def st_expectSampleLiveries(run):
    """output/LiveriesScanned.xml holds exactly the manifest's liveries."""
    rows = sorted((e.get("t"), e.get("a"), e.get("o", ""), e.get("m"), e.get("c") == "true", e.get("r", ""))
                  for e in ET.parse(os.path.join(run.programDir, "output", "LiveriesScanned.xml")).getroot().iter("l"))
    want = lf_expectedLiveries()
    if rows != want:
        extra, missing = sorted(set(rows) - set(want)), sorted(set(want) - set(rows))
        raise AssertionError(f"LiveriesScanned.xml: {len(rows)} rows, want {len(want)}; not expected {extra[:5]}, "
                             f"missing {missing[:5]}")


@step("expectAirportScan")
def st_expectAirportScan(run, links, generated):
    """The add-on airport scan's results: my_thirdparty holds a link file for each of links ({icao: archive
    path}) and an airport file with exactly the stand ids of generated ({icao: [ids]}); tblo.zip and
    scan_made.txt name them all."""
    thirdparty = os.path.join(run.programDir, "airports", "my_thirdparty")
    files = sorted([f"{icao}.txt" for icao in links] + [f"{icao}.xml" for icao in generated])
    got = sorted(os.listdir(thirdparty))
    if got != files:
        raise AssertionError(f"my_thirdparty holds {got}, want {files}")
    for icao, target in links.items():
        with open(os.path.join(thirdparty, icao + ".txt"), encoding="utf-8") as f:
            link = f.read().strip()
        if link != target:
            raise AssertionError(f"{icao}.txt links to {link!r}, want {target!r}")
    for icao, ids in generated.items():
        stands = [p.get("id") for p in ET.parse(os.path.join(thirdparty, icao + ".xml")).getroot().iter("parkpos")]
        if sorted(stands) != sorted(ids):
            raise AssertionError(f"{icao}.xml has stands {stands}, want {ids}")
    with zipfile.ZipFile(os.path.join(run.programDir, "tblo", "tblo.zip")) as z:
        names = sorted(z.namelist())
    want = sorted(f"{icao}.xml" for icao in [*links, *generated])
    if names != want:
        raise AssertionError(f"tblo.zip holds {names}, want {want}")
    with open(os.path.join(run.programDir, "airports", "scan_made.txt"), encoding="utf-8") as f:
        made = sorted(line.split(";")[1] for line in f if line.strip())
    if made != files:
        raise AssertionError(f"scan_made.txt lists {made}, want {files}")


def gf_pngPixel(path, x, y):
    """(r, g, b) of one pixel of an 8-bit RGB or RGBA PNG, as the program's window snapshot writes it."""
    return png_read.gf_pngRows(path, y + 1)[2][y][x]


# The RealTraffic box of the status band: lime while traffic is received, yellow when the reader is silent.
RT_BOX_PIXEL = (440, 45)
INDICATOR_COLOURS = {"receiving": (50, 205, 50), "silent": (255, 255, 0)}


@step("waitTrafficIndicator")
def st_waitTrafficIndicator(run, state, timeoutS=None):
    """The painted window (TARVELON_WINDOW_PNG) shows the traffic reader's state in the RealTraffic box."""
    want = INDICATOR_COLOURS[state]
    seen = []

    def shows():
        try:
            seen[:] = [gf_pngPixel(run.env["TARVELON_WINDOW_PNG"], *RT_BOX_PIXEL)]
        except (OSError, ValueError, zlib.error, struct.error, TypeError, IndexError):
            return False
        return seen[0] == want

    run.wait(shows, f"the RealTraffic box never showed {state} {want} (last {seen})", timeoutS)


@step("expectFeedErrorLines")
def st_expectFeedErrorLines(run, feed, repeat, centre):
    """From the feed's replay on, Log.txt's error lines come only from the traffic reader's bad datagrams, each
    costs at most one line, and both kinds (a bad field, a full buffer) show up."""
    r = subprocess.run([sys.executable, e2e.RTSTAND, "classify", run.feed(feed), "--centre", centre, "--park", centre],
                       capture_output=True, timeout=60, check=True)
    kinds = [json.loads(line)["kind"] for line in r.stdout.decode().splitlines() if line.strip()]
    bound = sum(1 for k in kinds if k in ("error", "overrun", "short")) * int(repeat)
    log = run.log()[run.notes["logAtReplay"][feed]:]
    lines = [line for line in log.splitlines() if re.search(r"(?i)error|exception|overrun", line)]
    allowed = (r"^exception in processLineSub: ", r"^buffer overrun: 16384 bytes$")
    strange = [line for line in lines if not any(re.match(a, line) for a in allowed)]
    if strange:
        raise AssertionError(f"unexpected error lines: {strange[:5]}")
    if len(lines) > bound:
        raise AssertionError(f"{len(lines)} error lines for at most {bound} bad datagrams")
    for a in allowed:
        if not any(re.match(a, line) for line in lines):
            raise AssertionError(f"no line {a!r} in Log.txt")
