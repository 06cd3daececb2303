#!/usr/bin/env python3
"""Captures the records simstand sends a client into the seed corpora of the two SimConnect targets.

usage: capture_sim_records.py SIMSTAND_BINARY [--out tests/fuzz/corpus]

Runs simstand on loopback ports, speaks the client side of the loopback framing (the calls SimClient makes,
with its definitions read from src/traffic/links/sim_ids.h), creates, inspects and removes an AI aircraft,
provokes exceptions, and ends with simstand's quit. Writes:
  simclient_dispatch/<kind>-<n>.bin   single records, a few of each kind (by record id and request id)
  simclient_stream/<name>.bin         slices of the raw stream, each led by one byte: the piece length - 1
"""
import argparse
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IDS = os.path.join(ROOT, "src", "traffic", "links", "sim_ids.h")
SCENARIO = os.path.join(ROOT, "data", "sample", "scenario.json")

CALL = {"Open": 1, "Subscribe": 2, "AddToDefinition": 3, "RequestData": 7, "RequestDataByType": 8,
        "Create": 11, "Remove": 12}
DATATYPES = {"INT32": 1, "INT64": 2, "FLOAT32": 3, "FLOAT64": 4, "STRING8": 5, "STRING32": 6, "STRING64": 7,
             "STRING128": 8, "STRING256": 9, "STRING260": 10, "STRINGV": 11}
PERIOD_ONCE, PERIOD_SECOND, PERIOD_SIM_FRAME = 1, 4, 3
TYPE_AIRCRAFT = 2
RECORDS_PER_KIND = 3


def vocabulary():
    text = open(IDS, encoding="utf-8").read()
    enums = {}
    for name, body in re.findall(r"enum class (\w+) : DWORD \{(.*?)\};", text, re.S):
        enums[name] = {k: int(v) for k, v in re.findall(r"(\w+) = (\d+)", body)}
    events = [(enums["SimEventId"][k], n) for k, n in re.findall(r'\{SimEventId::(\w+), "([^"]+)"\}', text)]
    variables = [(enums["DataDefinitionId"][d], n, None if u == "nullptr" else u.strip('"'), DATATYPES[t])
                 for d, n, u, t in re.findall(
                     r'\{DataDefinitionId::(\w+), "([^"]+)", (nullptr|"[^"]*"), SIMCONNECT_DATATYPE_(\w+)\}', text)]
    return enums, events, variables


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.send_id = 1
        self.stream = bytearray()

    def call(self, name, *args):
        body = b""
        for a in args:
            if isinstance(a, str):
                body += struct.pack("<I", len(a.encode())) + a.encode()
            elif isinstance(a, float):
                body += struct.pack("<d", a)
            else:
                body += struct.pack("<I", a & 0xFFFFFFFF)
        frame = struct.pack("<III", 12 + len(body), CALL[name], self.send_id) + body
        self.send_id += 1
        self.sock.sendall(frame)

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            if not chunk:
                return False
            self.stream += chunk
        return True


def records(stream):
    at = 0
    while at + 12 <= len(stream):
        size = struct.unpack_from("<I", stream, at)[0]
        if size < 12 or at + size > len(stream):
            break
        yield at, bytes(stream[at:at + size])
        at += size


