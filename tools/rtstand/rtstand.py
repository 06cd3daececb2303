#!/usr/bin/env python3
# RealTraffic stand-in: replays traffic feeds over UDP, plays the client side of the TCP link, writes feeds.
"""Usage:
  rtstand replay FEED [--speed X] [--udp-port 49005] [--qnh-port 49004] [--qnh 1013] [--qnh-interval S]
  rtstand link [--port 10747] [--edition standard|professional] [--answer normal|split|invalid|never]
               [--record FILE] [--reconnect-after S]
  rtstand gen landing|taxi|pushback|overflight|hub|malformed ... [-o FILE]

Every address must be a loopback address. While linked, lines on standard input steer the link:
"drop" (disconnect, reconnect after --down-for seconds), "disconnect", "connect", "quit".
"""

import argparse
import ipaddress
import json
import os
import queue
import re
import select
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import feedgen  # noqa: E402

EXIT_USAGE = 2


class UsageError(ValueError):
    pass


class LoopbackError(UsageError):
    pass


def gf_loopbackHost(host):
    """The numeric loopback address for host; anything that is not loopback is refused."""
    if host.lower() == "localhost":
        return "127.0.0.1"
    try:
        ip = ipaddress.ip_address(host)
    except ValueError:
        raise LoopbackError(f"refusing host {host!r}: only loopback addresses are allowed") from None
    if not ip.is_loopback:
        raise LoopbackError(f"refusing host {host!r}: not a loopback address")
    return str(ip)


def lf_family(host):
    return socket.AF_INET6 if ":" in host else socket.AF_INET


def lf_say(text):
    print(f"rtstand: {text}", flush=True)


# ---------------------------------------------------------------- replay

NUMBER_RE = re.compile(rb"-?\d+(?:\.(\d+))?")


def gf_stampNow(datagram, now):
    """Field 14 set to now, with as many decimals as it had; other bytes and odd values stay as they are."""
    fields = datagram.split(b",")
    if len(fields) <= feedgen.F_TIME:
        return datagram
    m = NUMBER_RE.fullmatch(fields[feedgen.F_TIME])
    if not m:
        return datagram
    decimals = len(m.group(1) or b"")
    fields[feedgen.F_TIME] = f"{now:.{decimals}f}".encode("ascii")
    return b",".join(fields)


def gf_qnhDatagram(value):
    return json.dumps({"QNH": value}).encode("ascii")


def lf_qnhValue(text):
    """--qnh as JSON (1013, 1013.4, "998", true ...); plain text becomes a string."""
    try:
        return json.loads(text)
    except ValueError:
        return text


class Replayer:
    def __init__(self, host, udpPort, qnhPort, speed, qnhValue, qnhIntervalS, clock=time.time, stop=None):
        self.host = host
        self.udpPort = udpPort
        self.qnhPort = qnhPort
        self.speed = speed
        self.qnhValue = qnhValue
        self.qnhIntervalS = qnhIntervalS
        self.clock = clock
        self.stop = stop or threading.Event()
        self.sent = self.failed = self.qnhSent = 0

    def lf_send(self, sock, data, port):
        try:
            sock.sendto(data, (self.host, port))
            return True
        except OSError as e:
            lf_say(f"send of {len(data)} bytes to port {port} failed: {e}")
            return False

    def run(self, entries):
        family = lf_family(self.host)
        with socket.socket(family, socket.SOCK_DGRAM) as traffic, socket.socket(family, socket.SOCK_DGRAM) as qnh:
            for s in (traffic, qnh):
                # Oversize test datagrams must leave in one piece.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
            start = time.monotonic()
            nextQnh = start if self.qnhValue is not None and self.qnhIntervalS > 0 else None
            for entry in entries:
                due = start + (entry.offset / self.speed if self.speed > 0 else 0.0)
                while not self.stop.is_set():
                    now = time.monotonic()
                    if nextQnh is not None and nextQnh <= now:
                        if self.lf_send(qnh, gf_qnhDatagram(self.qnhValue), self.qnhPort):
                            self.qnhSent += 1
                        nextQnh += self.qnhIntervalS
                        continue
                    if now >= due:
                        break
                    wake = due if nextQnh is None else min(due, nextQnh)
                    self.stop.wait(max(0.0, wake - now))
                if self.stop.is_set():
                    break
                if self.lf_send(traffic, gf_stampNow(entry.datagram, self.clock()), self.udpPort):
                    self.sent += 1
                else:
                    self.failed += 1
            if nextQnh is not None and self.qnhSent == 0 and not self.stop.is_set():
                if self.lf_send(qnh, gf_qnhDatagram(self.qnhValue), self.qnhPort):
                    self.qnhSent += 1
        return self.failed == 0


