#!/usr/bin/env python3
"""Checks a whole-program run's motion: every position the program wrote to the simulator stand-in against the feed.

  trajectory.py --trails trails.json --feed feed.txt --sent-log sent.jsonl [--speed N]

--trails is simstand's "trails" answer of a run that recorded trails (every written position with heading, ground
contact and simulator time, removed objects included); --feed the replayed feed; --sent-log rtstand's record of
when each datagram left, which with --speed (the run's time scale) places the feed on the simulator's clock.
Each simulator object is the feed aircraft whose name the program gave it as its tail number: its callsign, or its
registration where the program takes no callsign. An object of the program that the check cannot match to the feed
fails the check, as it cannot be judged.

Per aircraft, what a pilot watching would not accept:
  speed  on the ground and through lift-off, the speed over a window of simulator time above RATIO x the feed's
         speed at the same place + FLOOR_KT (the floor covers slow taxi and the take-off run's speed steps)
  slip   on the ground, moving faster than SLIP_MIN_KT, the heading more than SLIP_LIMIT_DEG off the track on a
         straight, or tail first (CORNER_SLIP_LIMIT_DEG) where the feed or the program turns, outside the pushback
         (the first move off the stand of an aircraft whose feed pushes back)
  close  two aircraft on the ground with their wings overlapping (closer than half the sum of their spans) where the
         feed keeps them clear of each other and at least twice as far apart at every feed time near the one shown;
         or with a parked static: where the feed's aircraft keeps as clear of the static's place, or closer than
         half that (bodies overlap whatever the headings)
Prints the figures per aircraft and pair; exits 1 when a row fails that KNOWN_FAULTS does not list.
"""

import argparse
import bisect
import json
import math
import sys

from feedtext import F_CALLSIGN, F_HEXID, F_REGISTRATION, F_TYPE, gf_feedRows, gf_programName, gf_quote

EARTH_RADIUS_M = 6371008.8
M_PER_NM = 1852.0
KT_PER_MPS = 3600.0 / M_PER_NM
DELAY_S = 30.0             # the program plays the feed this much later, in its own (the simulator's) time

WINDOW_S = 2.0             # speeds and tracks over this much simulator time at least
WINDOW_WALL_S = 0.25       # ... and over this much wall time, so that one late frame of a fast run is averaged out
WINDOW_STARTS = 8          # windows begin this many times a window's length
MAX_GAP_FACTOR = 3.0       # a window that spans more than this many windows has lost positions: not judged
RATIO = 1.3
FLOOR_KT = 10.0
LIFTOFF_S = 40.0           # lift-off: airborne up to this long after the last position on the ground
LIFTOFF_FT = 1500.0        # ... and this high above it
SLIP_MIN_KT = 3.0
SLIP_LIMIT_DEG = 45.0      # on a straight
CORNER_TURN_DEG = 30.0     # a corner: the feed turns this much within CORNER_S of the place, or the program does
CORNER_S = 15.0
CORNER_SLIP_LIMIT_DEG = 90.0  # the heading trails the track round a corner at the program's turn rate
STANDSTILL_KT = 0.5
STANDSTILL_S = 10.0        # a pushback ends at the first rest this long
PUSHBACK_LATE_S = 60.0     # ... or this long after the feed's pushback ended
AFTER_PUSHBACK_S = 120.0   # the slip after a pushback is shown for this long
FEED_WINDOW_S = 60.0       # the feed's place of an aircraft is looked for this far around its nominal feed time
PLACE_PER_S_M = 1.0        # ... where a second away from that time weighs as a metre away from the place
NEAR_M = 30.0              # the feed's speed at a place: the highest of its rows this much nearer than the nearest
PAIR_STEP_S = 1.0
PAIR_WINDOW_S = 20.0       # the feed's distance of a pair: the least over this far around the nominal feed time
PAIR_REPORT_M = 150.0
DEFAULT_SPAN_M = 25.0
# Wing spans of the feed's types, in metres.
SPANS_M = {"A20N": 35.8, "A319": 35.8, "A320": 35.8, "A321": 35.8, "A21N": 35.8, "B738": 35.8, "B38M": 35.9,
           "E190": 28.7, "E195": 28.7, "CRJ9": 24.9, "AT76": 27.1, "DH8D": 28.4, "B789": 60.1, "B788": 60.1,
           "B77W": 64.8, "A359": 64.8, "A35K": 64.8, "A333": 60.3, "A388": 79.8, "B744": 64.4}

