# Scenario steps for a kill -9 in the middle of a save: the program is stopped (SIGSTOP, by the preloaded
# stop_at_rename library) just before or just after the rename onto a file, then killed; the files it leaves.
import os
import re
import signal
import xml.etree.ElementTree as ET

from scenario_driver import step
from steps_sim import gf_settings

# Wall seconds a stopped or killed program gets to show it, beyond which the step fails.
STATE_TIMEOUT_S = 20.0


def lf_procState(pid):
    """The state letter of /proc/<pid>/stat ("T" when stopped), or None when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat", "r", encoding="ascii") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def lf_fileState(path):
    """(bytes, inode) of the file, or None when it does not exist."""
    try:
        with open(path, "rb") as f:
            return f.read(), os.fstat(f.fileno()).st_ino
    except FileNotFoundError:
        return None


def lf_readsAsXml(path, what):
    try:
        ET.parse(path)
    except (OSError, ET.ParseError) as e:
        raise AssertionError(f"{what} {path} does not read: {e}") from None


@step("startProgramAgain")
def st_startProgramAgain(run, stopAtRename=None, when=None, waitLog="positions \\("):
    """Starts the program once more on the same folder (the stand-ins stay); with stopAtRename (an fnmatch
    pattern) and when ("before"/"after") the program stops itself at that rename. Waits for waitLog in the new
    Log.txt."""
    env = dict(run.env)
    if stopAtRename:
        lib = os.environ.get("STOP_AT_RENAME_LIB")
        if not lib or not os.path.isfile(lib):
            raise AssertionError("STOP_AT_RENAME_LIB does not name the built stop_at_rename library")
        asan = os.environ.get("ASAN_OPTIONS", "")
        env.update({"LD_PRELOAD": lib, "STOP_AT_RENAME": stopAtRename, "STOP_AT_RENAME_WHEN": when,
                    "ASAN_OPTIONS": f"{asan}:verify_asan_link_order=0" if asan else "verify_asan_link_order=0"})
    if run.tarvelon is not None and run.tarvelon.poll() is None:
        raise AssertionError("the program still runs")
    saved, run.env = run.env, env
    try:
        # Log.txt of the last run stays beside it, so the waits below see the new run only.
        if os.path.exists(run.logPath):
            runs = run.notes.setdefault("programRuns", 0) + 1
            run.notes["programRuns"] = runs
            os.replace(run.logPath, run.logPath + f".run{runs}")
        run.startProgram()
    finally:
        run.env = saved
    if waitLog:
        run.wait(lambda: re.search(waitLog, run.log(), re.M), f"the new run never logged {waitLog!r}")


@step("noteFile")
def st_noteFile(run, path, name):
    """Remembers the file's bytes and inode under name (for expectFileState)."""
    state = lf_fileState(path)
    if state is None:
        raise AssertionError(f"{path} does not exist; " + run.diagnosis())
    lf_readsAsXml(path, name)
    run.notes.setdefault("files", {})[name] = state


@step("killAtRename")
def st_killAtRename(run, when):
    """SIGTERM starts the close-down; the program stops itself at the rename, is seen stopped, and gets SIGKILL."""
    pid = run.tarvelon.pid
    run.tarvelon.send_signal(signal.SIGTERM)
    run.wait(lambda: run.tarvelon.poll() is not None or lf_procState(pid) == "T",
             "the program never stopped at the rename", STATE_TIMEOUT_S, pollS=0.02)
    if run.tarvelon.poll() is not None:
        raise AssertionError(f"the program ended ({run.tarvelon.returncode}) instead of stopping; " + run.diagnosis())
    with open(run.path("tarvelon.out"), "r", encoding="utf-8", errors="replace") as f:
        said = f.read()
    if f"stopped {when} the rename" not in said:
        raise AssertionError(f"the program stopped, but not {when} the rename; " + run.diagnosis())
    run.tarvelon.kill()
    run.tarvelon.wait(timeout=STATE_TIMEOUT_S)
    if run.tarvelon.returncode != -signal.SIGKILL:
        raise AssertionError(f"the program ended with {run.tarvelon.returncode}, not by SIGKILL")


@step("expectFileState")
def st_expectFileState(run, path, name, same, temporary):
    """The file reads as XML and is the one noted under name (same=true: its bytes and inode) or a new one
    (a new inode, as a rename gives); temporary: whether a complete "<path>.tmp" is left beside it.
    A rename frees the replaced file's inode number, and the next file written can get it back: note the file
    that the new one replaces, which still exists while the new one is written."""
    state = lf_fileState(path)
    if state is None:
        raise AssertionError(f"{path} is gone; " + run.diagnosis())
    lf_readsAsXml(path, name)
    old = run.notes["files"][name]
    if same and state != old:
        raise AssertionError(f"{path} changed although the rename had not happened")
    if not same and state[1] == old[1]:
        raise AssertionError(f"{path} is still the old file although the rename happened")
    left = path + ".tmp"
    if temporary:
        if not os.path.exists(left):
            raise AssertionError(f"no {left} before the rename")
        lf_readsAsXml(left, "the temporary file")
    elif os.path.exists(left):
        raise AssertionError(f"{left} is left although the rename happened")


@step("expectSettingsIntact")
def st_expectSettingsIntact(run, like):
    """parameters.xml reads and still holds every parameter noted by noteSettings(like); values may have
    changed (the killed run saves some at its start), none may be lost, and no temporary file is left."""
    have = gf_settings(run)
    lost = sorted(set(run.notes["settings"][like]) - set(have))
    if lost:
        raise AssertionError(f"parameters.xml lost {lost}")
    if os.path.exists(run.settingsPath + ".tmp"):
        raise AssertionError("parameters.xml.tmp is left")


@step("noteSettings")
def st_noteSettings(run, name):
    run.notes.setdefault("settings", {})[name] = gf_settings(run)
