# Reference readings of one traffic datagram, field by field, and of one QNH datagram, as the program's readers do.
import dataclasses
import json
import math
import re
import struct

import rt_support  # noqa: F401  (puts the tool's folder on the import path)
import feedgen

BUFFER_BYTES = 16384
TWO_PI = 6.283185307179586
NON_AIRCRAFT_TYPES = {"BALL", "EMER", "GLID", "GRND", "GND", "PARA", "SERV", "SHIP", "VENT", "TWR"}
NON_AIRCRAFT_CATEGORIES = {"B1", "B2", "B4", "C1", "C2"}
DROPPED_CALLSIGNS = {"ERARMTR1", "AIRPORT1", "00000000"}
HPA_PER_HUNDREDTH_INHG = 0.33865307
QNH_MIN_HPA, QNH_MAX_HPA = 900, 1100
TAS_BY_ALTITUDE = ((2000.0, 180.0), (5000.0, 220.0), (10000.0, 250.0), (20000.0, 350.0), (math.inf, 430.0))
# The longest prefix that reads as a C-locale floating-point number.
NUMBER_PREFIX = re.compile(r"-?(?:(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?|inf(?:inity)?|nan)", re.IGNORECASE)


@dataclasses.dataclass
class Context:
    centreLat: float
    centreLon: float
    rangeNm: float = 100.0
    park: tuple = None            # (lat, lon) of the park airport, or None
    referenceElevationFt: float = None
    airborneOnly: bool = False    # AIRBORNE_ONLY
    parkElevationFt: float = 0.0  # the park airport's elevation in the supported-airports list


@dataclasses.dataclass
class Outcome:
    kind: str                     # queued, dropped, ignored, overrun, short, error; qnh, exception
    text: str = ""
    record: dict = None


class ReadError(Exception):
    pass


def lf_number(text, name):
    """A NaN or an infinity is a broken field too: a NaN latitude would pass every range test."""
    m = NUMBER_PREFIX.match(text)
    value = float(m.group(0)) if m else math.nan
    if not math.isfinite(value):
        raise ReadError(f"{name}:{text}")
    return value


def lf_code(text):
    if text == "null":
        return ""
    up = text.encode("utf-8").upper()
    if len(up) != 3 or not all(c in b"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789" for c in up):
        raise ReadError("FixedCode: invalid string (length/charset)")
    return up.decode("ascii")


def classify(datagram, ctx):
    """What the reader does with one datagram under ctx."""
    if len(datagram) == 0:
        return Outcome("ignored")
    if len(datagram) >= BUFFER_BYTES:
        return Outcome("overrun", f"buffer overrun: {BUFFER_BYTES} bytes")
    if b" VEH" in datagram:
        return Outcome("dropped", "vehicle")
    text = datagram.decode("utf-8")
    f = text.split(",")
    if len(f) < feedgen.FIELD_COUNT:
        return Outcome("short", f"{len(f)} fields")
    try:
        return lf_classify(text, f, ctx)
    except ReadError as e:
        return Outcome("error", str(e))