# Faults known on main and being mended elsewhere: their rows are printed as known and do not fail the check.
# (callsign, check) pairs; drop a pair once its mend is in.
KNOWN_FAULTS = frozenset()

# Feed datagram fields (after the replay offset), besides those that name the aircraft.
F_LAT, F_LON, F_TRACK, F_GS, F_HEADING = 2, 3, 7, 8, 25


def lf_norm180(deg):
    return (deg + 180.0) % 360.0 - 180.0


class LocalFrame:
    """Metres east and north of a reference point; ample for one airport's surroundings."""

    def __init__(self, lat, lon):
        self.lat0, self.lon0 = lat, lon
        self.k = math.radians(1.0) * EARTH_RADIUS_M
        self.cos0 = math.cos(math.radians(lat))

    def xy(self, lat, lon):
        return ((lon - self.lon0) * self.k * self.cos0, (lat - self.lat0) * self.k)

    def latlon(self, x, y):
        return (self.lat0 + y / self.k, self.lon0 + x / (self.k * self.cos0))


def lf_dist(a, b):
    return math.hypot(b[0] - a[0], b[1] - a[1])


def lf_courseDeg(a, b):
    return math.degrees(math.atan2(b[0] - a[0], b[1] - a[1])) % 360.0


class FeedPoint:
    __slots__ = ("t", "x", "y", "gsKt", "trackDeg", "headingDeg")

    def __init__(self, t, x, y, gsKt, trackDeg, headingDeg):
        self.t, self.x, self.y = t, x, y
        self.gsKt, self.trackDeg, self.headingDeg = gsKt, trackDeg, headingDeg

    @property
    def reversing(self):
        return self.headingDeg is not None and self.gsKt > STANDSTILL_KT and \
            abs(lf_norm180(self.headingDeg - self.trackDeg)) > 90.0


class FeedAircraft:
    def __init__(self, hexid, model):
        self.hexid, self.model = hexid, model  # bytes, as the feed has them
        self.points = []
        self.times = []

    def finish(self):
        self.points.sort(key=lambda p: p.t)
        self.times = [p.t for p in self.points]

    @property
    def spanM(self):
        return SPANS_M.get(self.model.decode("utf-8", "replace"), DEFAULT_SPAN_M)

    def pushback(self):
        """(first, last) feed time of the reversing rows before the first forward move, or None."""
        rev = []
        for p in self.points:
            if p.reversing:
                rev.append(p.t)
            elif rev and p.gsKt > STANDSTILL_KT and p.t > rev[-1] + 30.0:
                break
        return (rev[0], rev[-1]) if rev else None

    def turnNear(self, k):
        """How far the feed turns within CORNER_S of row k, in degrees: its heading where it has one (a turn at
        rest counts), else its track while moving."""
        near = [p for p in self.points[max(0, k - 20):k + 21] if abs(p.t - self.points[k].t) <= CORNER_S]
        dirs = [p.headingDeg if p.headingDeg is not None else p.trackDeg for p in near
                if p.headingDeg is not None or p.gsKt > SLIP_MIN_KT]
        return lf_spreadDeg(dirs)

    def position(self, t):
        """Where the feed has it at feed time t, held at the ends of its track."""
        ts = self.times
        i = bisect.bisect_left(ts, t)
        if i <= 0:
            return (self.points[0].x, self.points[0].y)
        if i >= len(ts):
            return (self.points[-1].x, self.points[-1].y)
        a, b = self.points[i - 1], self.points[i]
        u = (t - a.t) / (b.t - a.t) if b.t > a.t else 0.0
        return (a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u)

    def nearestIndex(self, xy, t):
        """The row nearest to the place within FEED_WINDOW_S of feed time t; of rows at one place (a rest, a path
        that comes back) the one nearest in time."""
        lo = bisect.bisect_left(self.times, t - FEED_WINDOW_S)
        hi = bisect.bisect_right(self.times, t + FEED_WINDOW_S)
        if lo >= hi:
            lo = min(lo, len(self.times) - 1)
            hi = lo + 1
        return min(range(lo, hi), key=lambda k: math.hypot(self.points[k].x - xy[0], self.points[k].y - xy[1])
                   + PLACE_PER_S_M * abs(self.points[k].t - t))

    def speedNear(self, xy, t):
        """The feed's speed at a place about feed time t: the highest of the rows there (the nearest, its
        neighbours, and any within NEAR_M more), as the program may be between rows or skip a stop."""
        k = self.nearestIndex(xy, t)
        reach = math.hypot(self.points[k].x - xy[0], self.points[k].y - xy[1]) + NEAR_M
        lo = bisect.bisect_left(self.times, t - FEED_WINDOW_S)
        hi = bisect.bisect_right(self.times, t + FEED_WINDOW_S)
        near = [p.gsKt for p in self.points[lo:hi] if math.hypot(p.x - xy[0], p.y - xy[1]) <= reach]
        return k, max(near + [p.gsKt for p in self.points[max(0, k - 1):k + 2]])


