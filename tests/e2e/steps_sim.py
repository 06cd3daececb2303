# Scenario steps for the program's outside links: the simulator's generations, a RealTraffic link that takes
# commands, a UDP port held by someone else, the settings file and the download server's request log.
import json
import os
import re
import socket
import subprocess
import sys
import xml.etree.ElementTree as ET

import e2e_support as e2e
from scenario_driver import gf_setParameters, step

LINK_COMMANDS = ("drop", "reset", "stall", "disconnect", "connect", "quit")


def gf_settings(run):
    """parameters.xml as {name: value}; AssertionError when it does not parse."""
    try:
        root = ET.parse(run.settingsPath).getroot()
    except (OSError, ET.ParseError) as e:
        raise AssertionError(f"parameters.xml does not read: {e}") from None
    params = root if root.tag == "parameters" else root.find("parameters")
    if params is None:
        raise AssertionError("parameters.xml has no parameters element")
    return {p.get("name"): p.get("value") for p in params.findall("parameter")}


def lf_downloadRequests(run, name):
    """How many requests dlserver logged for a path that ends with name."""
    try:
        with open(run.path("dlserver.log"), "r", encoding="utf-8") as f:
            return sum(1 for line in f if line.strip() and json.loads(line)["path"].endswith("/" + name))
    except FileNotFoundError:
        return 0


@step("makeSimPackages")
def st_makeSimPackages(run, folder, official):
    """The Steam packages folder of a simulator generation below the run's roaming folder: an empty official
    folder and the sample Community folder (linked)."""
    packages = os.path.join(run.env["APPDATA"], folder, "Packages")
    os.makedirs(os.path.join(packages, official), exist_ok=True)
    os.symlink(os.path.join(e2e.SAMPLE, "Community"), os.path.join(packages, "Community"), target_is_directory=True)


@step("setSettings")
def st_setSettings(run, values):
    """Writes keys into parameters.xml while the program runs (only while it cannot be saving them)."""
    gf_setParameters(run.settingsPath, values)


@step("expectSettings")
def st_expectSettings(run, values):
    have = gf_settings(run)
    wrong = {k: have.get(k) for k, v in values.items() if have.get(k) != v}
    if wrong:
        raise AssertionError(f"parameters.xml has {wrong}, want {values}; " + run.diagnosis())


@step("expectLogOrder")
def st_expectLogOrder(run, patterns, after=None):
    """The regexes match in this order in Log.txt (each after the previous match; the first after `after`)."""
    log = run.log()
    at = 0
    if after is not None:
        m = re.search(after, log, re.M)
        if not m:
            raise AssertionError(f"Log.txt has no {after!r}; " + run.diagnosis())
        at = m.end()
    for pattern in patterns:
        m = re.compile(pattern, re.M).search(log, at)
        if not m:
            raise AssertionError(f"Log.txt has no {pattern!r} after offset {at}; " + run.diagnosis())
        at = m.end()


@step("expectNoLogAfter")
def st_expectNoLogAfter(run, after, pattern):
    """No match of pattern in Log.txt after the first match of `after`."""
    log = run.log()
    m = re.search(after, log, re.M)
    if not m:
        raise AssertionError(f"Log.txt has no {after!r}; " + run.diagnosis())
    bad = re.compile(pattern, re.M).search(log, m.end())
    if bad:
        raise AssertionError(f"Log.txt has {bad.group(0)!r} after {after!r}; " + run.diagnosis())


# ---------------------------------------------------------------- the simulator's end

@step("killSimstand")
def st_killSimstand(run):
    """simstand vanishes at once (SIGKILL): its links close without a QUIT record."""
    run.simstand.kill()
    run.simstand.wait(timeout=e2e.STOP_TIMEOUT_S)


def lf_linkChecks(run):
    """How often the program set its notification group's priority again after registering it: SimClient's
    check of a link on which dispatch has failed for a second."""
    for client in run.world().get("clients", []):
        if client.get("name") == "Tarvelon":
            return max(0, client.get("registration", []).count("SetNotificationGroupPriority 301 1") - 1)
    return 0


@step("waitLinkChecks")
def st_waitLinkChecks(run, count):
    """simstand has seen count link checks from the program, one for each second of a silent link."""
    def checked():
        if run.tarvelon.poll() is not None:
            raise AssertionError(f"the program ended ({run.tarvelon.returncode}) on the silent link; "
                                 + run.diagnosis())
        return lf_linkChecks(run) >= int(count)

    run.wait(checked, f"the program never checked the silent link {count} times")


# ---------------------------------------------------------------- RealTraffic's side

@step("startCommandedLink")
def st_startCommandedLink(run, args=()):
    """Everything as "start" does, but the rtstand link reads commands (drop, reset, ...) from the test."""
    e2e.lf_executable("TARVELON_EXE")
    run.startDlserver()
    run.startSimstand()
    run.startProgram()
    out = open(run.path("rtlink.out"), "ab")
    link = subprocess.Popen([sys.executable, e2e.RTSTAND, "link", "--lines", run.path("rt_lines.jsonl"),
                             *[str(a) for a in args]], stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.PIPE)
    out.close()
    run.procs.append(link)
    run.notes["link"] = link
    run.wait(run.linkConnected, "no RealTraffic link")


@step("linkCommand")
def st_linkCommand(run, command):
    if command not in LINK_COMMANDS:
        raise AssertionError(f"unknown link command {command!r}")
    link = run.notes["link"]
    link.stdin.write((command + "\n").encode("ascii"))
    link.stdin.flush()


@step("noteLinkLines")
def st_noteLinkLines(run):
    """Marks how far the link's line log reached, for expectLinkLines."""
    run.notes["linkMark"] = len(run.linkLines())


@step("waitLinkLine")
def st_waitLinkLine(run, prefix, connection=None):
    """A line from the program that starts with prefix, after the mark, on the given connection (1 = first)."""
    def seen():
        rows = run.linkLines()[run.notes.get("linkMark", 0):]
        return any(r.get("line", "").startswith(prefix) and connection in (None, r["connection"]) for r in rows)

    run.wait(seen, f"the link never received {prefix!r} on connection {connection}")


@step("expectLinkLineCount")
def st_expectLinkLineCount(run, prefix, count):
    n = sum(1 for r in run.linkLines() if r.get("line", "").startswith(prefix))
    if n != count:
        raise AssertionError(f"the link received {n} x {prefix!r}, want {count}; " + run.diagnosis())


# ---------------------------------------------------------------- a UDP port held elsewhere

@step("holdUdpPort")
def st_holdUdpPort(run, port):
    """Binds 127.0.0.1:port before the program does, so that its reader cannot."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", int(port)))
    run.notes.setdefault("heldPorts", {})[int(port)] = s


@step("freeUdpPort")
def st_freeUdpPort(run, port):
    run.notes["heldPorts"].pop(int(port)).close()


# ---------------------------------------------------------------- the download server

@step("noteDownloads")
def st_noteDownloads(run, name, atLeast=0):
    """Marks how often the program asked dlserver for name so far; it must have asked atLeast times."""
    n = lf_downloadRequests(run, name)
    if n < int(atLeast):
        raise AssertionError(f"{n} requests for {name} so far, want at least {atLeast}; " + run.diagnosis())
    run.notes.setdefault("downloads", {})[name] = n


@step("expectDownloads")
def st_expectDownloads(run, name, more):
    """The program asked dlserver for name `more` times since noteDownloads."""
    n = lf_downloadRequests(run, name) - run.notes["downloads"][name]
    if n != int(more):
        raise AssertionError(f"{n} requests for {name} since the mark, want {more}; " + run.diagnosis())
