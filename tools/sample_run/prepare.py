#!/usr/bin/env python3
"""Builds the run folder that the sample run and the whole-program tests share, from data/sample.

  RUN/program/   the working folder: docs/, input/*.enc, input/my_regcodes/, airports/
  RUN/roaming/   APPDATA: InsideSystems/RealTraffic.jar (RealTraffic on this PC) and the simulator's
                 packages folder where detection looks first (Community linking to data/sample/Community,
                 an empty Official)
  RUN/local/     LOCALAPPDATA
  RUN/runtime/   XDG_RUNTIME_DIR
  RUN/env        the environment of the run, one KEY='value' line each, for a shell to source

Usage: prepare.py RUN [--sample DIR]
"""

import argparse
import os
import shlex
import shutil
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


def gf_prepare(run, sample=DEFAULT_SAMPLE):
    """Lays out RUN (which must not exist or be empty) and returns the run's environment as a dict."""
    run = os.path.abspath(run)
    sample = os.path.abspath(sample)
    if os.path.exists(run) and os.listdir(run):
        raise PrepareError(f"{run} exists and is not empty")
    program = os.path.join(run, "program")
    roaming = os.path.join(run, "roaming")
    local = os.path.join(run, "local")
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


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("run")
    p.add_argument("--sample", default=DEFAULT_SAMPLE)
    args = p.parse_args(argv)
    try:
        gf_prepare(args.run, args.sample)
    except (PrepareError, OSError) as e:
        print(f"prepare: {e}", file=sys.stderr)
        return 1
    print(os.path.abspath(args.run))
    return 0


if __name__ == "__main__":
    sys.exit(main())