def lf_classify(text, f, ctx):
    rec = {"timestamp": lf_number(f[14], "timestamp")}
    lat, lon = lf_number(f[2], "lat"), lf_number(f[3], "lon")
    if not (-90 <= lat <= 90 and -180 <= lon <= 180) or (abs(lat) <= 0.0001 and abs(lon) <= 0.0001):
        raise ReadError(f"invalid lalo: {lat:.6f},{lon:.6f}")
    if feedgen.gf_distanceNm(ctx.centreLat, ctx.centreLon, lat, lon) > ctx.rangeNm:
        return Outcome("dropped", "range")
    if len(f[11]) > 12:
        return Outcome("dropped", "registration")
    acType, category = f[10], f[28]
    if acType in ("", "null") or category in NON_AIRCRAFT_CATEGORIES or len(acType) > 4 \
            or acType in NON_AIRCRAFT_TYPES:
        return Outcome("dropped", "type")
    heading = None
    if f[17] == feedgen.SOURCE_ADSB:
        h = lf_number(f[25], "trueheading")
        if h > 360:
            raise ReadError(f"trueheading: {h:.2f}")
        if h == 0:
            heading = TWO_PI
        elif h > 0:
            heading = math.radians(h)
    digits = re.match(r"\d*", f[1]).group(0)
    if not digits or int(digits) > 0xFFFFFFFF:
        raise ReadError("hexid incorrect" + f[1])
    hexid = int(digits)
    if hexid <= 10000:
        return Outcome("dropped", "hexid")
    gs = lf_number(f[8], "gs")
    try:
        alt = lf_number(f[4], "altitude")
    except ReadError:
        raise ReadError(f"altitude {f[4]} incorrect, from: {text}") from None
    if 0 < alt < 14000:
        ref = ctx.referenceElevationFt if ctx.referenceElevationFt is not None else -1000.0
        d = alt - ref
        if d <= 0 or (d <= 42 and gs <= 120) or (d <= 84 and gs <= 80) or (d <= 108 and gs <= 43):
            alt = 0.0
    if alt > 0 and gs <= 35:
        alt = 0.0
    alt = max(alt, 0.0)
    if ctx.airborneOnly:
        # A ground position never passes, near an elevated park airport neither.
        elevation = ctx.parkElevationFt if ctx.park is not None else 0.0
        if alt <= 0 or abs(alt - elevation) <= 300:
            return Outcome("dropped", "airborne only")
    airborne = alt > 0
    callsign = "" if f[9] == "null" else f[9]
    if "@" in callsign:
        callsign = ""
    elif callsign in DROPPED_CALLSIGNS:
        return Outcome("dropped", "callsign")
    registration = "" if f[11] == "null" else f[11]
    if not callsign and not registration:
        return Outcome("dropped", "no identity")
    if not airborne:
        if ctx.park is None or feedgen.gf_distanceNm(ctx.park[0], ctx.park[1], lat, lon) > 5.0:
            return Outcome("dropped", "ground")
    if f[7] == "":
        track = 0.0
    else:
        try:
            track = lf_number(f[7], "track")
        except ReadError:
            raise ReadError("track incorrect " + f[7]) from None
    if track == 0.0 and heading is not None:
        track = math.degrees(heading)
    vs = lf_number(f[5], "vs")
    origin, destination = lf_code(f[12]), lf_code(f[13])
    roll = None
    if airborne:
        r = lf_number(f[23], "roll")
        if r not in (-1.0, 0.0):
            roll = -math.radians(r)
    try:
        tas = lf_number(f[20], "tas")
    except ReadError:
        raise ReadError("TAS incorrect" + f[20]) from None
    if tas == -1.0:
        tas = next(kt for limit, kt in TAS_BY_ALTITUDE if alt <= limit)
    rec.update(hexid=hexid, lat=lat, lon=lon, alt=alt, gs=gs, track=track, vs=vs, tas=tas, airborne=airborne,
               heading=heading, roll=roll, callsign=callsign, registration=registration, type=acType,
               origin=origin, destination=destination)
    return Outcome("queued", "", rec)


def lf_nearest(x):
    return int(math.copysign(math.floor(abs(x) + 0.5), x))


def classifyQnh(datagram):
    """What the QNH reader takes from one datagram: ("qnh", hPa), ("ignored", log text), ("exception", "")."""
    if len(datagram) == 0:
        return Outcome("ignored")
    text = datagram.decode("utf-8")
    try:
        doc = json.loads(text)
    except ValueError:
        return Outcome("exception")
    value = doc.get("QNH") if isinstance(doc, dict) else None
    if isinstance(value, str):
        m = re.match(r"-?\d+", value)
        if not m:
            return Outcome("ignored", f"QNH string parse error: {value} in {text}")
        qnh = int(m.group(0))
    elif isinstance(value, float):
        qnh = lf_nearest(struct.unpack("f", struct.pack("f", value))[0])
    elif isinstance(value, int) and not isinstance(value, bool):
        qnh = value
    else:
        return Outcome("ignored", f"no QNH {text}")
    if qnh > QNH_MAX_HPA:
        qnh = lf_nearest(qnh * HPA_PER_HUNDREDTH_INHG)
    return Outcome("qnh", str(min(QNH_MAX_HPA, max(QNH_MIN_HPA, qnh))))
