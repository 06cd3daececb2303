#!/usr/bin/env python3
# RealTraffic stand-in: replays traffic feeds over UDP, plays the client side of the TCP link, writes feeds.
"""Usage:
  rtstand replay FEED [--speed X] [--udp-port 49005] [--qnh-port 49004] [--qnh 1013] [--qnh-interval S]
                 [--qnh-feed FILE] [--epoch T | --time-anchor T] [--repeat N] [--sent-log FILE]
  rtstand link [--port 10747] [--edition standard|professional]
               [--answer normal|split|invalid|never|raw|close|oversize] [--raw TEXT] [--answer-text TEXT]
               [--split-pause S]
               [--record FILE] [--lines FILE] [--reconnect-after S] [--reset-after S] [--stall-after S]
  rtstand check LINES [--zulu T] [--tolerance S]
  rtstand classify FEED --centre LAT,LON [--range NM] [--park LAT,LON] [--park-elev FT] [--reference FT]
                   [--airborne-only]
  rtstand gen landing|taxi|pushback|overflight|hub|malformed|filtered|qnh|qnhforms ... [-o FILE]

Every address must be a loopback address. While linked, lines on standard input steer the link:
"drop" (disconnect, reconnect after --down-for seconds), "reset" (the same with a TCP reset), "stall" (stop
reading and answering), "disconnect", "connect", "quit".
"""

import argparse
import dataclasses
import datetime
import decimal
import ipaddress
import json
import math
import os
import queue
import re
import select
import signal
import socket
import struct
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


def gf_epochSeconds(text):
    """Seconds since 1970 from a number or an ISO time ("2024-06-14T09:30:00Z"); a time without a zone is UTC."""
    try:
        value = float(text)
    except ValueError:
        value = None
    if value is not None:
        if not math.isfinite(value):
            raise UsageError(f"not a time: {text!r}")
        return value
    try:
        when = datetime.datetime.fromisoformat(text.strip())
    except ValueError:
        raise UsageError(f"expected epoch seconds or an ISO UTC time such as 2024-06-14T09:30:00Z, got {text!r}") \
            from None
    if when.tzinfo is None:
        when = when.replace(tzinfo=datetime.timezone.utc)
    return when.timestamp()


def lf_qnhValue(text):
    """--qnh as JSON (1013, 1013.4, "998", true ...); plain text becomes a string."""
    try:
        return json.loads(text)
    except ValueError:
        return text


