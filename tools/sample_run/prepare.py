#!/usr/bin/env python3
"""Builds the run folder that the sample run and the whole-program tests share, from data/sample.

  RUN/program/   the working folder: docs/, input/*.enc, input/my_regcodes/, airports/
  RUN/roaming/   APPDATA: InsideSystems/RealTraffic.jar (RealTraffic on this PC) and the simulator's
                 packages folder where detection looks first (Community linking to data/sample/Community,
                 an empty Official)
  RUN/local/     LOCALAPPDATA
  RUN/runtime/   XDG_RUNTIME_DIR
  RUN/env        the environment of the run, one KEY='value' line each, for a shell to source

With a user profile name (--profile NAME) APPDATA and LOCALAPPDATA are RUN/users/NAME/AppData/Roaming and
.../Local instead, as on Windows; --program NAME names the program's folder.

For the Windows program (--windows EXE DLL) the run gets a fresh wine prefix of its own:
  RUN/wineprefix/   its user's roaming and local application-data folders are RUN/roaming and RUN/local
  RUN/program/      also holds tarvelon.exe and the test SimConnect.dll beside it
and RUN/env names the prefix (WINEPREFIX and the quiet wine settings). The prefix's user is the profile's
name (wine names the user's folder after USER).

Usage: prepare.py RUN [--sample DIR] [--program NAME] [--profile NAME] [--windows EXE DLL]
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEFAULT_SAMPLE = os.path.join(REPO, "data", "sample")
# Where detection of the 2020 generation looks first: the roaming folder's Steam layout.
SIM_PACKAGES = os.path.join("Microsoft Flight Simulator", "Packages")
ENC_FILES = ("dbase.enc", "airports.enc", "AIG-regcodes.enc")
KEY_HEX_DIGITS = 64


class PrepareError(Exception):
    pass


def lf_dataKey(sample):
    # The sample key sits in git with mode 0644, which the program refuses as a key file: it goes in through
    # the environment instead.
    with open(os.path.join(sample, "datakey"), "r", encoding="ascii") as f:
        key = f.read().strip()
    if len(key) != KEY_HEX_DIGITS or any(c not in "0123456789abcdefABCDEF" for c in key):
        raise PrepareError(f"{sample}/datakey does not hold {KEY_HEX_DIGITS} hex digits")
    return key


def gf_prepare(run, sample=DEFAULT_SAMPLE, program="program", profile=None):
    """Lays out RUN (which must not exist or be empty) and returns the run's environment as a dict."""
    run = os.path.abspath(run)
    sample = os.path.abspath(sample)
    if os.path.exists(run) and os.listdir(run):
        raise PrepareError(f"{run} exists and is not empty")
    program = os.path.join(run, program)
    if profile:
        appData = os.path.join(run, "users", profile, "AppData")
        roaming, local = os.path.join(appData, "Roaming"), os.path.join(appData, "Local")
    else:
        roaming, local = os.path.join(run, "roaming"), os.path.join(run, "local")
    runtime = os.path.join(run, "runtime")

    shutil.copytree(os.path.join(sample, "docs"), os.path.join(program, "docs"))
    os.makedirs(os.path.join(program, "input"))
    for name in ENC_FILES:
        shutil.copy2(os.path.join(sample, "input", name), os.path.join(program, "input", name))
    shutil.copytree(os.path.join(sample, "input", "my_regcodes"), os.path.join(program, "input", "my_regcodes"))
    os.makedirs(os.path.join(program, "airports"))

    inside = os.path.join(roaming, "InsideSystems")
    os.makedirs(inside)
    open(os.path.join(inside, "RealTraffic.jar"), "wb").close()
    packages = os.path.join(roaming, SIM_PACKAGES)
    os.makedirs(os.path.join(packages, "Official"))
    os.symlink(os.path.join(sample, "Community"), os.path.join(packages, "Community"), target_is_directory=True)

    os.makedirs(local)
    os.makedirs(runtime, mode=0o700)
    os.chmod(runtime, 0o700)

    env = {
        "APPDATA": roaming,
        "LOCALAPPDATA": local,
        "XDG_RUNTIME_DIR": runtime,
        "TARVELON_DATA_KEY": lf_dataKey(sample),
    }
    with open(os.path.join(run, "env"), "w", encoding="utf-8") as f:
        f.writelines(f"{k}={shlex.quote(v)}\n" for k, v in env.items())
    return env