def lf_cmdReplay(args, stop):
    host = gf_loopbackHost(args.host)
    # In time order, so that feeds joined end to end interleave.
    entries = sorted(feedgen.gf_readFeed(args.feed), key=lambda e: e.offset)
    if args.speed < 0:
        raise UsageError("--speed must not be negative")
    r = Replayer(host, args.udp_port, args.qnh_port, args.speed,
                 None if args.qnh_interval <= 0 else lf_qnhValue(args.qnh), args.qnh_interval, stop=stop)
    lf_say(f"replaying {len(entries)} datagrams to {host}:{args.udp_port}"
           + (f", QNH to port {args.qnh_port} every {args.qnh_interval:g} s" if r.qnhValue is not None else ""))
    ok = r.run(entries)
    lf_say(f"sent {r.sent} datagrams, {r.failed} failed, {r.qnhSent} QNH datagrams")
    return 0 if ok else 1


# ---------------------------------------------------------------- TCP link

VERSION_QUERY = b"Qs999=version"
NEWLINE = b"\n"
SPLIT_PAUSE_S = 0.5
LEVELS = {"standard": 1, "professional": 2}
INVALID_ANSWER = b'{"version": 1.0.0, "level": two}'


def gf_versionAnswer(edition, versionText):
    return json.dumps({"version": versionText, "level": LEVELS[edition]}).encode("ascii")


def gf_answerParts(mode, edition, versionText):
    """The packets that answer the version query in the given form."""
    payload = gf_versionAnswer(edition, versionText)
    half = len(payload) // 2
    return {
        "normal": [payload],
        "split": [payload[:half], payload[half:]],
        "invalid": [INVALID_ANSWER],
        "never": [],
    }[mode]