def kind(record):
    rid = struct.unpack_from("<I", record, 8)[0]
    if rid in (8, 9) and len(record) >= 16:
        return f"id{rid}-req{struct.unpack_from('<I', record, 12)[0]}"
    if rid == 1 and len(record) >= 16:
        return f"id1-exc{struct.unpack_from('<I', record, 12)[0]}"
    if rid in (4, 5) and len(record) >= 20:
        return f"id{rid}-ev{struct.unpack_from('<I', record, 16)[0]}"
    return f"id{rid}"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def capture(simstand, generation):
    enums, events, variables = vocabulary()
    req = enums["RequestId"]
    defs = enums["DataDefinitionId"]
    scenario = json.load(open(SCENARIO, encoding="utf-8"))
    scenario["generation"] = generation
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "scenario.json")
        json.dump(scenario, open(path, "w"))
        port, control = free_port(), free_port()
        proc = subprocess.Popen([simstand, "--scenario", path, "--port", str(port), "--control-port", str(control)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 10
            while True:
                try:
                    client = Client(port)
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.05)
            client.call("Open", "Tarvelon", 0)
            for event_id, name in events:
                client.call("Subscribe", event_id, name)
            for define, name, unit, datatype in variables:
                client.call("AddToDefinition", define, name, unit or "", datatype, 0, 0xFFFFFFFF)
            client.call("RequestData", req["UserTitle"], defs["Title"], 0, PERIOD_ONCE, 0, 0, 0, 0)
            client.call("RequestData", req["UserModel"], defs["AtcModel"], 0, PERIOD_ONCE, 0, 0, 0, 0)
            client.call("RequestData", req["UserOnGround"], defs["OnGround"], 0, PERIOD_SECOND, 0, 0, 0, 0)
            client.call("RequestData", req["UserState"], defs["UserState"], 0, PERIOD_SIM_FRAME, 0, 0, 0, 0)
            client.read_for(0.3)
            user = scenario["user"]
            for title, callsign in ((user["title"], "DLH4AB"), (scenario["ai"]["failingTitles"][0], "TVL17*")):
                client.call("Create", title, callsign, float(user["latitude"]) + 0.001, float(user["longitude"]),
                            float(user["altitudeFt"]), 0.0, 0.0, 90.0, 1, 0, req["CreateAircraft"])
            client.read_for(0.5)
            added = [struct.unpack_from("<I", r, 20)[0] for _, r in records(client.stream)
                     if kind(r) == f"id5-ev{enums['SimEventId']['ObjectAdded']}"]
            client.call("RequestDataByType", req["AircraftInRange"], defs["GroundInfo"], 20000, TYPE_AIRCRAFT)
            for object_id in added:
                client.call("RequestData", req["StaticAttitude"], defs["StaticAttitude"], object_id, PERIOD_ONCE,
                            0, 0, 0, 0)
            client.read_for(0.5)
            for object_id in added:
                client.call("Remove", object_id, req["RemoveObject"])
            client.call("Remove", 4242, req["RemoveObject"])  # no such object: an exception record
            client.read_for(0.5)
            subprocess.run([simstand, "control", "--control-port", str(control), "quit"], check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
            client.read_for(1.0)
            return bytes(client.stream)
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("simstand")
    parser.add_argument("--out", default=os.path.join(ROOT, "tests", "fuzz", "corpus"))
    args = parser.parse_args()
    stream = capture(args.simstand, "KittyHawk")
    other = capture(args.simstand, "SunRise")

    dispatch = os.path.join(args.out, "simclient_dispatch")
    os.makedirs(dispatch, exist_ok=True)
    counts = {}
    for _, record in list(records(stream)) + [(at, r) for at, r in records(other) if kind(r) == "id2"]:
        name = kind(record) + ("-sunrise" if b"SunRise" in record else "")
        n = counts.get(name, 0)
        if n >= RECORDS_PER_KIND:
            continue
        counts[name] = n + 1
        open(os.path.join(dispatch, f"{name}-{n}.bin"), "wb").write(record)

    streamdir = os.path.join(args.out, "simclient_stream")
    os.makedirs(streamdir, exist_ok=True)
    bounds = [at for at, _ in records(stream)] + [len(stream)]
    # Whole records only, cut at record boundaries; piece lengths from one byte to whole chunks.
    slices = {"start": (0, min(len(bounds) - 1, 40)), "middle": (len(bounds) // 2, len(bounds) // 2 + 20),
              "end": (max(0, len(bounds) - 21), len(bounds) - 1)}
    for (name, (first, last)), piece in zip(slices.items(), (255, 0, 12)):
        body = stream[bounds[first]:bounds[last]]
        open(os.path.join(streamdir, f"{name}.bin"), "wb").write(bytes([piece]) + body)
    print(f"{sum(counts.values())} records of {len(counts)} kinds, {len(stream)} stream bytes", file=sys.stderr)
    for name in sorted(counts):
        print(f"  {name}: {counts[name]}", file=sys.stderr)


if __name__ == "__main__":
    main()