class Replayer:
    def __init__(self, host, udpPort, qnhPort, speed, qnhValue, qnhIntervalS, clock=time.time, stop=None,
                 epoch=None, timeAnchor=None, sentLog=None):
        self.host = host
        self.udpPort = udpPort
        self.qnhPort = qnhPort
        self.speed = speed
        self.qnhValue = qnhValue
        self.qnhIntervalS = qnhIntervalS
        self.clock = clock
        self.stop = stop or threading.Event()
        # Given, datagrams carry the feed's own time from there, whatever the speed.
        self.epoch = epoch
        # Otherwise stamps run in scaled time, anchor + (now - anchor) x speed, as the program's clocks do
        # under the same scale and anchor: the feed keeps its spacing at any speed.
        self.timeAnchor = timeAnchor
        # A text file that gets a JSON line for each traffic datagram sent: when it left (Unix seconds), its feed
        # offset and callsign; observers take the moments from here rather than from when they looked.
        self.sentLog = sentLog
        self.sent = self.failed = self.qnhSent = 0

    def lf_send(self, sock, data, port):
        try:
            sock.sendto(data, (self.host, port))
            return True
        except OSError as e:
            lf_say(f"send of {len(data)} bytes to port {port} failed: {e}")
            return False

    def lf_stampTime(self, offset):
        if self.epoch is not None:
            return self.epoch + offset
        now = self.clock()
        # Speed 0 (as fast as possible) has no time scale: plain sending time.
        if self.speed <= 0:
            return now
        return self.timeAnchor + (now - self.timeAnchor) * self.speed

    def lf_noteSent(self, entry, offset):
        fields = entry.datagram.split(b",")
        callsign = fields[feedgen.F_CALLSIGN].decode("utf-8", "replace") if len(fields) > feedgen.F_CALLSIGN else ""
        self.sentLog.write(json.dumps({"t": self.clock(), "offset": offset, "callsign": callsign}) + "\n")
        self.sentLog.flush()

    def run(self, entries, qnhEntries=()):
        """Traffic entries to the UDP port and QNH entries to the QNH port, merged in time order."""
        family = lf_family(self.host)
        with socket.socket(family, socket.SOCK_DGRAM) as traffic, socket.socket(family, socket.SOCK_DGRAM) as qnh:
            for s in (traffic, qnh):
                # Oversize test datagrams must leave in one piece.
                s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
            # The anchor before the start of the timeline: a datagram's stamp never runs behind its offset.
            if self.timeAnchor is None and self.epoch is None and self.speed > 0:
                self.timeAnchor = self.clock()
            start = time.monotonic()
            nextQnh = start if self.qnhValue is not None and self.qnhIntervalS > 0 else None
            # QNH first at equal offsets, so that it applies to the positions sent with it.
            timeline = sorted([(e.offset, 0, i, e) for i, e in enumerate(qnhEntries)]
                              + [(e.offset, 1, i, e) for i, e in enumerate(entries)], key=lambda t: t[:3])
            stampedOffset = stamp = None
            for offset, isTraffic, _, entry in timeline:
                due = start + (offset / self.speed if self.speed > 0 else 0.0)
                while not self.stop.is_set():
                    now = time.monotonic()
                    if nextQnh is not None and nextQnh <= now:
                        if self.lf_send(qnh, feedgen.gf_qnhDatagram(self.qnhValue), self.qnhPort):
                            self.qnhSent += 1
                        nextQnh += self.qnhIntervalS
                        continue
                    if now >= due:
                        break
                    wake = due if nextQnh is None else min(due, nextQnh)
                    self.stop.wait(max(0.0, wake - now))
                if self.stop.is_set():
                    break
                if not isTraffic:
                    if self.lf_send(qnh, entry.datagram, self.qnhPort):
                        self.qnhSent += 1
                    else:
                        self.failed += 1
                    continue
                # Datagrams due together carry one time: an exact repeat stays a repeat.
                if offset != stampedOffset:
                    stampedOffset, stamp = offset, self.lf_stampTime(offset)
                if self.lf_send(traffic, gf_stampNow(entry.datagram, stamp), self.udpPort):
                    self.sent += 1
                    if self.sentLog is not None:
                        self.lf_noteSent(entry, offset)
                else:
                    self.failed += 1
            if nextQnh is not None and self.qnhSent == 0 and not self.stop.is_set():
                if self.lf_send(qnh, feedgen.gf_qnhDatagram(self.qnhValue), self.qnhPort):
                    self.qnhSent += 1
        return self.failed == 0


def gf_repeatEntries(entries, times):
    """The entries (in time order) sent times times back to back: each copy starts one step after the end of the
    one before, the step being the feed's smallest gap between offsets (1 s when it has none)."""
    if times <= 1 or not entries:
        return list(entries)
    offsets = sorted({e.offset for e in entries})
    gaps = [b - a for a, b in zip(offsets, offsets[1:])]
    period = offsets[-1] - offsets[0] + (min(gaps) if gaps else 1.0)
    return [dataclasses.replace(e, offset=e.offset + k * period) for k in range(times) for e in entries]


