# Scenario steps on the user's own folders: a Community folder laid out by the scenario, the scanned liveries it
# gives, and a second start of the program on what the first one saved.
import os
import shutil
import time
import xml.etree.ElementTree as ET

import e2e_support as e2e
import prepare
from scenario_driver import step


def gf_communityPath(run):
    return os.path.join(run.env["APPDATA"], prepare.SIM_PACKAGES, "Community")


@step("makeCommunity")
def st_makeCommunity(run, copies=None, files=None, folders=()):
    """Before the start: the Community folder becomes a folder of the run holding copies of sample packages
    ({"<folder name>": "<sample package>"}), files ({"<path>": "<text>"}, UTF-8 with CRLF line ends) and empty
    folders, each path relative to the Community folder."""
    community = gf_communityPath(run)
    os.unlink(community)
    os.makedirs(community)
    for name, package in (copies or {}).items():
        shutil.copytree(os.path.join(e2e.SAMPLE, "Community", package), os.path.join(community, name))
    for path, text in (files or {}).items():
        target = os.path.join(community, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w", encoding="utf-8", newline="\r\n") as f:
            f.write(text)
    for path in folders:
        os.makedirs(os.path.join(community, path), exist_ok=True)


@step("expectLiveries")
def st_expectLiveries(run, rows):
    """output/LiveriesScanned.xml holds exactly the rows [title, airline, model]."""
    path = os.path.join(run.programDir, "output", "LiveriesScanned.xml")
    try:
        got = sorted([e.get("t"), e.get("a"), e.get("m")] for e in ET.parse(path).getroot().iter("l"))
    except (OSError, ET.ParseError) as e:
        raise AssertionError(f"{path}: {e}; " + run.diagnosis()) from None
    if got != sorted(rows):
        raise AssertionError(f"LiveriesScanned.xml holds {got}, want {sorted(rows)}")


@step("expectParameters")
def st_expectParameters(run, settings):
    """parameters.xml holds the values ({"<key>": "<value>"})."""
    try:
        got = {p.get("name"): p.get("value") for p in ET.parse(run.settingsPath).getroot().iter("parameter")}
    except (OSError, ET.ParseError) as e:
        raise AssertionError(f"{run.settingsPath}: {e}; " + run.diagnosis()) from None
    wrong = {k: got.get(k) for k, v in settings.items() if got.get(k) != v}
    if wrong:
        raise AssertionError(f"parameters.xml holds {wrong}, want {settings}")


@step("restart")
def st_restart(run):
    """After the program ended: it starts again in the same folders, against the same stand-ins."""
    if run.tarvelon.poll() is None:
        raise AssertionError("the program is still running")
    run.notes["logAtRestart"] = len(run.log())
    run.startProgram()
    run.notes["programStarted"] = time.monotonic()
    run.wait(lambda: sum(c["open"] for c in run.world()["clients"]) >= 1, "the program did not connect again")
