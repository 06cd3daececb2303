"""The download server's own behaviour: serving below the prefix, the request log, faults and their control."""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "dlserver.py")


class ServerCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.tmp.name, "root")
        os.makedirs(os.path.join(self.root, "11"))
        with open(os.path.join(self.root, "11", "dbase.enc"), "wb") as f:
            f.write(b"0123456789" * 100)
        with open(os.path.join(self.tmp.name, "secret.txt"), "w") as f:
            f.write("outside the root")
        self.port_file = os.path.join(self.tmp.name, "port")
        self.faults = os.path.join(self.tmp.name, "faults.json")
        self.log = os.path.join(self.tmp.name, "log.jsonl")
        self.proc = subprocess.Popen(
            [sys.executable, SCRIPT, "--root", self.root, "--port-file", self.port_file, "--log", self.log,
             "--faults", self.faults, "--lifetime", "60"],
            stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        self.assertTrue(first.startswith("PORT "), first)
        self.port = int(first.split()[1])
        with open(self.port_file) as f:
            self.assertEqual(int(f.read()), self.port)

    def tearDown(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        finally:
            self.proc.stdout.close()
            self.tmp.cleanup()

    def request(self, method, path, body=None, agent="TRVN"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, path, body=body, headers={"User-Agent": agent})
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            conn.close()

    def set_faults(self, faults):
        status, _, _ = self.request("POST", "/_control/faults", json.dumps(faults).encode())
        self.assertEqual(status, 200)

    def test_serves_files_below_the_prefix_only(self):
        cases = [
            ("/downloads/11/dbase.enc", 200),
            ("/11/dbase.enc", 404),
            ("/downloads/11/missing.enc", 404),
            ("/downloads/../secret.txt", 404),
            ("/downloads/11/%2e%2e/%2e%2e/secret.txt", 404),
            ("/downloads/11", 404),
        ]
        for path, status in cases:
            with self.subTest(path=path):
                self.assertEqual(self.request("GET", path)[0], status)

    def test_records_each_request_with_its_user_agent(self):
        self.request("GET", "/downloads/11/dbase.enc", agent="TRVN")
        self.request("GET", "/downloads/versions.json", agent="other")
        with open(self.log) as f:
            records = [json.loads(line) for line in f]
        self.assertEqual([(r["path"], r["user_agent"], r["status"]) for r in records],
                         [("/downloads/11/dbase.enc", "TRVN", 200), ("/downloads/versions.json", "other", 404)])
        status, _, body = self.request("GET", "/_control/log")
        self.assertEqual(status, 200)
        self.assertEqual(len(json.loads(body)), 2, "control requests are not recorded")

    def test_faults_from_the_endpoint_and_their_count(self):
        self.set_faults({"11/dbase.enc": {"fault": "302", "times": 1}})
        status, headers, _ = self.request("GET", "/downloads/11/dbase.enc")
        self.assertEqual(status, 302)
        self.assertEqual(headers["Location"], "/downloads/11/dbase.enc?moved")
        self.assertEqual(self.request("GET", "/downloads/11/dbase.enc")[0], 200, "used up after one request")
        for name, status in (("404", 404), ("500", 500)):
            with self.subTest(fault=name):
                self.set_faults({"11/dbase.enc": name})
                self.assertEqual(self.request("GET", "/downloads/11/dbase.enc")[0], status)
        self.set_faults({"11/dbase.enc": "html200"})
        status, headers, body = self.request("GET", "/downloads/11/dbase.enc")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/html"))
        self.assertIn(b"<html>", body)
        self.request("POST", "/_control/clear")
        self.assertEqual(self.request("GET", "/downloads/11/dbase.enc")[2], b"0123456789" * 100)

    def test_faults_from_the_file(self):
        with open(self.faults, "w") as f:
            json.dump({"/downloads/11/dbase.enc": "cut"}, f)
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request("GET", "/downloads/11/dbase.enc")
        response = conn.getresponse()
        self.assertEqual(response.getheader("Content-Length"), "1000")
        with self.assertRaises(http.client.IncompleteRead) as cut:
            response.read()
        self.assertEqual(len(cut.exception.partial), 500)
        conn.close()

    def test_stall_holds_the_body_back(self):
        self.set_faults({"11/dbase.enc": {"fault": "stall", "seconds": 2, "head": 4}})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        started = time.monotonic()
        conn.request("GET", "/downloads/11/dbase.enc")
        response = conn.getresponse()
        with self.assertRaises(http.client.IncompleteRead) as stalled:
            response.read()
        self.assertEqual(stalled.exception.partial, b"0123")
        self.assertGreaterEqual(time.monotonic() - started, 1.5)
        conn.close()

    def test_unsized_sends_no_length_and_repeats_the_file(self):
        self.set_faults({"11/dbase.enc": {"fault": "unsized", "bytes": 2500}})
        status, headers, body = self.request("GET", "/downloads/11/dbase.enc")
        self.assertEqual(status, 200)
        self.assertNotIn("Content-Length", headers)
        self.assertEqual(body, (b"0123456789" * 250))

    def test_unsized_without_bytes_streams_until_the_client_goes(self):
        self.set_faults({"11/dbase.enc": {"fault": "unsized", "seconds": 30}})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        started = time.monotonic()
        conn.request("GET", "/downloads/11/dbase.enc")
        response = conn.getresponse()
        received = 0
        while received < 8 << 20:
            received += len(response.read(1 << 16))
        response.close()
        conn.close()
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(self.request("GET", "/_control/ping")[0], 200, "the server goes on after the client left")


if __name__ == "__main__":
    unittest.main()
