# Scenario steps that only the Windows program under wine has: the end of the user's session, the internet zone
# mark of a new version.
import json
import os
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