def gf_readFeed(data, frame=None):
    """The feed's aircraft (of its bytes) by each name the program may give them (gf_programName of any of their
    datagrams; first come first kept) and the local frame of its first position."""
    byHexid = {}
    names = []  # (name, hexid)
    for t, f in gf_feedRows(data):
        if len(f) < F_HEADING + 1 or f[0] != b"TFC":
            continue
        try:
            lat, lon = float(f[F_LAT]), float(f[F_LON])
            gs, track = float(f[F_GS]), float(f[F_TRACK])
        except ValueError:
            continue
        heading = None
        try:
            heading = float(f[F_HEADING])
        except ValueError:
            pass
        if frame is None:
            frame = LocalFrame(lat, lon)
        a = byHexid.setdefault(f[F_HEXID], FeedAircraft(f[F_HEXID], f[F_TYPE]))
        x, y = frame.xy(lat, lon)
        a.points.append(FeedPoint(t, x, y, gs, track, heading))
        name = gf_programName(f[F_CALLSIGN], f[F_REGISTRATION])
        if name is not None:
            names.append((name, f[F_HEXID]))
    for a in byHexid.values():
        a.finish()
    byName = {}
    for name, hexid in names:
        byName.setdefault(name, byHexid[hexid])
    return byName, frame


class SimPoint:
    __slots__ = ("t", "x", "y", "altFt", "headingDeg", "onGround")

    def __init__(self, t, x, y, altFt, headingDeg, onGround):
        self.t, self.x, self.y, self.altFt, self.headingDeg, self.onGround = t, x, y, altFt, headingDeg, onGround


class SimObject:
    def __init__(self, objectId, atcId, points):
        self.objectId, self.atcId = objectId, atcId
        self.points = points
        self.times = [p.t for p in points]

    def position(self, t, maxGapS):
        """(x, y, onGround) at simulator time t between two written positions at most maxGapS apart, or None."""
        i = bisect.bisect_left(self.times, t)
        if i < len(self.times) and self.times[i] == t:
            p = self.points[i]
            return (p.x, p.y, p.onGround)
        if i <= 0 or i >= len(self.times):
            return None
        a, b = self.points[i - 1], self.points[i]
        if b.t - a.t > maxGapS:
            return None
        u = (t - a.t) / (b.t - a.t)
        return (a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.onGround and b.onGround)


def gf_simObjects(trails, frame):
    """Live objects (statics end their ATC ID in '*') with their recorded points, oldest first; a point written
    in the same simulator instant as the one before replaces it."""
    out = []
    for o in trails.get("objects", []):
        atcId = o.get("atcId", "")
        if not atcId or atcId.endswith("*"):
            continue
        points = []
        for p in o.get("trail", []):
            if len(p) < 6:
                raise ValueError(f"{atcId}: the trail was not recorded (points without heading, ground and time)")
            x, y = frame.xy(p[0], p[1])
            sp = SimPoint(float(p[5]), x, y, float(p[2]), float(p[3]), bool(p[4]))
            if points and sp.t <= points[-1].t:
                points[-1] = sp
            else:
                points.append(sp)
        if points:
            out.append(SimObject(o.get("objectId"), atcId, points))
    return out