WINE_SETTINGS = {
    "WINEARCH": "win64",
    "WINEDEBUG": "-all",
    # No Mono or Gecko (they would ask to be downloaded), no menu entries.
    "WINEDLLOVERRIDES": "mscoree=;mshtml=;winemenubuilder.exe=d",
    # wine reads and writes Unix file names in the locale's character set: UTF-8 shows every name as it is.
    "LC_ALL": "C.UTF-8",
}
WINESERVER = "/usr/lib/wine/wineserver"
WINEBOOT_TIMEOUT_S = 300


def gf_wine():
    """The wine64 loader: Debian's wine64 package puts it on the PATH or keeps it below /usr/lib/wine."""
    return shutil.which("wine64") or "/usr/lib/wine/wine64"


def gf_wineserver():
    return shutil.which("wineserver") or WINESERVER


def gf_prepareWindows(run, exe, dll, env, program="program", profile=None):
    """Gives the prepared RUN a fresh wine prefix whose application-data folders are the run's (env's APPDATA and
    LOCALAPPDATA), and puts the program and the client library into its folder; env (the run's environment) gets
    the wine settings."""
    run = os.path.abspath(run)
    program = os.path.join(run, program)
    for source in (exe, dll):
        if not os.path.isfile(source):
            raise PrepareError(f"{source} does not exist")
    shutil.copy2(exe, os.path.join(program, "tarvelon.exe"))
    shutil.copy2(dll, os.path.join(program, "SimConnect.dll"))

    prefix = os.path.join(run, "wineprefix")
    settings = {**WINE_SETTINGS, "WINEPREFIX": prefix, **({"USER": profile} if profile else {})}
    wineEnv = {**os.environ, **settings}
    try:
        subprocess.run([gf_wine(), "wineboot", "--init"], env=wineEnv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True, timeout=WINEBOOT_TIMEOUT_S)
        subprocess.run([gf_wineserver(), "-w"], env=wineEnv, check=True, timeout=WINEBOOT_TIMEOUT_S)
    except (OSError, subprocess.SubprocessError) as e:
        raise PrepareError(f"wine could not make the prefix {prefix}: {e}") from e
    users = os.path.join(prefix, "drive_c", "users")
    homes = [d for d in os.listdir(users) if d != "Public" and os.path.isdir(os.path.join(users, d, "AppData"))]
    if len(homes) != 1:
        raise PrepareError(f"{users} does not hold exactly one user folder: {homes}")
    appData = os.path.join(users, homes[0], "AppData")
    for name, target in (("Roaming", env["APPDATA"]), ("Local", env["LOCALAPPDATA"])):
        folder = os.path.join(appData, name)
        # What wine put there stays, beside the run's own content.
        for entry in os.listdir(folder):
            if not os.path.exists(os.path.join(target, entry)):
                shutil.move(os.path.join(folder, entry), target)
        shutil.rmtree(folder)
        os.symlink(target, folder, target_is_directory=True)
    env.update(settings)
    with open(os.path.join(run, "env"), "a", encoding="utf-8") as f:
        f.writelines(f"{k}={shlex.quote(v)}\n" for k, v in settings.items())
    return env


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("run")
    p.add_argument("--sample", default=DEFAULT_SAMPLE)
    p.add_argument("--program", default="program", help="the name of the program's folder")
    p.add_argument("--profile", help="the user profile's name")
    p.add_argument("--windows", nargs=2, metavar=("EXE", "DLL"), help="the Windows program and its SimConnect.dll")
    args = p.parse_args(argv)
    try:
        env = gf_prepare(args.run, args.sample, args.program, args.profile)
        if args.windows:
            gf_prepareWindows(args.run, *args.windows, env, args.program, args.profile)
    except (PrepareError, OSError) as e:
        print(f"prepare: {e}", file=sys.stderr)
        return 1
    print(os.path.abspath(args.run))
    return 0


if __name__ == "__main__":
    sys.exit(main())