class Link:
    """The client side of the program's TCP link."""

    def __init__(self, host, port, edition="standard", answer="normal", recordPath=None, versionText="1.0.0",
                 reconnectAfterS=0.0, downForS=1.0, quitOnExit=False, stop=None, commands=None):
        self.host, self.port = host, port
        self.edition, self.answer, self.versionText = edition, answer, versionText
        self.record = open(recordPath, "wb") if recordPath else None
        self.reconnectAfterS = reconnectAfterS
        self.downForS = downForS
        self.quitOnExit = quitOnExit
        self.stop = stop or threading.Event()
        self.commands = commands or queue.Queue()
        self.exitSeen = False
        self.connections = 0
        self.wantConnected = True

    def close(self):
        if self.record:
            self.record.close()
            self.record = None

    def lf_command(self, timeoutS):
        try:
            return self.commands.get(timeout=timeoutS) if timeoutS > 0 else self.commands.get_nowait()
        except queue.Empty:
            return None

    def lf_apply(self, cmd):
        """Applies a command; returns what the current connection must do: None, "drop" or "quit"."""
        if cmd == "quit":
            self.stop.set()
            return "quit"
        if cmd == "drop":
            return "drop"
        if cmd == "disconnect":
            self.wantConnected = False
            return "drop"
        if cmd == "connect":
            self.wantConnected = True
            return None
        if cmd:
            lf_say(f"unknown command {cmd!r} (drop, disconnect, connect, quit)")
        return None

    def lf_pause(self, seconds):
        end = time.monotonic() + seconds
        while not self.stop.is_set():
            left = end - time.monotonic()
            if left <= 0 and self.wantConnected:
                return
            self.lf_apply(self.lf_command(min(0.1, left) if left > 0 else 0.1))

    def lf_connect(self):
        said = False
        while not self.stop.is_set():
            if not self.wantConnected:
                self.lf_pause(0.1)
                continue
            s = socket.socket(lf_family(self.host), socket.SOCK_STREAM)
            s.settimeout(1.0)
            try:
                s.connect((self.host, self.port))
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return s
            except OSError:
                s.close()
                if not said:
                    lf_say(f"waiting for the program at {self.host}:{self.port}")
                    said = True
                self.lf_pause(0.25)
        return None

    def lf_answer(self, sock):
        parts = gf_answerParts(self.answer, self.edition, self.versionText)
        if not parts:
            lf_say("version query not answered (never)")
        for i, part in enumerate(parts):
            if i:
                time.sleep(SPLIT_PAUSE_S)
            sock.sendall(part)
        if parts:
            lf_say(f"version query answered ({self.answer}): {b''.join(parts).decode('ascii')}")

    def lf_session(self, sock):
        """Until the peer closes or a command ends it; returns "closed", "drop" or "quit"."""
        self.connections += 1
        lf_say(f"connected to {self.host}:{self.port} (connection {self.connections})")
        dropAt = None
        if self.reconnectAfterS > 0 and self.connections == 1:
            dropAt = time.monotonic() + self.reconnectAfterS
        pending = b""
        while not self.stop.is_set():
            action = self.lf_apply(self.lf_command(0))
            if action:
                return action
            if dropAt is not None and time.monotonic() >= dropAt:
                return "drop"
            ready, _, _ = select.select([sock], [], [], 0.05)
            if not ready:
                continue
            try:
                data = sock.recv(65536)
            except OSError as e:
                lf_say(f"receive failed: {e}")
                return "closed"
            if not data:
                return "closed"
            if self.record:
                self.record.write(data)
                self.record.flush()
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                lf_say(f"received {line + NEWLINE!r}")
                text = line.rstrip(b"\r")
                if text == VERSION_QUERY:
                    try:
                        self.lf_answer(sock)
                    except OSError as e:
                        lf_say(f"answer failed: {e}")
                        return "closed"
                elif text == b"exit":
                    self.exitSeen = True
        return "quit"

    def run(self):
        try:
            while not self.stop.is_set():
                sock = self.lf_connect()
                if sock is None:
                    break
                with sock:
                    outcome = self.lf_session(sock)
                    if outcome == "drop":
                        lf_say("dropping the connection")
                        try:
                            sock.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass
                lf_say("disconnected")
                if outcome == "quit" or (self.exitSeen and self.quitOnExit):
                    break
                if outcome == "drop":
                    self.lf_pause(self.downForS)
                else:
                    self.lf_pause(0.25)
        finally:
            self.close()


def lf_readCommands(commands):
    for raw in sys.stdin:
        commands.put(raw.strip().lower())


def lf_cmdLink(args, stop):
    host = gf_loopbackHost(args.host)
    if not 1 <= args.port <= 65535:
        raise UsageError("--port must be a number from 1 to 65535")
    commands = queue.Queue()
    if not args.no_stdin:
        threading.Thread(target=lf_readCommands, args=(commands,), daemon=True).start()
    link = Link(host, args.port, args.edition, args.answer, args.record, args.version_text, args.reconnect_after,
                args.down_for, args.quit_on_exit, stop, commands)
    if args.duration > 0:
        timer = threading.Timer(args.duration, stop.set)
        timer.daemon = True
        timer.start()
    link.run()
    return 0


# ---------------------------------------------------------------- generators