def lf_cmdReplay(args, stop):
    host = gf_loopbackHost(args.host)
    if args.repeat < 1:
        raise UsageError("--repeat must be at least 1")
    # In time order, so that feeds joined end to end interleave.
    entries = gf_repeatEntries(sorted(feedgen.gf_readFeed(args.feed), key=lambda e: e.offset), args.repeat)
    qnhEntries = feedgen.gf_readFeed(args.qnh_feed) if args.qnh_feed else []
    if args.speed < 0:
        raise UsageError("--speed must not be negative")
    epoch = None if args.epoch is None else gf_epochSeconds(args.epoch)
    anchor = None if args.time_anchor is None else gf_epochSeconds(args.time_anchor)
    if epoch is not None and anchor is not None:
        raise UsageError("--epoch and --time-anchor exclude each other")
    periodic = args.qnh_interval > 0 and not args.qnh_feed
    sentLog = open(args.sent_log, "a", encoding="utf-8") if args.sent_log else None
    r = Replayer(host, args.udp_port, args.qnh_port, args.speed, lf_qnhValue(args.qnh) if periodic else None,
                 args.qnh_interval, stop=stop, epoch=epoch, timeAnchor=anchor, sentLog=sentLog)
    lf_say(f"replaying {len(entries)} datagrams to {host}:{args.udp_port}"
           + (f", QNH to port {args.qnh_port} every {args.qnh_interval:g} s" if periodic else "")
           + (f", {len(qnhEntries)} QNH datagrams to port {args.qnh_port}" if args.qnh_feed else "")
           + (f", stamped from {epoch:.0f}" if epoch is not None else ""))
    try:
        ok = r.run(entries, qnhEntries)
    finally:
        if sentLog is not None:
            sentLog.close()
    lf_say(f"sent {r.sent} datagrams, {r.failed} failed, {r.qnhSent} QNH datagrams")
    return 0 if ok else 1


# ---------------------------------------------------------------- TCP link

VERSION_QUERY = b"Qs999=version"
NEWLINE = b"\n"
SPLIT_PAUSE_S = 0.5
LEVELS = {"standard": 1, "professional": 2}
INVALID_ANSWER = b'{"version": 1.0.0, "level": two}'
# More than the program reads in its one receive of 16384 bytes.
OVERSIZE_ANSWER_BYTES = 17000
ANSWERS = ("normal", "split", "invalid", "never", "raw", "close", "oversize")
# Answers after which the stand-in closes the connection.
CLOSING_ANSWERS = ("raw", "close")
SHOWN_BYTES = 120


def gf_versionAnswer(edition, versionText):
    return json.dumps({"version": versionText, "level": LEVELS[edition]}).encode("ascii")


def gf_answerParts(mode, edition, versionText, raw=b"", text=None):
    """The packets that answer the version query in the given form; text, when given, is the answer itself."""
    payload = gf_versionAnswer(edition, versionText) if text is None else text
    half = len(payload) // 2
    return {
        "normal": [payload],
        "split": [payload[:half], payload[half:]],
        "invalid": [INVALID_ANSWER],
        "never": [],
        "raw": [raw] if raw else [],
        "close": [],
        # Still a valid answer once whole: only its size is wrong.
        "oversize": [payload.ljust(OVERSIZE_ANSWER_BYTES)],
    }[mode]


def gf_rawBytes(text):
    """--raw TEXT with backslash escapes (\r, \n, \x00 ...) as bytes."""
    try:
        return text.encode("utf-8").decode("unicode_escape").encode("latin-1")
    except (UnicodeDecodeError, UnicodeEncodeError) as e:
        raise UsageError(f"--raw: {e}") from None


def lf_shown(data):
    text = data[:SHOWN_BYTES].decode("ascii", "backslashreplace")
    return text if len(data) <= SHOWN_BYTES else f"{text}... ({len(data)} bytes)"


