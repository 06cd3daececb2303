#!/usr/bin/env python3
"""Packs the Windows user package: one top folder, entries in sorted order with one fixed time, so that the
same inputs always give the same zip.

Usage: pack-windows.py OUT.zip TOP NAME=SOURCE...
A SOURCE folder is packed with everything below it under NAME; a NAME ending in .txt is written with CRLF
line ends, the form Notepad expects.
"""
import os
import pathlib
import subprocess
import sys
import time
import zipfile

# Never packed: the user takes the simulator's own copy from its SDK; a test build of it only talks to the
# loopback stand-in.
FORBIDDEN = "simconnect.dll"


def stamp():
    """The time of the last commit, or SOURCE_DATE_EPOCH when set: not the time of the build."""
    seconds = os.environ.get("SOURCE_DATE_EPOCH")
    if not seconds:
        try:
            seconds = subprocess.run(["git", "log", "-1", "--format=%ct"], capture_output=True, text=True,
                                     check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            seconds = ""
    if not seconds:
        return (1980, 1, 1, 0, 0, 0)
    return time.gmtime(int(seconds))[:6]


def collect(top, pairs):
    """Returns {entry name: source path or None for a folder}."""
    entries = {}
    for pair in pairs:
        name, _, source = pair.partition("=")
        if not name or not source:
            sys.exit(f"pack-windows: '{pair}' is not NAME=SOURCE")
        source = pathlib.Path(source)
        if source.is_dir():
            entries[f"{top}/{name}/"] = None
            for path in source.rglob("*"):
                relative = path.relative_to(source).as_posix()
                entries[f"{top}/{name}/{relative}" + ("/" if path.is_dir() else "")] = None if path.is_dir() else path
        elif source.is_file():
            entries[f"{top}/{name}"] = source
        else:
            sys.exit(f"pack-windows: {source} does not exist")
    entries[f"{top}/"] = None
    for entry in entries:
        if entry.rstrip("/").rsplit("/", 1)[-1].lower() == FORBIDDEN:
            sys.exit(f"pack-windows: {entry} must never be packed")
    return entries


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    out, top, pairs = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3:]
    entries = collect(top, pairs)
    when = stamp()
    part = out.with_name(out.name + ".part")
    with zipfile.ZipFile(part, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in sorted(entries):
            info = zipfile.ZipInfo(name, when)
            info.create_system = 3  # Unix, so that the modes below are read
            source = entries[name]
            if source is None:
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
                continue
            data = source.read_bytes()
            if name.endswith(".txt"):
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            info.external_attr = (0o100755 if name.endswith(".exe") else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    part.replace(out)


if __name__ == "__main__":
    main()