def lf_identity(args, rng):
    ident = feedgen.gf_identities(1, rng)[0]
    for attr, value in (("hexid", args.hexid), ("callsign", args.callsign), ("acType", args.type),
                        ("registration", args.reg), ("origin", args.origin), ("destination", args.dest),
                        ("category", args.category)):
        if value is not None:
            setattr(ident, attr, value)
    return ident


def lf_point(text):
    try:
        lat, lon = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected LAT,LON, got {text!r}") from None
    return lat, lon


def lf_cmdGen(args, stop):
    import random
    rng = random.Random(args.seed)
    kind = args.kind
    if kind == "malformed":
        entries = feedgen.gf_malformedEntries(args.lat, args.lon, args.elev)
    elif kind == "hub":
        entries = feedgen.gf_hubEntries(args.lat, args.lon, args.elev, args.heading, args.count, args.radius,
                                        args.duration, args.interval, args.seed, args.code or "null")
    else:
        ident = lf_identity(args, rng)
        if kind == "landing":
            track = feedgen.gf_landingTrack(args.lat, args.lon, args.heading, args.elev, args.start_nm)
            feedgen.gf_exitRunway(track, args.heading)
        elif kind == "taxi":
            track = feedgen.gf_taxiTrack(args.lat, args.lon, args.heading, args.stand[0], args.stand[1],
                                         args.stand_heading, args.via, args.hold)
        elif kind == "pushback":
            track = feedgen.gf_departureTrack(args.lat, args.lon, args.heading, args.runway[0], args.runway[1],
                                              args.runway_heading, args.elev, args.via, args.hold)
        else:
            track = feedgen.gf_overflightTrack(args.lat, args.lon, args.heading, args.alt, args.length)
        entries = feedgen.gf_entriesFor(ident, track, args.interval, args.start)
    shown = [a for i, a in enumerate(args.argv)
             if a not in ("-o", "--output") and (i == 0 or args.argv[i - 1] not in ("-o", "--output"))]
    header = ["rtstand gen " + " ".join(shown), "offset seconds, then datagram fields 0..28"]
    data = feedgen.gf_formatFeed(entries, header)
    if args.output in (None, "-"):
        sys.stdout.buffer.write(data)
    else:
        # Written beside the target and renamed over it, so a reader never sees half a feed.
        tmp = f"{args.output}.tmp{os.getpid()}"
        with open(tmp, "wb") as fh:
            fh.write(data)
        os.replace(tmp, args.output)
    return 0


GEN_KINDS = ("landing", "taxi", "pushback", "overflight", "hub", "malformed")
GEN_HELP = {
    "landing": "--lat/--lon/--heading/--elev: the runway threshold, its true heading and elevation",
    "taxi": "--lat/--lon/--heading: the start; --stand LAT,LON --stand-heading, optional --via LAT,LON ...",
    "pushback": "--lat/--lon/--heading: the stand; --runway LAT,LON --runway-heading --elev, optional --via",
    "overflight": "--lat/--lon: a point on the path, --heading, --alt, --length",
    "hub": "--lat/--lon/--elev: the centre, --heading of its runway, --count, --radius, --duration",
    "malformed": "--lat/--lon/--elev: where the otherwise valid datagrams are",
}