class Link:
    """The client side of the program's TCP link."""

    def __init__(self, host, port, edition="standard", answer="normal", recordPath=None, versionText="1.0.0",
                 reconnectAfterS=0.0, downForS=1.0, quitOnExit=False, stop=None, commands=None, raw=b"",
                 linesPath=None, resetAfterS=0.0, stallAfterS=0.0, answerText=None, splitPauseS=SPLIT_PAUSE_S):
        self.host, self.port = host, port
        self.edition, self.answer, self.versionText, self.raw = edition, answer, versionText, raw
        self.answerText, self.splitPauseS = answerText, splitPauseS
        self.record = open(recordPath, "wb") if recordPath else None
        self.lines = open(linesPath, "w", encoding="ascii") if linesPath else None
        # Each acts once, on the first connection.
        self.timedActions = [(s, action) for s, action in
                             ((reconnectAfterS, "drop"), (resetAfterS, "reset"), (stallAfterS, "stall")) if s > 0]
        self.downForS = downForS
        self.quitOnExit = quitOnExit
        self.stop = stop or threading.Event()
        self.commands = commands or queue.Queue()
        self.exitSeen = False
        self.connections = 0
        self.wantConnected = True

    def close(self):
        for attr in ("record", "lines"):
            fh = getattr(self, attr)
            if fh:
                fh.close()
                setattr(self, attr, None)

    def lf_log(self, **fields):
        """One JSON line of the lines log: receive time, connection and a line or an event."""
        if self.lines:
            self.lines.write(json.dumps({"t": round(time.time(), 6), "connection": self.connections, **fields}) + "\n")
            self.lines.flush()

    def lf_command(self, timeoutS):
        try:
            return self.commands.get(timeout=timeoutS) if timeoutS > 0 else self.commands.get_nowait()
        except queue.Empty:
            return None

    def lf_apply(self, cmd):
        """Applies a command; returns what the current connection must do: None, "drop", "reset", "stall", "quit"."""
        if cmd == "quit":
            self.stop.set()
            return "quit"
        if cmd in ("drop", "reset", "stall"):
            return cmd
        if cmd == "disconnect":
            self.wantConnected = False
            return "drop"
        if cmd == "connect":
            self.wantConnected = True
            return None
        if cmd:
            lf_say(f"unknown command {cmd!r} (drop, reset, stall, disconnect, connect, quit)")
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
        """Answers the version query; True when the answer ends the connection."""
        parts = gf_answerParts(self.answer, self.edition, self.versionText, self.raw, self.answerText)
        for i, part in enumerate(parts):
            # A stop ends the pause and the answer.
            if i and self.stop.wait(self.splitPauseS):
                break
            sock.sendall(part)
        closing = self.answer in CLOSING_ANSWERS
        if parts:
            lf_say(f"version query answered ({self.answer}): {lf_shown(b''.join(parts))}")
        else:
            lf_say(f"version query not answered ({self.answer})")
        if closing:
            lf_say("closing the connection after the version query")
        return closing

    def lf_lines(self, sock, pending):
        """Handles the complete lines in pending; returns the rest and an action or None."""
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            line += NEWLINE
            lf_say(f"received {line!r}")
            self.lf_log(line=line.decode("latin-1"))
            text = line.rstrip(b"\r\n")
            if text == VERSION_QUERY:
                try:
                    if self.lf_answer(sock):
                        return pending, "hangup"
                except OSError as e:
                    lf_say(f"answer failed: {e}")
                    return pending, "closed"
            elif text == b"exit":
                self.exitSeen = True
        return pending, None

    def lf_session(self, sock):
        """Until the peer closes or a command ends it; returns "closed", "hangup", "drop", "reset" or "quit"."""
        self.connections += 1
        lf_say(f"connected to {self.host}:{self.port} (connection {self.connections})")
        self.lf_log(event="connected")
        start = time.monotonic()
        timed = list(self.timedActions) if self.connections == 1 else []
        stalled = False
        pending = b""
        try:
            while not self.stop.is_set():
                # Commands and timed actions are looked at after the wait for data: data that came after a
                # command or a deadline is never read before it, however late this thread runs.
                ready = [] if stalled else select.select([sock], [], [], 0.05)[0]
                actions = []
                while (cmd := self.lf_command(0)) is not None:
                    actions.append(self.lf_apply(cmd))
                    if actions[-1] not in (None, "stall"):
                        break
                now = time.monotonic()
                actions += [action for s, action in timed if now - start >= s]
                timed = [(s, action) for s, action in timed if now - start < s]
                for action in filter(None, actions):
                    if action != "stall":
                        return action
                    if not stalled:
                        lf_say("stalled: reading and answering no more")
                        stalled = True
                if stalled:
                    self.stop.wait(0.05)
                    continue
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
                pending, action = self.lf_lines(sock, pending + data)
                if action:
                    return action
            return "quit"
        finally:
            if pending:
                # A line the program left without its end.
                self.lf_log(line=pending.decode("latin-1"))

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
                    elif outcome == "reset":
                        # No linger: the close sends a reset instead of an orderly end.
                        lf_say("resetting the connection")
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.lf_log(event="disconnected", how=outcome)
                lf_say("disconnected")
                if outcome == "quit" or (self.exitSeen and self.quitOnExit):
                    break
                self.lf_pause(0.25 if outcome == "closed" else self.downForS)
        finally:
            self.close()


