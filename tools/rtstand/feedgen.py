# Traffic datagram layout, feed files and the scenario feed generators of rtstand.
"""A feed file holds one datagram per line: "<offset seconds>,<field 0>,<field 1>,...".

Lines starting with '#' are comments and blank lines are skipped; a comment right before a
datagram line labels it (the labelled tables use that). Ground positions carry altitude 0,
airborne ones the altitude in feet for a QNH of 1013 hPa.
"""

import dataclasses
import json
import math
import random
import re

FIELD_COUNT = 29
F_TAG = 0
F_HEXID = 1
F_LAT = 2
F_LON = 3
F_ALT = 4
F_VS = 5
F_TRACK = 7
F_GS = 8
F_CALLSIGN = 9
F_TYPE = 10
F_REG = 11
F_ORIGIN = 12
F_DEST = 13
F_TIME = 14
F_SOURCE = 17
F_TAS = 20
F_ROLL = 23
F_HEADING = 25
F_CATEGORY = 28

TAG = "TFC"
SOURCE_ADSB = "adsb_icao"
DEFAULT_EPOCH = 1700000000.0
READER_BUFFER_BYTES = 16384
# The program's intake drops a position within 1.0 s of the aircraft's last one.
DEFAULT_INTERVAL_S = 2.0
DEFAULT_RANGE_NM = 40.0
PARK_GROUND_NM = 5.0

# One minute of arc is one nautical mile, as in the program's own geodesy.
EARTH_RADIUS_NM = 10800.0 / math.pi

GLIDE_FT_PER_NM = 318.0      # a 3 degree glide path
THRESHOLD_CROSSING_FT = 50.0
TAXI_KT = 15.0
PUSH_KT = 3.0
PUSH_RADIUS_NM = 0.02


# ---------------------------------------------------------------- geodesy

def gf_destination(lat, lon, courseDeg, distNm):
    """Point reached from (lat, lon) along a great circle."""
    d = distNm / EARTH_RADIUS_NM
    c = math.radians(courseDeg)
    p1 = math.radians(lat)
    l1 = math.radians(lon)
    p2 = math.asin(math.sin(p1) * math.cos(d) + math.cos(p1) * math.sin(d) * math.cos(c))
    l2 = l1 + math.atan2(math.sin(c) * math.sin(d) * math.cos(p1),
                         math.cos(d) - math.sin(p1) * math.sin(p2))
    lon2 = (math.degrees(l2) + 540.0) % 360.0 - 180.0
    return math.degrees(p2), lon2