class StaticObject:
    """A parked static: where it was made, from then until its removal."""

    def __init__(self, atcId, x, y, fromT, untilT, spanM):
        self.atcId, self.x, self.y, self.fromT, self.untilT, self.spanM = atcId, x, y, fromT, untilT, spanM


def lf_spanOfTitle(title):
    """The span of the first word of a livery title that names a known type."""
    for word in title.replace("_", " ").split():
        if word.upper() in SPANS_M:
            return SPANS_M[word.upper()]
    return DEFAULT_SPAN_M


def gf_staticObjects(trails, frame):
    """The statics (their ATC ID ends in '*') with where and when they were made; the last written position
    counts if one was written."""
    out = []
    for o in trails.get("objects", []):
        atcId = o.get("atcId", "")
        created = o.get("created")
        if not atcId.endswith("*") or not created or len(created) < 6:
            continue
        last = o.get("trail") or [created]
        x, y = frame.xy(last[-1][0], last[-1][1])
        removed = o.get("removedSimTimeS")
        out.append(StaticObject(atcId, x, y, float(created[5]), math.inf if removed is None else float(removed),
                                lf_spanOfTitle(o.get("title", ""))))
    return out


class Clock:
    """Simulator time to the feed time the program is meant to show then."""

    def __init__(self, simAtFeedZero):
        self.simAtFeedZero = simAtFeedZero

    def feedTime(self, simT):
        return simT - self.simAtFeedZero - DELAY_S

    def simTime(self, feedT):
        return feedT + self.simAtFeedZero + DELAY_S


def gf_clockFromSentLog(sentLines, trails, speed):
    """The replay never sends early: its schedule began at the earliest (sent - offset / speed); the trails'
    own (simulator, wall) pair places that on the simulator's clock, which runs speed times the wall clock."""
    starts = []
    for line in sentLines:
        line = line.strip()
        if not line:
            continue
        e = json.loads(line)
        if "t" in e and "offset" in e:
            starts.append(float(e["t"]) - float(e["offset"]) / speed)
    if not starts or "wallTimeS" not in trails:
        return None
    return Clock(float(trails["simTimeS"]) - (float(trails["wallTimeS"]) - min(starts)) * speed)


class Row:
    """One judged window or pair moment."""

    def __init__(self, callsign, check, value, limit, text):
        self.callsign, self.check, self.value, self.limit, self.text = callsign, check, value, limit, text

    @property
    def failed(self):
        return self.value > self.limit


class AircraftReport:
    def __init__(self, obj, feed):
        self.obj, self.feed = obj, feed
        self.worstSpeed = None     # Row with the highest sim / allowed
        self.liftoffMaxKt = None   # (sim kt, feed kt)
        self.worstSlip = None      # Row outside pushback and corners
        self.worstCornerSlip = None
        self.pushbackSlipDeg = None
        self.afterPushbackSlipDeg = None
        self.failures = []
        self.lagS = None


def lf_window(points, i, windowS):
    """Index j of the first point at least windowS after point i, or None when the positions ran out or have a
    hole in between."""
    t0 = points[i].t
    j = i + 1
    while j < len(points) and points[j].t < t0 + windowS:
        if points[j].t - points[j - 1].t > windowS * MAX_GAP_FACTOR:
            return None
        j += 1
    if j >= len(points) or points[j].t - points[j - 1].t > windowS * MAX_GAP_FACTOR:
        return None
    return j


def lf_movingTracks(tracks, windowS):
    """(moving time, track) of the (mid time, track) windows: a rest between two moves counts as one window, so
    that a corner the program took at another time than the feed (a skipped hold) or finishes after a stop, however
    long, is a corner all the same."""
    out = []
    for n, (t, track) in enumerate(tracks):
        moving = 0.0 if n == 0 else out[-1][0] + min(t - tracks[n - 1][0], windowS)
        out.append((moving, track))
    return out


def lf_turnAround(tracks, moving, t):
    """How far the program's own track turns within CORNER_S of moving time around the window at time t, in
    degrees."""
    n = min(bisect.bisect_left(tracks, (t,)), len(tracks) - 1)
    if n < 0:
        return 0.0
    m = moving[n][0]
    lo = bisect.bisect_left(moving, (m - CORNER_S,))
    hi = bisect.bisect_right(moving, (m + CORNER_S, 360.0))
    return lf_spreadDeg([tr for _, tr in moving[lo:hi]])