def lf_readCommands(commands):
    for raw in sys.stdin:
        commands.put(raw.strip().lower())


def lf_cmdLink(args, stop, commands=None):
    host = gf_loopbackHost(args.host)
    if not 1 <= args.port <= 65535:
        raise UsageError("--port must be a number from 1 to 65535")
    if (args.answer == "raw") != (args.raw is not None):
        raise UsageError("--answer raw and --raw TEXT go together")
    raw = gf_rawBytes(args.raw) if args.raw is not None else b""
    if args.split_pause < 0:
        raise UsageError("--split-pause must not be negative")
    answerText = args.answer_text.encode("utf-8") if args.answer_text is not None else None
    if commands is None:
        commands = queue.Queue()
        if not args.no_stdin:
            threading.Thread(target=lf_readCommands, args=(commands,), daemon=True).start()
    link = Link(host, args.port, args.edition, args.answer, args.record, args.version_text, args.reconnect_after,
                args.down_for, args.quit_on_exit, stop, commands, raw, args.lines, args.reset_after,
                args.stall_after, answerText, args.split_pause)
    timer = threading.Timer(args.duration, stop.set) if args.duration > 0 else None
    if timer:
        timer.daemon = True
        timer.start()
    try:
        link.run()
    finally:
        if timer:
            timer.cancel()
    return 0


# ---------------------------------------------------------------- checks of the lines the program sends

class LineError(ValueError):
    pass


QS121_FIELDS = ("pitch", "bank", "heading", "altitude", "groundspeed", "latitude", "longitude")
# How each field is printed: whole numbers, six decimals, or the shortest text that reads back the same.
QS121_FORMS = ("integer", "integer", "fixed6", "integer", "shortest", "fixed6", "fixed6")
FORM_RES = {
    "integer": re.compile(r"-?(?:0|[1-9]\d*)"),
    "fixed6": re.compile(r"-?(?:0|[1-9]\d*)\.\d{6}"),
    "shortest": re.compile(r"-?(?:0|[1-9]\d*)(?:\.\d+)?(?:e[-+]\d{2,3})?"),
}
MILLISECONDS_RE = re.compile(r"0|[1-9]\d*")
LINE_END = "\r\n"


def gf_shortestText(value):
    """A finite double as C++ std::to_chars prints it without a format: the shortest of fixed and exponent
    forms of its shortest round-trip digits, fixed on a tie (100000.0 -> "1e+05", 1500000.0 -> "1500000")."""
    sign, digitTuple, exponent = decimal.Decimal(repr(float(value))).normalize().as_tuple()
    digits = "".join(map(str, digitTuple))
    n = len(digits)
    sci = digits[0] + ("." + digits[1:] if n > 1 else "")
    power = n - 1 + exponent
    sci += f"e{'-' if power < 0 else '+'}{abs(power):02d}"
    if exponent >= 0:
        fixed = digits + "0" * exponent
    elif -exponent < n:
        fixed = digits[:n + exponent] + "." + digits[n + exponent:]
    else:
        fixed = "0." + "0" * (-exponent - n) + digits
    return ("-" if sign else "") + (fixed if len(fixed) <= len(sci) else sci)


def lf_lineBody(line, prefix):
    text = line.decode("latin-1") if isinstance(line, bytes) else line
    if not text.endswith(LINE_END) or "\r" in text[:-2] or "\n" in text[:-2]:
        raise LineError(f"{text!r} does not end with one CR LF")
    if not text.startswith(prefix):
        raise LineError(f"{text!r} does not start with {prefix!r}")
    return text[len(prefix):-len(LINE_END)]


def gf_checkQs121(line):
    """The values of a position line by field name, as printed (pitch and bank x 100000, heading, latitude and
    longitude in radians, altitude x 1000, ground speed x 1000); LineError names the first fault."""
    fields = lf_lineBody(line, "Qs121=").split(";")
    if len(fields) != len(QS121_FIELDS):
        raise LineError(f"{len(fields)} fields instead of {len(QS121_FIELDS)}")
    for number, (name, form, text) in enumerate(zip(QS121_FIELDS, QS121_FORMS, fields), start=1):
        if not FORM_RES[form].fullmatch(text) or (form == "shortest" and gf_shortestText(float(text)) != text):
            raise LineError(f"field {number} ({name}) {text!r} is not in the {form} form")
    return {name: float(text) for name, text in zip(QS121_FIELDS, fields)}


