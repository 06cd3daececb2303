# Scenario steps that only the Windows program under wine has: the end of the user's session, the internet zone
# mark of a new version, the user's hand on the window.
import json
import os
import re
import shutil
import subprocess
import zipfile

import prepare
from scenario_driver import step

# wineboot waits for each window's answer to WM_ENDSESSION; the program's own limit there is 5 s.
END_SESSION_TIMEOUT_S = 30.0


@step("endSession")
def st_endSession(run):
    """The user's session ends: wineboot sends every window of the run's prefix WM_QUERYENDSESSION, then
    WM_ENDSESSION, as Windows does at a log-off or shut-down, and returns once they have answered."""
    limit = min(END_SESSION_TIMEOUT_S, run.left())
    try:
        r = subprocess.run([prepare.gf_wine(), "wineboot", "--end-session"], env=run.env, capture_output=True,
                           timeout=limit)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"wineboot --end-session did not return within {limit:.1f} s; " + run.diagnosis()) \
            from None
    if r.returncode != 0:
        raise AssertionError(f"wineboot --end-session failed ({r.returncode}): "
                             f"{r.stderr.decode(errors='replace')[-400:]}; " + run.diagnosis())


INTERNET_ZONE_MARK = b"[ZoneTransfer]\r\nZoneId=3\r\n"


@step("serveNewVersion")
def st_serveNewVersion(run, version=(11, 15, 0)):
    """Before the start: dlserver serves a copy of the sample server with a newer program version, its package
    holding install_new_version.exe, and its release notes."""
    root = run.path("server")
    shutil.copytree(run.serverRoot, root)
    with open(os.path.join(root, "versions.json"), encoding="utf-8") as f:
        versions = json.load(f)
    versions["msfs"] = dict(zip(("major", "minor", "patch"), version))
    with open(os.path.join(root, "versions.json"), "w", encoding="utf-8") as f:
        json.dump(versions, f)
    os.makedirs(os.path.join(root, "release", "Tarvelon"))
    with zipfile.ZipFile(os.path.join(root, "release", "Tarvelon", "latest_version.zip"), "w") as z:
        z.writestr("install_new_version.exe", b"MZ new version")
    os.makedirs(os.path.join(root, "docs"))
    with open(os.path.join(root, "docs", "ReleaseNotes.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\n%%EOF\n")
    run.serverRoot = root


@step("expectZoneMark")
def st_expectZoneMark(run, paths):
    """Each file of the program's folder carries the internet zone mark. wine keeps a file's Zone.Identifier
    stream as a file of its own beside it, named with the colon."""
    for path in paths:
        stream = os.path.join(run.programDir, path) + ":Zone.Identifier"
        try:
            with open(stream, "rb") as f:
                mark = f.read()
        except OSError as e:
            raise AssertionError(f"{path} has no Zone.Identifier stream: {e}; " + run.diagnosis()) from None
        if mark != INTERNET_ZONE_MARK:
            raise AssertionError(f"{path}:Zone.Identifier holds {mark!r}, want {INTERNET_ZONE_MARK!r}")


# The install path's edit field (its control id in the window).
INSTALL_PATH_FIELD = 32788
# A restart ends the run and starts the next: close-down, countdown, start-up and both links, at the scenario's
# time scale; wine's own start of a thread or a socket is slow on a busy machine.
RESTART_TIMEOUT_S = 60.0
WINDRIVE_TIMEOUT_S = 30.0


def lf_windrive(run, *args):
    """windrive.exe (beside the program's build, or WINDRIVE_EXE) acts on the program's window in the run's
    prefix."""
    exe = os.environ.get("WINDRIVE_EXE") or os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(os.environ["TARVELON_EXE"]))), "tools", "windrive",
        "windrive.exe")
    if not os.path.isfile(exe):
        raise AssertionError(f"windrive.exe not found at {exe}")
    try:
        r = subprocess.run([prepare.gf_wine(), exe, *args], env=run.env, capture_output=True,
                           timeout=min(WINDRIVE_TIMEOUT_S, run.left()))
    except subprocess.TimeoutExpired:
        raise AssertionError(f"windrive {args[0]} did not return; " + run.diagnosis()) from None
    if r.returncode != 0:
        raise AssertionError(f"windrive {args[0]} failed ({r.returncode}): "
                             f"{r.stderr.decode(errors='replace')[-400:]}; " + run.diagnosis())


def lf_installPath(run):
    """The install path the run found, as its log names it."""
    found = re.findall(r'^MSFS(?:_2024)?_INSTALL_PATH="(.+)"$', run.log(), re.M)
    if not found:
        raise AssertionError("the log names no install path; " + run.diagnosis())
    return found[-1]


def lf_simConnections(run):
    """The number of simstand's newest connection: a closed one leaves its dump."""
    return max((c["id"] for c in run.world()["clients"]), default=0)


def lf_linkConnections(run):
    """rtstand's connections, and those the program took as its link: a connection can reach the port before the
    run that listens on it takes it."""
    return (sum(1 for r in run.linkLines() if r.get("event") == "connected"),
            len(re.findall(r"^RealTraffic connected$", run.log(), re.M)))


@step("restartByTypedPath")
def st_restartByTypedPath(run, times):
    """The user types the install path into its field again and presses Enter, `times` times in a row, each
    once the run before is connected: every restart stops and joins the run's threads, and the next run must
    connect to RealTraffic and the simulator again."""
    path = lf_installPath(run)
    restartLine = re.compile(r"^Restart countdown finished", re.M)
    for i in range(1, times + 1):
        restarts = len(restartLine.findall(run.log()))
        sim = lf_simConnections(run)
        link = lf_linkConnections(run)
        lf_windrive(run, "enter", str(INSTALL_PATH_FIELD), path)
        run.wait(lambda: len(restartLine.findall(run.log())) > restarts,
                 f"restart {i} of {times}: the typed path did not restart the run", RESTART_TIMEOUT_S)
        run.wait(lambda: lf_simConnections(run) > sim,
                 f"restart {i} of {times}: the new run did not connect to the simulator", RESTART_TIMEOUT_S)
        run.wait(lambda: all(now > before for now, before in zip(lf_linkConnections(run), link)),
                 f"restart {i} of {times}: the new run did not connect to RealTraffic", RESTART_TIMEOUT_S)


@step("closeWindow")
def st_closeWindow(run):
    """The user presses the window's close button."""
    lf_windrive(run, "close")