def lf_spreadDeg(directions):
    """How far directions spread round the first of them, in degrees (0 for none)."""
    if not directions:
        return 0.0
    devs = [lf_norm180(d - directions[0]) for d in directions]
    return max(devs) - min(devs)


def lf_circularMeanDeg(values):
    s = sum(math.sin(math.radians(v)) for v in values)
    c = sum(math.cos(math.radians(v)) for v in values)
    return math.degrees(math.atan2(s, c)) % 360.0


def lf_liftoffFlags(points):
    """Per point: on the ground or in its lift-off (airborne, soon after the ground and low above it)."""
    flags = []
    lastGround = None
    for p in points:
        if p.onGround:
            lastGround = p
            flags.append("ground")
        elif lastGround is not None and p.t - lastGround.t <= LIFTOFF_S and p.altFt - lastGround.altFt <= LIFTOFF_FT:
            flags.append("lift-off")
        else:
            flags.append(None)
    return flags


def lf_pushbackSpan(obj, feed, clock, speeds):
    """Simulator times (start, end) of the pushback: the first move off the stand of an aircraft that starts at
    rest on the ground and whose feed pushes back, up to its first rest of STANDSTILL_S."""
    push = feed.pushback()
    if push is None or not obj.points[0].onGround:
        return None
    moving = [(t, kt) for t, kt, _ in speeds]
    start = next((t for t, kt in moving if kt > STANDSTILL_KT), None)
    if start is None:
        return None
    latest = clock.simTime(push[1]) + PUSHBACK_LATE_S
    restSince = None
    for t, kt in moving:
        if t <= start:
            continue
        if t > latest:
            return (start, latest)
        if kt <= STANDSTILL_KT:
            restSince = t if restSince is None else restSince
            if t - restSince >= STANDSTILL_S:
                return (start, restSince)
        else:
            restSince = None
    return (start, latest)