def gf_checkQs123(line, zuluS=None, toleranceS=0.0):
    """The simulator time of a time line in whole seconds; with zuluS, it must lie within toleranceS of it."""
    body = lf_lineBody(line, "Qs123=")
    if not MILLISECONDS_RE.fullmatch(body):
        raise LineError(f"{body!r} is not a whole number of milliseconds")
    ms = int(body)
    if ms % 1000 or ms < 1000:
        raise LineError(f"{ms} is not a whole number of seconds after 1970")
    seconds = ms // 1000
    if zuluS is not None and abs(seconds - zuluS) > toleranceS:
        raise LineError(f"{seconds} is {seconds - zuluS:+.0f} s from the zulu time {zuluS:.0f}")
    return seconds


def gf_readLines(path):
    """The records of a --lines log."""
    records = []
    with open(path, encoding="ascii") as fh:
        for number, raw in enumerate(fh, start=1):
            if not raw.strip():
                continue
            try:
                records.append(json.loads(raw))
            except ValueError:
                raise UsageError(f"{path}: line {number} is not a JSON record") from None
    return records


def gf_checkLines(records, zuluS=None, toleranceS=60.0):
    """Problems of the received lines, as texts naming the record; an empty list when all is well."""
    exact = {"Qs999=version" + LINE_END, "exit" + LINE_END}
    problems = []
    for number, rec in enumerate(records, start=1):
        line = rec.get("line")
        if line is None or line in exact:
            continue
        try:
            if line.startswith("Qs121="):
                gf_checkQs121(line)
            elif line.startswith("Qs123="):
                gf_checkQs123(line, zuluS, toleranceS)
            else:
                raise LineError(f"unexpected line {line!r}")
        except LineError as e:
            problems.append(f"record {number} (connection {rec.get('connection')}): {e}")
    return problems


def lf_cmdCheck(args, stop):
    records = gf_readLines(args.lines)
    zulu = None if args.zulu is None else gf_epochSeconds(args.zulu)
    problems = gf_checkLines(records, zulu, args.tolerance)
    for text in problems:
        lf_say(text)
    lf_say(f"{sum(1 for r in records if 'line' in r)} lines checked, {len(problems)} problems")
    return 1 if problems else 0


# ---------------------------------------------------------------- reference readings of a feed