def gf_distanceNm(lat1, lon1, lat2, lon2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dp = p2 - p1
    dl = math.radians(lon2 - lon1)
    a = math.sin(dp / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(dl / 2) ** 2
    return 2 * EARTH_RADIUS_NM * math.asin(min(1.0, math.sqrt(a)))


def gf_courseDeg(lat1, lon1, lat2, lon2):
    p1, p2 = math.radians(lat1), math.radians(lat2)
    dl = math.radians(lon2 - lon1)
    y = math.sin(dl) * math.cos(p2)
    x = math.cos(p1) * math.sin(p2) - math.sin(p1) * math.cos(p2) * math.cos(dl)
    return math.degrees(math.atan2(y, x)) % 360.0


def lf_norm(deg):
    return deg % 360.0


# ---------------------------------------------------------------- aircraft movement

@dataclasses.dataclass
class Identity:
    hexid: int
    callsign: str
    acType: str
    registration: str
    origin: str = "null"
    destination: str = "null"
    category: str = "A3"


@dataclasses.dataclass
class State:
    t: float
    lat: float
    lon: float
    altFt: float
    gsKt: float
    trackDeg: float
    headingDeg: float
    vsFpm: float
    onGround: bool


@dataclasses.dataclass
class Leg:
    duration: float
    lat: float
    lon: float
    courseDeg: float
    distNm: float
    v0: float
    v1: float
    alt0: float
    alt1: float
    onGround: bool
    reverse: bool        # pushed back: the nose points against the track
    holdHeading: float   # used while the leg does not move

    def stateAt(self, tau):
        if self.distNm <= 0.0:
            return State(0.0, self.lat, self.lon, self.alt0, 0.0, self.holdHeading,
                         self.holdHeading, 0.0, self.onGround)
        th = self.duration / 3600.0
        tauH = min(max(tau, 0.0), self.duration) / 3600.0
        s = self.v0 * tauH + (self.v1 - self.v0) * tauH * tauH / (2.0 * th)
        s = min(s, self.distNm)
        v = self.v0 + (self.v1 - self.v0) * (tauH / th)
        lat, lon = gf_destination(self.lat, self.lon, self.courseDeg, s)
        track = self.courseDeg if s < 1e-6 else lf_norm(gf_courseDeg(lat, lon, self.lat, self.lon) + 180.0)
        alt = self.alt0 + (self.alt1 - self.alt0) * (s / self.distNm)
        vs = (self.alt1 - self.alt0) / self.distNm * v / 60.0
        heading = lf_norm(track + 180.0) if self.reverse else track
        return State(0.0, lat, lon, alt, v, track, heading, vs, self.onGround)


class Track:
    """A path built leg by leg with uniform acceleration on each leg."""

    def __init__(self, lat, lon, altFt, headingDeg, gsKt=0.0, onGround=True):
        self.lat, self.lon = lat, lon
        self.altFt = altFt
        self.headingDeg = headingDeg
        self.gsKt = gsKt
        self.onGround = onGround
        self.legs = []

    @property
    def duration(self):
        return sum(leg.duration for leg in self.legs)

    def hold(self, seconds, headingDeg=None):
        if headingDeg is not None:
            self.headingDeg = lf_norm(headingDeg)
        self.gsKt = 0.0
        self.legs.append(Leg(seconds, self.lat, self.lon, self.headingDeg, 0.0, 0.0, 0.0,
                             self.altFt, self.altFt, self.onGround, False, self.headingDeg))
        return self

    def moveTo(self, lat, lon, endGsKt, endAltFt=None, onGround=None, reverse=False):
        dist = gf_distanceNm(self.lat, self.lon, lat, lon)
        if dist < 1e-9:
            return self
        course = gf_courseDeg(self.lat, self.lon, lat, lon)
        if self.gsKt + endGsKt <= 0.0:
            raise ValueError("a moving leg needs a speed")
        if onGround is not None:
            self.onGround = onGround
        alt1 = self.altFt if endAltFt is None else endAltFt
        duration = 2.0 * dist / (self.gsKt + endGsKt) * 3600.0
        leg = Leg(duration, self.lat, self.lon, course, dist, self.gsKt, endGsKt, self.altFt, alt1,
                  self.onGround, reverse, self.headingDeg)
        self.legs.append(leg)
        end = leg.stateAt(duration)
        self.lat, self.lon = lat, lon
        self.altFt = alt1
        self.gsKt = endGsKt
        self.headingDeg = end.headingDeg
        return self

    def moveAlong(self, courseDeg, distNm, endGsKt, endAltFt=None, onGround=None, reverse=False):
        lat, lon = gf_destination(self.lat, self.lon, courseDeg, distNm)
        return self.moveTo(lat, lon, endGsKt, endAltFt, onGround, reverse)

    def taxiVia(self, points, speedKt=TAXI_KT):
        """Taxi through the points, speeding up to taxi speed on the first leg if standing."""
        for lat, lon in points:
            if self.gsKt <= 0.0:
                dist = gf_distanceNm(self.lat, self.lon, lat, lon)
                run = min(0.02, dist / 2.0)
                course = gf_courseDeg(self.lat, self.lon, lat, lon)
                self.moveAlong(course, run, speedKt, onGround=True)
            self.moveTo(lat, lon, speedKt, onGround=True)
        return self

    def states(self, intervalS):
        """States every intervalS seconds from 0 to the end, the end included; the last gap lies above half an
        interval."""
        total = self.duration
        out = []
        n = int(math.floor(total / intervalS + 1e-9))
        times = [i * intervalS for i in range(n + 1)]
        rest = total - times[-1]
        if rest > 1e-6:
            # The end closer than half an interval to the last position takes its place: the program's intake
            # would drop a position that follows the one before it too soon.
            if rest <= intervalS / 2.0 and len(times) > 1:
                times[-1] = total
            else:
                times.append(total)
        legIndex, legStart = 0, 0.0
        for t in times:
            # A leg owns its start; only the very end belongs to the last leg.
            while legIndex < len(self.legs) - 1 and t >= legStart + self.legs[legIndex].duration - 1e-9:
                legStart += self.legs[legIndex].duration
                legIndex += 1
            st = self.legs[legIndex].stateAt(t - legStart)
            st.t = t
            out.append(st)
        return out


# ---------------------------------------------------------------- datagrams

def gf_tasFor(st):
    # Still air: true airspeed is the ground speed.
    return "-1" if st.onGround else str(int(round(st.gsKt)))


def gf_datagramFields(ident, st, timestamp):
    """The datagram of one position, as a list of FIELD_COUNT texts."""
    f = [""] * FIELD_COUNT
    f[F_TAG] = TAG
    f[F_HEXID] = str(ident.hexid)
    f[F_LAT] = f"{st.lat:.6f}"
    f[F_LON] = f"{st.lon:.6f}"
    f[F_ALT] = "0" if st.onGround else str(max(1, int(round(st.altFt))))
    f[F_VS] = "0" if st.onGround else str(int(round(st.vsFpm)))
    f[F_TRACK] = f"{lf_norm(st.trackDeg):.1f}"
    f[F_GS] = f"{st.gsKt:.1f}"
    f[F_CALLSIGN] = ident.callsign or "null"
    f[F_TYPE] = ident.acType or "null"
    f[F_REG] = ident.registration or "null"
    f[F_ORIGIN] = ident.origin or "null"
    f[F_DEST] = ident.destination or "null"
    f[F_TIME] = f"{timestamp:.2f}"
    f[F_SOURCE] = SOURCE_ADSB
    f[F_TAS] = gf_tasFor(st)
    f[F_ROLL] = "-1"
    f[F_HEADING] = f"{lf_norm(st.headingDeg):.1f}"
    f[F_CATEGORY] = ident.category
    return f


@dataclasses.dataclass
class FeedEntry:
    offset: float
    datagram: bytes
    label: str = ""
    lineNo: int = 0


def gf_entriesFor(ident, track, intervalS, startS=0.0, epoch=DEFAULT_EPOCH):
    out = []
    for st in track.states(intervalS):
        t = startS + st.t
        fields = gf_datagramFields(ident, st, epoch + t)
        out.append(FeedEntry(t, ",".join(fields).encode("ascii")))
    return out


def gf_formatFeed(entries, header=()):
    """Feed file bytes: header comments, a blank line, then the entries in time order."""
    out = [f"# {h}".encode("utf-8") for h in header]
    if out:
        out.append(b"")
    for e in sorted(entries, key=lambda e: e.offset):
        if e.label:
            out.append(f"# {e.label}".encode("utf-8"))
        out.append(f"{e.offset:.2f},".encode("ascii") + e.datagram)
    return b"\n".join(out) + b"\n"


def gf_writeFeed(path, entries, header=()):
    with open(path, "wb") as fh:
        fh.write(gf_formatFeed(entries, header))


class FeedError(Exception):
    pass


def gf_parseFeed(data):
    """Feed bytes -> FeedEntry list; a bad offset raises FeedError naming the line."""
    entries = []
    label = ""
    for lineNo, raw in enumerate(data.split(b"\n"), start=1):
        if raw.endswith(b"\r"):
            raw = raw[:-1]
        if not raw.strip():
            label = ""
            continue
        if raw.startswith(b"#"):
            label = raw[1:].strip().decode("utf-8", "replace")
            continue
        head, sep, rest = raw.partition(b",")
        try:
            offset = float(head)
        except ValueError:
            raise FeedError(f"line {lineNo}: bad time offset {head[:40]!r}") from None
        if not sep or not math.isfinite(offset) or offset < 0.0:
            raise FeedError(f"line {lineNo}: expected '<offset>,<datagram>'")
        entries.append(FeedEntry(offset, rest, label, lineNo))
        label = ""
    return entries


def gf_readFeed(path):
    with open(path, "rb") as fh:
        return gf_parseFeed(fh.read())


@dataclasses.dataclass(frozen=True)
class FeedAircraft:
    hexid: str
    callsign: str  # "" for "null", as the program reads it
    model: str
    registration: str


def gf_feedAircraft(entries):
    """The aircraft of the entries, one per hexid, in the order they first appear."""
    seen = {}
    for e in sorted(entries, key=lambda e: e.offset):
        fields = e.datagram.decode("utf-8", "replace").split(",")
        if len(fields) <= F_REG or fields[F_HEXID] in seen:
            continue
        callsign, model, registration = ("" if f == "null" else f for f in fields[F_CALLSIGN:F_REG + 1])
        seen[fields[F_HEXID]] = FeedAircraft(fields[F_HEXID], callsign, model, registration)
    return list(seen.values())


# ---------------------------------------------------------------- scenario generators

def gf_landingTrack(thrLat, thrLon, headingDeg, elevFt, startNm=10.0):
    """Straight-in approach on a 3 degree path, flare, touchdown and roll-out."""
    lat0, lon0 = gf_destination(thrLat, thrLon, headingDeg + 180.0, startNm)
    tr = Track(lat0, lon0, elevFt + THRESHOLD_CROSSING_FT + startNm * GLIDE_FT_PER_NM, headingDeg,
               gsKt=180.0, onGround=False)
    tr.moveTo(thrLat, thrLon, 140.0, elevFt + THRESHOLD_CROSSING_FT)
    tr.moveAlong(headingDeg, 0.2, 132.0, elevFt + 3.0)
    tr.altFt = 0.0
    tr.moveAlong(headingDeg, 0.8, 20.0, 0.0, onGround=True)
    return tr


def gf_exitRunway(tr, headingDeg):
    # A fast exit to the right, slowing to taxi speed.
    return tr.moveAlong(headingDeg + 45.0, 0.1, TAXI_KT, onGround=True)


def gf_parkAt(tr, standLat, standLon, standHeadingDeg, holdS):
    """Last leg straight into the stand along its heading, then stand still."""
    leadLat, leadLon = gf_destination(standLat, standLon, standHeadingDeg + 180.0, 0.05)
    tr.taxiVia([(leadLat, leadLon)])
    tr.moveTo(standLat, standLon, 0.0, onGround=True)
    tr.hold(holdS, standHeadingDeg)
    return tr


def gf_taxiTrack(startLat, startLon, startHeadingDeg, standLat, standLon, standHeadingDeg, via=(), holdS=120.0):
    tr = Track(startLat, startLon, 0.0, startHeadingDeg, gsKt=TAXI_KT, onGround=True)
    tr.taxiVia(list(via))
    return gf_parkAt(tr, standLat, standLon, standHeadingDeg, holdS)


def gf_pushback(tr, standHeadingDeg, holdS, toward=None):
    """Stand, push straight back, then swing the nose up to 90 degrees towards the next point."""
    tr.hold(holdS, standHeadingDeg)
    back = standHeadingDeg + 180.0
    tr.moveAlong(back, 0.015, PUSH_KT, onGround=True, reverse=True)
    turn = 0.0
    if toward is not None:
        want = gf_courseDeg(tr.lat, tr.lon, toward[0], toward[1])
        turn = max(-90.0, min(90.0, (want - standHeadingDeg + 180.0) % 360.0 - 180.0))
    track = back
    if abs(turn) >= 1.0:
        steps = 6
        step = turn / steps
        chord = 2.0 * PUSH_RADIUS_NM * math.sin(math.radians(abs(step)) / 2.0)
        for i in range(steps):
            tr.moveAlong(back + (i + 0.5) * step, chord, PUSH_KT, reverse=True)
        track = back + turn
    tr.moveAlong(track, 0.01, 0.0, reverse=True)
    tr.hold(30.0)   # engine start
    return tr


def gf_takeOff(tr, thrLat, thrLon, headingDeg, elevFt):
    """Taxi onto the threshold, line up, roll and climb out."""
    if gf_distanceNm(tr.lat, tr.lon, thrLat, thrLon) > 1e-6:
        tr.taxiVia([(thrLat, thrLon)])
        tr.moveAlong(headingDeg, 0.01, 0.0, onGround=True)
    tr.hold(20.0, headingDeg)
    tr.moveAlong(headingDeg, 0.9, 150.0, onGround=True)
    tr.altFt = elevFt + 20.0
    tr.moveAlong(headingDeg, 1.5, 165.0, elevFt + 600.0, onGround=False)
    tr.moveAlong(headingDeg, 8.0, 230.0, elevFt + 4000.0)
    tr.moveAlong(headingDeg, 10.0, 250.0, elevFt + 8000.0)
    return tr


def gf_departureTrack(standLat, standLon, standHeadingDeg, thrLat, thrLon, headingDeg, elevFt, via=(), holdS=60.0):
    tr = Track(standLat, standLon, 0.0, standHeadingDeg, onGround=True)
    gf_pushback(tr, standHeadingDeg, holdS, via[0] if via else (thrLat, thrLon))
    tr.taxiVia(list(via))
    return gf_takeOff(tr, thrLat, thrLon, headingDeg, elevFt)


def gf_cruiseKt(altFt):
    for limit, kt in ((10000.0, 250.0), (20000.0, 340.0), (30000.0, 420.0)):
        if altFt <= limit:
            return kt
    return 460.0


def gf_overflightTrack(lat, lon, headingDeg, altFt, lengthNm=40.0, gsKt=None):
    gs = gsKt or gf_cruiseKt(altFt)
    lat0, lon0 = gf_destination(lat, lon, headingDeg + 180.0, lengthNm / 2.0)
    tr = Track(lat0, lon0, altFt, headingDeg, gsKt=gs, onGround=False)
    return tr.moveAlong(headingDeg, lengthNm, gs)


# ---------------------------------------------------------------- busy hub

AIRLINES = ("TRV", "QAX", "NWZ", "BLX", "KFT", "MRL", "SDX", "OPV", "HKN", "ZEB")
TYPES = (("A320", "A3"), ("A321", "A3"), ("B738", "A3"), ("A20N", "A3"), ("E190", "A3"),
         ("CRJ9", "A3"), ("B77W", "A5"), ("A359", "A5"), ("B789", "A5"), ("AT76", "A2"), ("DH8D", "A2"))
REG_PREFIXES = ("D-A", "G-E", "F-H", "EI-F", "OE-L", "SE-R", "PH-B")
ROUTE_CODES = ("MUC", "LHR", "CDG", "AMS", "MAD", "FCO", "VIE", "ZRH", "CPH", "ARN", "JFK", "ORD",
               "DXB", "SIN", "HKG", "LIS", "ATH", "WAW")
LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"


def gf_identities(count, rng, hubCode="null", types=None):
    """Distinct hexids above the static-parking range, callsigns and registrations; types (names of TYPES) narrows
    the models."""
    choices = TYPES if not types else tuple(t for t in TYPES if t[0] in types)
    hexids = rng.sample(range(10001, 16777216), count)
    callsigns, regs = set(), set()
    out = []
    for i in range(count):
        while True:
            cs = f"{rng.choice(AIRLINES)}{rng.randint(10, 9899)}"
            if cs not in callsigns:
                break
        while True:
            reg = rng.choice(REG_PREFIXES) + "".join(rng.choice(LETTERS) for _ in range(3))
            if reg not in regs:
                break
        callsigns.add(cs)
        regs.add(reg)
        acType, category = rng.choice(choices)
        others = [c for c in ROUTE_CODES if c != hubCode]
        out.append(Identity(hexids[i], cs, acType, reg, rng.choice(others), rng.choice(others), category))
    return out


@dataclasses.dataclass
class HubLayout:
    lat: float
    lon: float
    elevFt: float
    headingDeg: float

    def along(self, xNm, sideNm):
        """Point xNm along the runway from the centre and sideNm to its right."""
        lat, lon = gf_destination(self.lat, self.lon, self.headingDeg, xNm) if xNm >= 0 else \
            gf_destination(self.lat, self.lon, self.headingDeg + 180.0, -xNm)
        if sideNm:
            lat, lon = gf_destination(lat, lon, self.headingDeg + 90.0, sideNm)
        return lat, lon

    @property
    def threshold(self):
        return self.along(-1.0, 0.0)

    def stand(self, index):
        return self.along(0.2 + 0.035 * index, 0.35)

    def standX(self, index):
        return 0.2 + 0.035 * index

    @property
    def standHeading(self):
        return lf_norm(self.headingDeg + 90.0)


def gf_hubArrival(hub, standIndex, startNm=8.0):
    thrLat, thrLon = hub.threshold
    tr = gf_landingTrack(thrLat, thrLon, hub.headingDeg, hub.elevFt, startNm)
    # The roll-out ends at the runway's centre; exit right onto the parallel taxiway.
    x = hub.standX(standIndex)
    tr.taxiVia([hub.along(0.1, 0.15), hub.along(x, 0.15)])
    lat, lon = hub.stand(standIndex)
    return gf_parkAt(tr, lat, lon, hub.standHeading, 120.0)


def gf_hubDeparture(hub, standIndex):
    lat, lon = hub.stand(standIndex)
    x = hub.standX(standIndex)
    thrLat, thrLon = hub.threshold
    return gf_departureTrack(lat, lon, hub.standHeading, thrLat, thrLon, hub.headingDeg, hub.elevFt,
                             via=[hub.along(x - 0.15, 0.15), hub.along(-1.0, 0.15)])


HUB_KINDS = ("arrival", "overflight", "departure", "overflight")
# Ground traffic of a steady hub taxis round octagons that stay inside PARK_GROUND_NM of the centre.
GROUND_LOOP_NM = (0.15, 0.4)
TURN_STEPS = 6


def lf_uTurn(tr, headingDeg, radiusNm, gsKt):
    """Half a circle to the right in TURN_STEPS chords; returns the new heading."""
    step = 180.0 / TURN_STEPS
    chord = 2.0 * radiusNm * math.sin(math.radians(step) / 2.0)
    for i in range(TURN_STEPS):
        tr.moveAlong(headingDeg + (i + 0.5) * step, chord, gsKt)
    return lf_norm(headingDeg + 180.0)


def gf_areaCrossings(lat, lon, radiusNm, durationS, rng):
    """Level flight across the circle and back, on one chord, until durationS has passed."""
    offset = rng.uniform(-radiusNm / 2.0, radiusNm / 2.0)
    heading = rng.uniform(0.0, 360.0)
    alt = float(rng.randrange(3000, 39001, 1000))
    gs = gf_cruiseKt(alt)
    length = 0.8 * 2.0 * math.sqrt(radiusNm ** 2 - offset ** 2)
    start = rng.uniform(0.0, length)
    cLat, cLon = gf_destination(lat, lon, heading + 90.0, offset)
    lat0, lon0 = gf_destination(cLat, cLon, heading + 180.0, length / 2.0 - start)
    tr = Track(lat0, lon0, alt, heading, gsKt=gs, onGround=False)
    tr.moveAlong(heading, length - start, gs)
    while tr.duration < durationS:
        heading = lf_uTurn(tr, heading, 1.5, gs)
        tr.moveAlong(heading, length, gs)
    return tr


def gf_groundLoops(lat, lon, durationS, rng):
    """Taxiing round an octagon somewhere within PARK_GROUND_NM of the centre until durationS has passed."""
    size = rng.uniform(*GROUND_LOOP_NM)
    where = math.sqrt(rng.random()) * (PARK_GROUND_NM - 2.0 * GROUND_LOOP_NM[1])
    cLat, cLon = gf_destination(lat, lon, rng.uniform(0.0, 360.0), where)
    first = rng.randrange(8)
    corners = [gf_destination(cLat, cLon, 45.0 * ((first + i) % 8), size) for i in range(8)]
    tr = Track(corners[0][0], corners[0][1], 0.0, 0.0, gsKt=0.0, onGround=True)
    i = 1
    while tr.duration < durationS:
        tr.taxiVia([corners[i % 8]])
        i += 1
    return tr


def gf_hubEntries(lat, lon, elevFt, headingDeg, count, radiusNm=25.0, durationS=600.0, intervalS=DEFAULT_INTERVAL_S,
                  seed=1, hubCode="null", epoch=DEFAULT_EPOCH, ground=0, types=None):
    """N aircraft around a point: arrivals to stands, departures from stands and overflights.

    With ground > 0 the hub is at a steady state instead: ground of them taxi within PARK_GROUND_NM of the
    centre and the others cross the circle back and forth, all of them for the whole duration."""
    rng = random.Random(seed)
    hub = HubLayout(lat, lon, elevFt, lf_norm(headingDeg))
    idents = gf_identities(count, rng, hubCode, types)
    entries = []
    if ground > 0:
        for i, ident in enumerate(idents):
            tr = gf_groundLoops(lat, lon, durationS, rng) if i < ground else \
                gf_areaCrossings(lat, lon, radiusNm, durationS, rng)
            phase = (i * intervalS) / count
            entries.extend(e for e in gf_entriesFor(ident, tr, intervalS, phase, epoch) if e.offset <= durationS)
        entries.sort(key=lambda e: e.offset)
        return entries
    arrivals = departures = 0
    for i, ident in enumerate(idents):
        kind = HUB_KINDS[i % len(HUB_KINDS)]
        phase = (i * intervalS) / count
        if kind == "arrival":
            ident.destination = hubCode
            tr = gf_hubArrival(hub, 2 * arrivals)
            start = 120.0 * arrivals
            arrivals += 1
        elif kind == "departure":
            ident.origin = hubCode
            tr = gf_hubDeparture(hub, 2 * departures + 1)
            start = 60.0 + 120.0 * departures
            departures += 1
        else:
            offset = rng.uniform(-radiusNm / 2.0, radiusNm / 2.0)
            heading = rng.uniform(0.0, 360.0)
            alt = float(rng.randrange(5000, 39001, 1000))
            cLat, cLon = gf_destination(lat, lon, heading + 90.0, offset)
            length = 2.0 * math.sqrt(radiusNm ** 2 - offset ** 2)
            tr = gf_overflightTrack(cLat, cLon, heading, alt, length)
            start = rng.uniform(0.0, max(0.0, durationS - tr.duration))
        entries.extend(gf_entriesFor(ident, tr, intervalS, start + phase, epoch))
    entries.sort(key=lambda e: e.offset)
    return entries


# ---------------------------------------------------------------- malformed datagrams

MALFORMED_KINDS = ("bad_number", "missing_field", "short_line", "oversize_line", "bad_route_code")
FIXED_CODE_ERROR = "error:FixedCode: invalid string (length/charset)"


def lf_baseFields(lat, lon, elevFt, hexid):
    ident = Identity(hexid, f"TRV{hexid % 10000}", "B738", f"D-A{LETTERS[hexid % 26]}{LETTERS[hexid // 26 % 26]}X",
                     "MUC", "LHR", "A3")
    st = State(0.0, lat, lon, elevFt + 3000.0, 220.0, 250.0, 250.0, -700.0, False)
    return gf_datagramFields(ident, st, DEFAULT_EPOCH)


def lf_padToLength(fields, length):
    """Pads the unread field 27 so that the datagram is exactly length bytes."""
    f = list(fields)
    f[27] = ""
    base = len(",".join(f))
    f[27] = "X" * (length - base)
    return f


def gf_malformedRows(lat, lon, elevFt):
    """(kind, name, fields or None for an empty datagram, expected outcome) rows.

    Outcomes: "queued", "dropped", "ignored" (nothing received), "overrun" (buffer full),
    "short" (fewer fields than read; dropped without reading past the end) and "error:<text>"
    where <datagram> stands for the whole datagram.
    """
    rows = []

    def row(kind, name, changes, expect, cut=None, pad=None):
        fields = lf_baseFields(lat, lon, elevFt, 20001 + len(rows))
        for index, value in changes.items():
            fields[index] = value
        if cut is not None:
            fields = fields[:cut]
        if pad is not None:
            fields = lf_padToLength(fields, pad)
        rows.append((kind, name, fields, expect))

    row("control", "valid", {}, "queued")
    # Numbers the reader cannot parse, or values it rejects.
    row("bad_number", "timestamp_letters", {F_TIME: "abc"}, "error:timestamp:abc")
    row("bad_number", "lat_letters", {F_LAT: "north"}, "error:lat:north")
    row("bad_number", "lon_letters", {F_LON: "x8.5"}, "error:lon:x8.5")
    row("bad_number", "lat_out_of_range", {F_LAT: "95.0"}, f"error:invalid lalo: 95.000000,{lon:.6f}")
    row("bad_number", "lalo_near_zero", {F_LAT: "0.00005", F_LON: "-0.00009"},
        "error:invalid lalo: 0.000050,-0.000090")
    row("bad_number", "heading_letters", {F_HEADING: "west"}, "error:trueheading:west")
    row("bad_number", "heading_above_360", {F_HEADING: "400.5"}, "error:trueheading: 400.50")
    row("bad_number", "hexid_letters", {F_HEXID: "ABCDEF"}, "error:hexid incorrectABCDEF")
    row("bad_number", "hexid_too_big", {F_HEXID: "4294967296"}, "error:hexid incorrect4294967296")
    row("bad_number", "gs_dashes", {F_GS: "--"}, "error:gs:--")
    row("bad_number", "altitude_letters", {F_ALT: "high"}, "error:altitude high incorrect, from: <datagram>")
    row("bad_number", "track_letters", {F_TRACK: "n/a"}, "error:track incorrect n/a")
    row("bad_number", "vs_letters", {F_VS: "fast"}, "error:vs:fast")
    row("bad_number", "roll_letters", {F_ROLL: "left"}, "error:roll:left")
    row("bad_number", "tas_letters", {F_TAS: "?"}, "error:TAS incorrect?")
    # Fields present but empty.
    row("missing_field", "timestamp_empty", {F_TIME: ""}, "error:timestamp:")
    row("missing_field", "lat_empty", {F_LAT: ""}, "error:lat:")
    row("missing_field", "hexid_empty", {F_HEXID: ""}, "error:hexid incorrect")
    row("missing_field", "gs_empty", {F_GS: ""}, "error:gs:")
    row("missing_field", "altitude_empty", {F_ALT: ""}, "error:altitude  incorrect, from: <datagram>")
    row("missing_field", "vs_empty", {F_VS: ""}, "error:vs:")
    row("missing_field", "type_empty", {F_TYPE: ""}, "dropped")
    row("missing_field", "callsign_and_registration_null", {F_CALLSIGN: "null", F_REG: "null"}, "dropped")
    row("missing_field", "origin_empty", {F_ORIGIN: ""}, FIXED_CODE_ERROR)
    # Lines with fewer fields than the reader reads.
    row("short_line", "tag_only", {}, "short", cut=1)
    row("short_line", "up_to_callsign", {}, "short", cut=10)
    row("short_line", "up_to_timestamp", {}, "short", cut=15)
    row("short_line", "no_category", {}, "short", cut=28)
    rows.append(("short_line", "empty", None, "ignored"))
    # Around the reader's 16384-byte buffer.
    row("oversize_line", "fits_16383", {}, "queued", pad=READER_BUFFER_BYTES - 1)
    row("oversize_line", "fills_16384", {}, "overrun", pad=READER_BUFFER_BYTES)
    row("oversize_line", "long_20000", {}, "overrun", pad=20000)
    # Origin and destination codes.
    row("bad_route_code", "origin_two_letters", {F_ORIGIN: "FR"}, FIXED_CODE_ERROR)
    row("bad_route_code", "origin_four_letters", {F_ORIGIN: "FRAX"}, FIXED_CODE_ERROR)
    row("bad_route_code", "origin_punctuation", {F_ORIGIN: "F-A"}, FIXED_CODE_ERROR)
    row("bad_route_code", "destination_blank", {F_DEST: "LH "}, FIXED_CODE_ERROR)
    row("bad_route_code", "destination_non_ascii", {F_DEST: "M\u00dcC"}, FIXED_CODE_ERROR)
    row("bad_route_code", "destination_lower_case_is_fine", {F_DEST: "lhr"}, "queued")
    return rows


def lf_rowDatagram(fields):
    return fields if isinstance(fields, bytes) else b"" if fields is None else ",".join(fields).encode("utf-8")


def gf_labelledEntries(rows, spacingS=0.5):
    """(kind, name, fields or bytes, expect) rows as labelled feed entries, spacingS apart.

    An exact repeat of the row before it goes out at the same moment, so that it stays a repeat once stamped.
    """
    entries = []
    offset, previous = -spacingS, None
    for kind, name, fields, expect in rows:
        datagram = lf_rowDatagram(fields)
        if datagram != previous or not entries:
            offset += spacingS
        previous = datagram
        entries.append(FeedEntry(offset, datagram, f"{kind} {name}: {expect}"))
    return entries


def gf_malformedEntries(lat, lon, elevFt, spacingS=0.5):
    return gf_labelledEntries(gf_malformedRows(lat, lon, elevFt), spacingS)


# ---------------------------------------------------------------- filtered datagrams

FILTERED_KINDS = ("vehicle", "hexid", "callsign", "null_field", "type", "category", "registration", "heading",
                  "roll", "source", "range", "ground", "duplicate")
NON_AIRCRAFT_TYPES = ("BALL", "EMER", "GLID", "GRND", "GND", "PARA", "SERV", "SHIP", "VENT", "TWR")
NON_AIRCRAFT_CATEGORIES = ("B1", "B2", "B4", "C1", "C2")
DROPPED_CALLSIGNS = ("ERARMTR1", "AIRPORT1", "00000000")
FILTERED_HEXID_BASE = 30000


def gf_filteredRows(lat, lon, elevFt, rangeNm=DEFAULT_RANGE_NM):
    """Datagrams the reader reads without an error: (kind, name, fields, expected outcome) rows.

    The reader's centre and the park airport are at (lat, lon), the park airport at elevFt, RANGE is rangeNm
    and AIRBORNE_ONLY is off. Outcomes: "queued", "queued:<key>=<value>;..." with values the record must carry
    (texts as they are, degrees for track, radians for heading and roll, "none" for an absent one), and
    "dropped:<filter>" (no record, no log line).
    """
    rows = []

    def row(kind, name, changes, expect, at=None, ground=False):
        hexid = FILTERED_HEXID_BASE + 1 + len(rows)
        fields = lf_baseFields(lat, lon, elevFt, hexid)
        # Callsigns of their own: a flight already live under another hexid would be refused by the intake.
        fields[F_CALLSIGN] = f"FLT{hexid - FILTERED_HEXID_BASE}"
        if at is not None:
            pLat, pLon = gf_destination(lat, lon, 90.0, at)
            fields[F_LAT], fields[F_LON] = f"{pLat:.6f}", f"{pLon:.6f}"
        if ground:
            fields[F_ALT], fields[F_VS], fields[F_GS], fields[F_TAS] = "0", "0", f"{TAXI_KT:.1f}", "-1"
        for index, value in changes.items():
            fields[index] = value
        rows.append((kind, name, fields, expect))

    row("control", "valid", {}, "queued")
    # Ground vehicles go before any field is read.
    row("vehicle", "blank_veh_in_callsign", {F_CALLSIGN: "OPS VEH"}, "dropped:vehicle")
    row("vehicle", "blank_veh_in_unread_field", {6: "FOLLOW VEH"}, "dropped:vehicle")
    row("vehicle", "veh_without_blank_is_fine", {F_CALLSIGN: "VEH123"}, "queued:callsign=VEH123")
    # Hexids up to 10000 belong to the static parked aircraft.
    row("hexid", "hexid_10000", {F_HEXID: "10000"}, "dropped:hexid")
    row("hexid", "hexid_10001", {F_HEXID: "10001"}, "queued")
    row("hexid", "hexid_4A3B_reads_4", {F_HEXID: "4A3B"}, "dropped:hexid")
    row("callsign", "at_sign_with_registration", {F_CALLSIGN: "@12AB"}, "queued:callsign=")
    row("callsign", "at_sign_without_registration", {F_CALLSIGN: "@12AB", F_REG: "null"}, "dropped:no identity")
    for callsign in DROPPED_CALLSIGNS:
        row("callsign", f"callsign_{callsign}", {F_CALLSIGN: callsign}, "dropped:callsign")
    row("null_field", "callsign_null", {F_CALLSIGN: "null"}, "queued:callsign=")
    row("null_field", "registration_null", {F_REG: "null"}, "queued:registration=")
    row("null_field", "callsign_and_registration_null", {F_CALLSIGN: "null", F_REG: "null"}, "dropped:no identity")
    row("null_field", "type_null", {F_TYPE: "null"}, "dropped:type")
    row("null_field", "route_null", {F_ORIGIN: "null", F_DEST: "null"}, "queued:origin=;destination=")
    for acType in NON_AIRCRAFT_TYPES:
        row("type", f"type_{acType}", {F_TYPE: acType}, "dropped:type")
    row("type", "type_five_characters", {F_TYPE: "B738X"}, "dropped:type")
    for category in NON_AIRCRAFT_CATEGORIES:
        row("category", f"category_{category}", {F_CATEGORY: category}, "dropped:type")
    row("category", "category_B3_passes", {F_CATEGORY: "B3"}, "queued")
    row("registration", "registration_13_characters", {F_REG: "D-ABCDEFGHIJK"}, "dropped:registration")
    row("registration", "registration_12_characters", {F_REG: "D-ABCDEFGHIJ"}, "queued:registration=D-ABCDEFGHIJ")
    row("heading", "empty_track_takes_heading", {F_TRACK: "", F_HEADING: "123.4"},
        f"queued:track=123.4;heading={math.radians(123.4):.6f}")
    row("heading", "zero_track_takes_heading", {F_TRACK: "0", F_HEADING: "123.4"}, "queued:track=123.4")
    row("heading", "heading_0_is_north", {F_TRACK: "", F_HEADING: "0"},
        f"queued:track=360;heading={2.0 * math.pi:.6f}")
    row("heading", "negative_heading_is_none", {F_HEADING: "-1"}, "queued:heading=none")
    row("roll", "real_roll", {F_ROLL: "12.5"}, f"queued:roll={-math.radians(12.5):.6f}")
    row("roll", "roll_0_is_none", {F_ROLL: "0"}, "queued:roll=none")
    row("source", "non_adsb_has_no_heading", {F_SOURCE: "mlat", F_TRACK: "", F_HEADING: "123.4"},
        "queued:track=0;heading=none")
    row("source", "non_adsb_heading_not_read", {F_SOURCE: "mlat", F_HEADING: "west"}, "queued:heading=none")
    row("range", "inside_range", {}, "queued", at=rangeNm - 0.1)
    row("range", "beyond_range", {}, "dropped:range", at=rangeNm + 0.1)
    row("ground", "ground_within_5nm", {}, "queued:roll=none", at=PARK_GROUND_NM - 0.1, ground=True)
    row("ground", "ground_beyond_5nm", {}, "dropped:ground", at=PARK_GROUND_NM + 0.1, ground=True)
    row("duplicate", "first", {}, "queued")
    kind, _, fields, _ = rows[-1]
    rows.append((kind, "exact_repeat", list(fields), "dropped:duplicate"))
    return rows


def gf_filteredEntries(lat, lon, elevFt, rangeNm=DEFAULT_RANGE_NM, spacingS=0.5):
    return gf_labelledEntries(gf_filteredRows(lat, lon, elevFt, rangeNm), spacingS)


# ---------------------------------------------------------------- QNH datagrams

QNH_KINDS = ("integer", "float", "string", "inhg", "range", "no_key", "not_json")


def gf_qnhDatagram(value):
    return json.dumps({"QNH": value}).encode("ascii")


def gf_qnhFormRows():
    """(kind, name, datagram, expected outcome) rows of the QNH datagram's forms.

    Outcomes: "qnh:<hPa>" (the QNH taken), "ignored:<log text>" with <datagram> for the whole datagram,
    "exception" (logged as "Exception {}, in {}" with the parser's text) and "ignored" (nothing received).
    Each QNH taken differs from the one taken before it, so that every row shows.
    """
    def q(value):
        return gf_qnhDatagram(value)

    return [
        ("integer", "hpa_1013", q(1013), "qnh:1013"),
        ("integer", "hpa_1005", q(1005), "qnh:1005"),
        ("float", "fraction_1013_4", q(1013.4), "qnh:1013"),
        ("float", "fraction_1008_6", q(1008.6), "qnh:1009"),
        ("string", "digits_998", q("998"), "qnh:998"),
        ("string", "digits_then_unit", q("1002hPa"), "qnh:1002"),
        ("string", "decimal_cut_at_the_point", q("1011.9"), "qnh:1011"),
        ("string", "inches_with_a_point", q("29.92"), "qnh:900"),
        ("string", "letters", q("abc"), "ignored:QNH string parse error: abc in <datagram>"),
        ("string", "empty", q(""), "ignored:QNH string parse error:  in <datagram>"),
        ("string", "leading_blank", q(" 998"), "ignored:QNH string parse error:  998 in <datagram>"),
        ("inhg", "integer_2992", q(2992), "qnh:1013"),
        ("inhg", "integer_2953", q(2953), "qnh:1000"),
        ("inhg", "float_3000", q(3000.0), "qnh:1016"),
        ("inhg", "string_2992", q("2992"), "qnh:1013"),
        ("range", "low_850", q(850), "qnh:900"),
        ("range", "top_1100", q(1100), "qnh:1100"),
        ("range", "just_above_1100_reads_as_inches", q(1101), "qnh:900"),
        ("range", "inches_above_1100_hpa", q(3400), "qnh:1100"),
        ("range", "negative", q(-5), "qnh:900"),
        ("no_key", "lower_case_key", b'{"qnh": 1013}', 'ignored:no QNH <datagram>'),
        ("no_key", "empty_object", b"{}", "ignored:no QNH <datagram>"),
        ("no_key", "null", q(None), "ignored:no QNH <datagram>"),
        ("no_key", "boolean", q(True), "ignored:no QNH <datagram>"),
        ("no_key", "object", q({"hPa": 1013}), "ignored:no QNH <datagram>"),
        ("no_key", "array", q([1013]), "ignored:no QNH <datagram>"),
        ("not_json", "key_equals_value", b"QNH=1013", "exception"),
        ("not_json", "cut_short", b'{"QNH": 10', "exception"),
        ("not_json", "empty", b"", "ignored"),
    ]


def gf_qnhFormEntries(spacingS=0.5):
    return gf_labelledEntries(gf_qnhFormRows(), spacingS)


def gf_qnhSequence(values, intervalS, startS=0.0):
    """One QNH datagram per value, intervalS apart: the local pressure changing over time."""
    return [FeedEntry(startS + i * intervalS, gf_qnhDatagram(v)) for i, v in enumerate(values)]


LABEL_RE = re.compile(r"^(\S+) (\S+): (.*)$")


def gf_parseLabel(label):
    """"kind name: expect" -> (kind, name, expect), or None."""
    m = LABEL_RE.match(label)
    return m.groups() if m else None