def gf_checkAircraft(obj, feed, clock, frame, windowS):
    rep = AircraftReport(obj, feed)
    pts = obj.points
    flags = lf_liftoffFlags(pts)
    speeds = []  # (mid time, kt, (i, j))
    nextStartS = -math.inf
    for i in range(len(pts)):
        # Windows overlapping by most of their length see every burst as long as one; more add only work.
        if pts[i].t < nextStartS:
            continue
        nextStartS = pts[i].t + windowS / WINDOW_STARTS
        j = lf_window(pts, i, windowS)
        if j is None:
            continue
        kt = lf_dist((pts[i].x, pts[i].y), (pts[j].x, pts[j].y)) / (pts[j].t - pts[i].t) * KT_PER_MPS
        speeds.append(((pts[i].t + pts[j].t) / 2.0, kt, (i, j)))
    lags = []
    pushSpan = lf_pushbackSpan(obj, feed, clock, speeds)
    # (mid time, track) of the windows moving on the ground, for the program's own corners
    tracks = [(tMid, lf_courseDeg((pts[i].x, pts[i].y), (pts[j].x, pts[j].y))) for tMid, kt, (i, j) in speeds
              if kt > SLIP_MIN_KT and pts[i].onGround and pts[j].onGround]
    moving = lf_movingTracks(tracks, windowS)
    for tMid, kt, (i, j) in speeds:
        phase = flags[i] if flags[i] else flags[j]
        if phase is None:
            continue
        mid = ((pts[i].x + pts[j].x) / 2.0, (pts[i].y + pts[j].y) / 2.0)
        fNominal = clock.feedTime(tMid)
        k, feedKt = feed.speedNear(mid, fNominal)
        if kt > 5.0:
            lags.append(fNominal - feed.points[k].t)
        allowed = RATIO * feedKt + FLOOR_KT
        lat, lon = frame.latlon(*mid)
        where = f"{phase}, sim {tMid:.0f} s, feed {feed.points[k].t:.0f} s, {lat:.5f},{lon:.5f}"
        row = Row(obj.atcId, "speed", kt / allowed, 1.0,
                  f"{kt:.0f} kt where the feed flies {feedKt:.0f} kt (allowed {allowed:.0f}; {where})")
        if rep.worstSpeed is None or row.value > rep.worstSpeed.value:
            rep.worstSpeed = row
        if row.failed:
            rep.failures.append(row)
        if phase == "lift-off" or (flags[j] == "lift-off"):
            if rep.liftoffMaxKt is None or kt > rep.liftoffMaxKt[0]:
                rep.liftoffMaxKt = (kt, feedKt)
        if not (pts[i].onGround and pts[j].onGround) or kt <= SLIP_MIN_KT:
            continue
        track = lf_courseDeg((pts[i].x, pts[i].y), (pts[j].x, pts[j].y))
        heading = lf_circularMeanDeg([p.headingDeg for p in pts[i:j + 1]])
        slip = abs(lf_norm180(heading - track))
        if pushSpan and pushSpan[0] <= tMid <= pushSpan[1]:
            rep.pushbackSlipDeg = max(rep.pushbackSlipDeg or 0.0, slip)
            continue
        if pushSpan and tMid <= pushSpan[1] + AFTER_PUSHBACK_S:
            rep.afterPushbackSlipDeg = max(rep.afterPushbackSlipDeg or 0.0, slip)
        corner = lf_turnAround(tracks, moving, tMid) >= CORNER_TURN_DEG or feed.turnNear(k) >= CORNER_TURN_DEG
        limit = CORNER_SLIP_LIMIT_DEG if corner else SLIP_LIMIT_DEG
        srow = Row(obj.atcId, "slip", slip, limit,
                   f"{slip:.0f} deg{' (tail first)' if slip > 90.0 else ''} at {kt:.1f} kt "
                   f"{'in a corner' if corner else 'on a straight'} (limit {limit:.0f}; sim {tMid:.0f} s, "
                   f"feed {fNominal:.0f} s, {lat:.5f},{lon:.5f})")
        worst = rep.worstCornerSlip if corner else rep.worstSlip
        if worst is None or srow.value > worst.value:
            if corner:
                rep.worstCornerSlip = srow
            else:
                rep.worstSlip = srow
        if srow.failed:
            rep.failures.append(srow)
    if lags:
        lags.sort()
        rep.lagS = lags[len(lags) // 2]
    rep.failures = lf_firstOfRuns(rep.failures)
    return rep


def lf_firstOfRuns(rows):
    """One row per check: the worst; the count of the others goes into its text."""
    out = []
    for check in sorted({r.check for r in rows}):
        same = [r for r in rows if r.check == check]
        worst = max(same, key=lambda r: r.value)
        if len(same) > 1:
            worst.text += f"; {len(same)} windows over the limit"
        out.append(worst)
    return out


class PairReport:
    def __init__(self, a, b, limitM):
        self.a, self.b, self.limitM = a, b, limitM
        self.closest = None   # (sim m, sim t, feed m at nominal time, feed m least in window)
        self.failure = None


def gf_checkPairs(matched, clock):
    """Every two aircraft on the ground at once, on a grid of simulator time."""
    reports = []
    for n, (oa, fa) in enumerate(matched):
        for ob, fb in matched[n + 1:]:
            t0 = max(oa.times[0], ob.times[0])
            t1 = min(oa.times[-1], ob.times[-1])
            if t1 <= t0:
                continue
            limit = (fa.spanM + fb.spanM) / 2.0
            rep = PairReport(oa.atcId, ob.atcId, limit)
            worst = None
            steps = int((t1 - t0) / PAIR_STEP_S)
            for s in range(steps + 1):
                t = t0 + s * PAIR_STEP_S
                pa, pb = oa.position(t, 5.0), ob.position(t, 5.0)
                if pa is None or pb is None or not (pa[2] and pb[2]):
                    continue
                d = lf_dist(pa, pb)
                if rep.closest is not None and d >= rep.closest[0] and d >= limit:
                    continue
                f = clock.feedTime(t)
                feedNow = lf_dist(fa.position(f), fb.position(f))
                feedLeast = min(lf_dist(fa.position(f + u), fb.position(f + u))
                                for u in lf_frange(-PAIR_WINDOW_S, PAIR_WINDOW_S, 1.0))
                if rep.closest is None or d < rep.closest[0]:
                    rep.closest = (d, t, feedNow, feedLeast)
                if d < limit and feedLeast >= limit and 2.0 * d < feedLeast:
                    ratio = limit / max(d, 0.1)
                    if worst is None or ratio > worst.value:
                        worst = Row(f"{oa.atcId}/{ob.atcId}", "close", ratio, 1.0,
                                    f"{d:.1f} m apart at sim {t:.0f} s where the feed keeps them {feedLeast:.0f} m "
                                    f"or more (wings touch at {limit:.0f} m)")
            rep.failure = worst
            reports.append(rep)
    return reports


def gf_checkStatics(matched, statics, clock):
    """Every aircraft on the ground against every static that stands at the time, on a grid of simulator time.
    The static stands at a real stand the feed's aircraft may pass as closely."""
    reports = []
    for oa, fa in matched:
        for st in statics:
            t0 = max(oa.times[0], st.fromT)
            t1 = min(oa.times[-1], st.untilT)
            if t1 <= t0:
                continue
            limit = (fa.spanM + st.spanM) / 2.0
            rep = PairReport(oa.atcId, st.atcId, limit)
            worst = None
            for s in range(int((t1 - t0) / PAIR_STEP_S) + 1):
                t = t0 + s * PAIR_STEP_S
                pa = oa.position(t, 5.0)
                if pa is None or not pa[2]:
                    continue
                spot = (st.x, st.y)
                d = lf_dist(pa, spot)
                if rep.closest is not None and d >= rep.closest[0] and d >= limit:
                    continue
                f = clock.feedTime(t)
                feedLeast = min(lf_dist(fa.position(f + u), spot) for u in lf_frange(-PAIR_WINDOW_S, PAIR_WINDOW_S, 1.0))
                if rep.closest is None or d < rep.closest[0]:
                    rep.closest = (d, t, None, feedLeast)
                if d < limit and ((feedLeast >= limit and 2.0 * d < feedLeast) or 2.0 * d < limit):
                    ratio = limit / max(d, 0.1)
                    if worst is None or ratio > worst.value:
                        worst = Row(f"{oa.atcId}/{st.atcId}", "close", ratio, 1.0,
                                    f"{d:.1f} m from the parked static at sim {t:.0f} s where the feed keeps "
                                    f"{feedLeast:.0f} m or more from its place (wings touch at {limit:.0f} m)")
            if rep.closest is not None:
                rep.failure = worst
                reports.append(rep)
    return reports


def lf_frange(a, b, step):
    n = int(round((b - a) / step))
    return [a + i * step for i in range(n + 1)]


def gf_run(trails, feedData, clock=None, speed=1.0, out=sys.stdout):
    """Checks the trails against the feed's bytes; returns (failed rows not known, known rows, reports, pairs)."""
    feedByName, frame = gf_readFeed(feedData)
    if frame is None:
        raise ValueError("the feed holds no traffic")
    objects = gf_simObjects(trails, frame)
    if clock is None:
        raise ValueError("no clock: the run's sent log and trails do not place the feed on the simulator's clock")
    windowS = max(WINDOW_S, WINDOW_WALL_S * speed)
    matched, unmatched = [], []
    for o in objects:
        # A ghost ('_' after the name) is the feed's own aircraft where the feed has one by that name, else the
        # twin the program made it of.
        name = o.atcId.encode("utf-8", "surrogatepass")
        feed = feedByName.get(name) or feedByName.get(name.rstrip(b"_"))
        (matched if feed else unmatched).append((o, feed))
    reports = [gf_checkAircraft(o, f, clock, frame, windowS) for o, f in matched]
    pairs = gf_checkPairs(matched, clock) + gf_checkStatics(matched, gf_staticObjects(trails, frame), clock)
    rows = [r for rep in reports for r in rep.failures] + [p.failure for p in pairs if p.failure]
    rows += [Row(o.atcId, "feed", 1.0, 0.0, "not in the feed by this name: not judged") for o, _ in unmatched]
    known = [r for r in rows if (r.callsign, r.check) in KNOWN_FAULTS]
    failed = [r for r in rows if (r.callsign, r.check) not in KNOWN_FAULTS]
    lf_print(out, reports, pairs, failed, known, windowS)
    return failed, known, reports, pairs


def lf_print(out, reports, pairs, failed, known, windowS):
    w = out.write
    w(f"trajectory check: {len(reports)} aircraft, speed windows of {windowS:.1f} s, limits: speed "
      f"{RATIO} x feed + {FLOOR_KT:.0f} kt, slip above {SLIP_MIN_KT:.0f} kt {SLIP_LIMIT_DEG:.0f} deg "
      f"({CORNER_SLIP_LIMIT_DEG:.0f} in corners), "
      f"wings overlapping (half the spans' sum) where the feed keeps them clear and twice as far, or a parked "
      f"static's\n")
    for rep in sorted(reports, key=lambda r: r.obj.atcId):
        w(f"  {gf_quote(rep.obj.atcId):8} {gf_quote(rep.feed.model):5}")
        if rep.lagS is not None:
            w(f" late by {rep.lagS:+.0f} s")
        w("\n" if rep.worstSpeed else " only airborne: not judged\n")
        if rep.worstSpeed:
            w(f"    speed  worst {rep.worstSpeed.value:.2f} of the allowed: "
              f"{rep.worstSpeed.text}\n")
        if rep.liftoffMaxKt:
            w(f"    lift-off max {rep.liftoffMaxKt[0]:.0f} kt (feed {rep.liftoffMaxKt[1]:.0f} kt)\n")
        for slip in (rep.worstSlip, rep.worstCornerSlip):
            if slip:
                w(f"    slip   max {slip.text}\n")
        if rep.pushbackSlipDeg is not None:
            w(f"    slip in pushback max {rep.pushbackSlipDeg:.0f} deg")
            if rep.afterPushbackSlipDeg is not None:
                w(f", in the {AFTER_PUSHBACK_S:.0f} s after it max {rep.afterPushbackSlipDeg:.0f} deg")
            w("\n")
    close = sorted((p for p in pairs if p.closest and p.closest[0] < PAIR_REPORT_M), key=lambda p: p.closest[0])
    # Of the statics, the nearest to each aircraft.
    nearestStatic = {}
    for p in close:
        if p.closest[2] is None:
            nearestStatic.setdefault(p.a, p)
    for p in close:
        d, t, now, least = p.closest
        pair = f"{gf_quote(p.a)}/{gf_quote(p.b)}"
        if now is None:
            if nearestStatic[p.a] is p:
                w(f"  closest {pair}: {d:.1f} m at sim {t:.0f} s from the parked static; the feed "
                  f"{least:.0f} m or more from its place within {PAIR_WINDOW_S:.0f} s (wings touch at {p.limitM:.0f} m)\n")
            continue
        w(f"  closest {pair}: {d:.1f} m at sim {t:.0f} s; the feed {now:.0f} m then, least {least:.0f} m "
          f"within {PAIR_WINDOW_S:.0f} s (wings touch at {p.limitM:.0f} m)\n")
    for r in known:
        w(f"  KNOWN FAULT {gf_quote(r.callsign)} {r.check}: {r.text}\n")
    for r in failed:
        w(f"  FAILED {gf_quote(r.callsign)} {r.check}: {r.text}\n")
    w(f"trajectory check: {'failed' if failed else 'passed'} ({len(failed)} failed, {len(known)} known)\n")


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--trails", required=True)
    p.add_argument("--feed", required=True)
    p.add_argument("--sent-log", required=True)
    p.add_argument("--speed", type=float, default=1.0)
    args = p.parse_args(argv)
    try:
        with open(args.trails, encoding="utf-8") as f:
            trails = json.load(f)
        with open(args.feed, "rb") as f:
            feedData = f.read()
        with open(args.sent_log, encoding="utf-8") as f:
            clock = gf_clockFromSentLog(f.readlines(), trails, args.speed)
        failed, _, reports, _ = gf_run(trails, feedData, clock, args.speed)
    except (OSError, ValueError) as e:
        print(f"trajectory check: {e}", file=sys.stderr)
        return 1
    if not reports:
        print("trajectory check: no aircraft of the feed was seen", file=sys.stderr)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