def lf_parser():
    p = argparse.ArgumentParser(prog="rtstand", description="RealTraffic stand-in (loopback only)")
    sub = p.add_subparsers(dest="command", required=True)

    r = sub.add_parser("replay", help="replay a feed file over UDP")
    r.add_argument("feed")
    r.add_argument("--speed", type=float, default=1.0, help="time factor; 0 sends as fast as possible")
    r.add_argument("--host", default="127.0.0.1")
    r.add_argument("--udp-port", type=int, default=49005)
    r.add_argument("--qnh-port", type=int, default=49004)
    r.add_argument("--qnh", default="1013", help="QNH value as JSON (1013, 1013.4, '\"998\"', true)")
    r.add_argument("--qnh-interval", type=float, default=10.0, help="seconds between QNH datagrams; 0 = none")

    k = sub.add_parser("link", help="connect to the program's TCP port and answer it")
    k.add_argument("--host", default="127.0.0.1")
    k.add_argument("--port", type=int, default=10747)
    k.add_argument("--edition", choices=sorted(LEVELS), default="standard")
    k.add_argument("--answer", choices=("normal", "split", "invalid", "never"), default="normal")
    k.add_argument("--version-text", default="1.0.0")
    k.add_argument("--record", help="file that receives every byte the program sends")
    k.add_argument("--reconnect-after", type=float, default=0.0,
                   help="drop the first connection after this many seconds and connect again")
    k.add_argument("--down-for", type=float, default=1.0, help="seconds to stay away after a drop")
    k.add_argument("--quit-on-exit", action="store_true", help="end when the program said exit and closed")
    k.add_argument("--duration", type=float, default=0.0, help="end after this many seconds; 0 = no limit")
    k.add_argument("--no-stdin", action="store_true", help="take no commands from standard input")

    g = sub.add_parser("gen", help="write a scenario feed",
                       epilog="; ".join(f"{kind}: {text}" for kind, text in GEN_HELP.items()))
    g.add_argument("kind", choices=GEN_KINDS)
    g.add_argument("-o", "--output")
    g.add_argument("--lat", type=float, default=50.0379)
    g.add_argument("--lon", type=float, default=8.5622)
    g.add_argument("--elev", type=float, default=364.0, help="elevation, feet")
    g.add_argument("--heading", type=float, default=250.0, help="true degrees")
    g.add_argument("--start-nm", type=float, default=10.0)
    g.add_argument("--stand", type=lf_point)
    g.add_argument("--stand-heading", type=float, default=0.0)
    g.add_argument("--runway", type=lf_point)
    g.add_argument("--runway-heading", type=float, default=250.0)
    g.add_argument("--via", type=lf_point, action="append", default=[])
    g.add_argument("--hold", type=float, default=60.0, help="seconds standing at the stand")
    g.add_argument("--alt", type=float, default=35000.0)
    g.add_argument("--length", type=float, default=40.0, help="nm")
    g.add_argument("--count", type=int, default=12)
    g.add_argument("--radius", type=float, default=25.0, help="nm")
    g.add_argument("--duration", type=float, default=600.0, help="seconds")
    g.add_argument("--code", help="the hub's three-character code")
    g.add_argument("--interval", type=float, default=1.0, help="seconds between positions of one aircraft")
    g.add_argument("--start", type=float, default=0.0, help="offset of the first position")
    g.add_argument("--seed", type=int, default=1)
    g.add_argument("--hexid", type=int)
    g.add_argument("--callsign")
    g.add_argument("--type")
    g.add_argument("--reg")
    g.add_argument("--origin")
    g.add_argument("--dest")
    g.add_argument("--category")
    return p


def lf_checkGen(args):
    if args.kind == "taxi" and args.stand is None:
        raise UsageError("gen taxi needs --stand LAT,LON")
    if args.kind == "pushback" and args.runway is None:
        raise UsageError("gen pushback needs --runway LAT,LON")
    if args.interval <= 0:
        raise UsageError("--interval must be above 0")
    if args.kind == "hub" and args.count < 1:
        raise UsageError("--count must be at least 1")
    if args.hexid is not None and not 10000 < args.hexid <= 0xFFFFFFFF:
        raise UsageError("--hexid must be above 10000")


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    args = lf_parser().parse_args(argv)
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    try:
        if args.command == "replay":
            return lf_cmdReplay(args, stop)
        if args.command == "link":
            return lf_cmdLink(args, stop)
        args.argv = argv[1:]
        lf_checkGen(args)
        return lf_cmdGen(args, stop)
    except (UsageError, feedgen.FeedError, OSError) as e:
        print(f"rtstand: {e}", file=sys.stderr, flush=True)
        return EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main())