def lf_rules():
    """The reference rules of the program's readers (kept beside the tool's tests)."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "tests"))
    import datagram_rules
    return datagram_rules


def gf_classifyFeed(entries, ctx):
    """One record per datagram: its feed line, label, outcome kind and text, and the fields of a queued record."""
    rules = lf_rules()
    out = []
    for e in entries:
        outcome = rules.classify(e.datagram, ctx)
        out.append({"line": e.lineNo, "label": e.label, "kind": outcome.kind, "text": outcome.text,
                    "record": outcome.record})
    return out


def lf_cmdClassify(args, stop):
    rules = lf_rules()
    ctx = rules.Context(args.centre[0], args.centre[1], args.range, args.park, args.reference, args.airborne_only,
                        args.park_elev)
    for record in gf_classifyFeed(feedgen.gf_readFeed(args.feed), ctx):
        print(json.dumps(record))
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


def lf_hubTypes(text):
    types = tuple(t for t in text.split(",") if t)
    unknown = [t for t in types if t not in {name for name, _ in feedgen.TYPES}]
    if not types or unknown:
        raise argparse.ArgumentTypeError(f"unknown model in {text!r}; known: "
                                         + ",".join(name for name, _ in feedgen.TYPES))
    return types


def lf_cmdGen(args, stop):
    import random
    rng = random.Random(args.seed)
    kind = args.kind
    layout = "offset seconds, then datagram fields 0..28"
    context = []
    if kind == "malformed":
        entries = feedgen.gf_malformedEntries(args.lat, args.lon, args.elev)
    elif kind == "filtered":
        entries = feedgen.gf_filteredEntries(args.lat, args.lon, args.elev, args.range)
        context = [f"read with the centre and the park airport at {args.lat:.6f},{args.lon:.6f} "
                   f"({args.elev:g} ft), RANGE {args.range:g} nm, AIRBORNE_ONLY off"]
    elif kind in ("qnh", "qnhforms"):
        layout = "offset seconds, then the QNH datagram"
        entries = feedgen.gf_qnhFormEntries() if kind == "qnhforms" else \
            feedgen.gf_qnhSequence([lf_qnhValue(v) for v in args.values.split(",")], args.interval, args.start)
    elif kind == "hub":
        entries = feedgen.gf_hubEntries(args.lat, args.lon, args.elev, args.heading, args.count, args.radius,
                                        args.duration, args.interval, args.seed, args.code or "null",
                                        ground=args.ground, types=args.types)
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
    header = ["rtstand gen " + " ".join(shown), layout, *context]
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


GEN_KINDS = ("landing", "taxi", "pushback", "overflight", "hub", "malformed", "filtered", "qnh", "qnhforms")
GEN_HELP = {
    "landing": "--lat/--lon/--heading/--elev: the runway threshold, its true heading and elevation",
    "taxi": "--lat/--lon/--heading: the start; --stand LAT,LON --stand-heading, optional --via LAT,LON ...",
    "pushback": "--lat/--lon/--heading: the stand; --runway LAT,LON --runway-heading --elev, optional --via",
    "overflight": "--lat/--lon: a point on the path, --heading, --alt, --length",
    "hub": "--lat/--lon/--elev: the centre, --heading of its runway, --count, --radius, --duration; --ground N: "
           "a steady hub, N of the count taxiing within 5 nm and the others crossing, for the whole duration; "
           "--types: its models",
    "malformed": "--lat/--lon/--elev: where the otherwise valid datagrams are",
    "filtered": "--lat/--lon/--elev: the centre and park airport, --range: RANGE in nm",
    "qnh": "--values V1,V2,... (JSON or text) one every --interval seconds from --start; replay it with --qnh-feed",
    "qnhforms": "the forms of the QNH datagram, labelled; replay it with --qnh-feed",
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
    r.add_argument("--qnh-feed", help="feed of QNH datagrams sent at their offsets, in place of --qnh")
    r.add_argument("--epoch", help="stamp each datagram with this time plus its offset, whatever --speed: "
                                   "epoch seconds or ISO UTC (2024-06-14T09:30:00Z); default: the time of sending")
    r.add_argument("--repeat", type=int, default=1, help="send the feed this many times back to back, each copy's "
                   "offsets shifted past the end of the one before")
    r.add_argument("--time-anchor", help="stamp each datagram with anchor + (now - anchor) x speed, the program's "
                                         "scaled clock: epoch seconds or ISO UTC; default: the replay's start")
    r.add_argument("--sent-log", help="append a JSON line for each traffic datagram sent: its time (Unix seconds), "
                                      "feed offset and callsign")

    k = sub.add_parser("link", help="connect to the program's TCP port and answer it")
    k.add_argument("--host", default="127.0.0.1")
    k.add_argument("--port", type=int, default=10747)
    k.add_argument("--edition", choices=sorted(LEVELS), default="standard")
    k.add_argument("--answer", choices=ANSWERS, default="normal",
                   help="raw: the --raw bytes, then close; close: close without an answer; "
                        f"oversize: a {OVERSIZE_ANSWER_BYTES}-byte answer")
    k.add_argument("--raw", help="the raw answer, with backslash escapes (\\r, \\n, \\xNN)")
    k.add_argument("--answer-text", help="send exactly this text as the version answer (normal, split, oversize)")
    k.add_argument("--split-pause", type=float, default=SPLIT_PAUSE_S,
                   help="seconds between the two parts of --answer split")
    k.add_argument("--version-text", default="1.0.0")
    k.add_argument("--record", help="file that receives every byte the program sends")
    k.add_argument("--lines", help="JSON-lines log: each received line with its time and connection, and "
                                   "a mark when a connection begins and ends")
    k.add_argument("--reconnect-after", type=float, default=0.0,
                   help="drop the first connection after this many seconds and connect again")
    k.add_argument("--reset-after", type=float, default=0.0,
                   help="reset the first connection (SO_LINGER 0) after this many seconds and connect again")
    k.add_argument("--stall-after", type=float, default=0.0,
                   help="stop reading and answering on the first connection after this many seconds")
    k.add_argument("--down-for", type=float, default=1.0, help="seconds to stay away after a drop")
    k.add_argument("--quit-on-exit", action="store_true", help="end when the program said exit and closed")
    k.add_argument("--duration", type=float, default=0.0, help="end after this many seconds; 0 = no limit")
    k.add_argument("--no-stdin", action="store_true", help="take no commands from standard input")

    c = sub.add_parser("check", help="check the lines of a --lines log: Qs121 forms, Qs123 time, CR LF")
    c.add_argument("lines")
    c.add_argument("--zulu", help="the simulator's time, epoch seconds or ISO UTC; Qs123 must lie near it")
    c.add_argument("--tolerance", type=float, default=60.0, help="seconds Qs123 may lie from --zulu")

    f = sub.add_parser("classify", help="the reference reading of every datagram of a feed, one JSON line each")
    f.add_argument("feed")
    f.add_argument("--centre", type=lf_point, required=True, help="LAT,LON of the range filter's centre")
    f.add_argument("--range", type=float, default=feedgen.DEFAULT_RANGE_NM, help="RANGE, nm")
    f.add_argument("--park", type=lf_point, help="LAT,LON of the park airport; none when not given")
    f.add_argument("--park-elev", type=float, default=0.0, help="the park airport's listed elevation, feet")
    f.add_argument("--reference", type=float, help="the reference elevation, feet; unknown when not given")
    f.add_argument("--airborne-only", action="store_true", help="AIRBORNE_ONLY set")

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
    g.add_argument("--ground", type=int, default=0, help="hub: how many of --count taxi within 5 nm (steady hub)")
    g.add_argument("--types", type=lf_hubTypes, help="hub: the models to choose from, comma-separated (all known)")
    g.add_argument("--interval", type=float, default=feedgen.DEFAULT_INTERVAL_S,
                   help="seconds between positions of one aircraft (qnh: between values)")
    g.add_argument("--range", type=float, default=feedgen.DEFAULT_RANGE_NM, help="RANGE, nm (filtered)")
    g.add_argument("--values", help="QNH values, comma-separated (qnh)")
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
    if args.kind == "qnh" and not args.values:
        raise UsageError("gen qnh needs --values V1,V2,...")
    if args.kind == "filtered" and args.range <= feedgen.PARK_GROUND_NM + 0.1:
        raise UsageError("--range must be above 5.1 nm: the ground rows lie inside it")
    if args.kind == "hub" and args.count < 1:
        raise UsageError("--count must be at least 1")
    if args.kind == "hub" and not 0 <= args.ground <= args.count:
        raise UsageError("--ground must lie between 0 and --count")
    if args.hexid is not None and not 10000 < args.hexid <= 0xFFFFFFFF:
        raise UsageError("--hexid must be above 10000")


def gf_runCommand(argv, stop, commands=None):
    """One command line until its end or the stop event; its exit code. The link takes its commands from the
    queue when one is given, else from standard input."""
    args = lf_parser().parse_args(argv)
    try:
        if args.command == "replay":
            return lf_cmdReplay(args, stop)
        if args.command == "link":
            return lf_cmdLink(args, stop, commands)
        if args.command == "check":
            return lf_cmdCheck(args, stop)
        if args.command == "classify":
            return lf_cmdClassify(args, stop)
        args.argv = argv[1:]
        lf_checkGen(args)
        return lf_cmdGen(args, stop)
    except (UsageError, feedgen.FeedError, OSError) as e:
        print(f"rtstand: {e}", file=sys.stderr, flush=True)
        return EXIT_USAGE


def main(argv=None):
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    return gf_runCommand(sys.argv[1:] if argv is None else argv, stop)


if __name__ == "__main__":
    sys.exit(main())
