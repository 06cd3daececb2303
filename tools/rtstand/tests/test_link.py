# The TCP link of rtstand against a stand-in of the program's server: version answers, recording, reconnects.
import json
import socket
import subprocess
import time
import unittest

import rt_support as rs
import rtstand


class LinkTest(rs.TempDirTest):
    def setUp(self):
        super().setUp()
        self.server = rs.ProgramServer()
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            rs.gf_stop(p)
        self.server.close()
        super().tearDown()

    def link(self, *args, stdin=None):
        """The link in a thread of the test; with stdin=subprocess.PIPE, a process that reads its commands there."""
        common = ("--port", str(self.server.port), "--duration", "60")
        p = rs.LinkRun(*common, *args) if stdin is None else rs.gf_start("link", *common, *args, stdin=stdin)
        self.procs.append(p)
        return p

    def command(self, proc, text):
        if isinstance(proc, rs.LinkRun):
            proc.command(text)
            return
        proc.stdin.write(text.encode("ascii") + b"\n")
        proc.stdin.flush()


class VersionAnswerTest(LinkTest):
    def ask(self, *args):
        self.link(*args)
        conn = self.server.accept()
        conn.sendall(b"Qs999=version\r\n")
        return conn

    def test_complete_answers_carry_version_and_level(self):
        rows = [("standard", 1), ("professional", 2)]
        for edition, level in rows:
            with self.subTest(edition=edition):
                conn = self.ask("--edition", edition, "--version-text", "9.1.2")
                with conn:
                    answer = json.loads(conn.recv(16384))
                # Ended before the next row, which would otherwise meet this one connecting again.
                rs.gf_stop(self.procs.pop())
                self.assertEqual({"version": "9.1.2", "level": level}, answer)

    def test_split_answer_arrives_in_two_parts(self):
        answer = rtstand.gf_versionAnswer("professional", "1.0.0")
        # A pause no busy machine outlasts: the first receive finds the first part alone.
        with self.ask("--edition", "professional", "--answer", "split", "--split-pause", "600") as conn:
            first = conn.recv(16384)
        self.assertEqual(answer[:len(answer) // 2], first)
        with self.assertRaises(ValueError):
            json.loads(first)

    def test_answer_text_is_sent_exactly(self):
        with self.ask("--answer-text", '{"level":"2"}') as conn:
            self.assertEqual(b'{"level":"2"}', conn.recv(16384))

    def test_split_pause_spaces_the_two_parts(self):
        start = time.monotonic()   # before the query: the whole answer cannot come sooner than the pause after it
        with self.ask("--answer", "split", "--answer-text", "[1, 2]", "--split-pause", "1.5") as conn:
            answer = b""
            while len(answer) < 6:
                part = conn.recv(16384)
                if not part:
                    break
                answer += part
            waited = time.monotonic() - start
        self.assertEqual(b"[1, 2]", answer)
        self.assertGreaterEqual(waited, 1.5)

    def test_invalid_answer_is_not_json(self):
        with self.ask("--answer", "invalid") as conn:
            answer = conn.recv(16384)
        self.assertTrue(answer)
        with self.assertRaises(ValueError):
            json.loads(answer)

    def test_never_answer_leaves_the_query_open(self):
        with self.ask("--answer", "never") as conn:
            conn.settimeout(1.0)
            with self.assertRaises(socket.timeout):
                conn.recv(16384)

    def test_closing_answers_end_the_connection(self):
        rows = [("raw_bytes", ("--answer", "raw", "--raw", r"NOT JSON\r\n\x00\xff"), b"NOT JSON\r\n\x00\xff"),
                ("close_without_answer", ("--answer", "close"), b"")]
        for name, args, expected in rows:
            with self.subTest(name):
                with self.ask(*args) as conn:
                    self.assertEqual(expected, rs.gf_recvUntilClosed(conn))
                rs.gf_stop(self.procs.pop())

    def test_oversize_answer_is_a_whole_answer_too_long_for_one_receive(self):
        with self.ask("--edition", "professional", "--answer", "oversize") as conn:
            data = b""
            while len(data) < rtstand.OVERSIZE_ANSWER_BYTES:
                part = conn.recv(65536)
                if not part:
                    break
                data += part
            conn.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                conn.recv(16384)   # and the connection stays
        self.assertEqual(17000, len(data))
        self.assertEqual(2, json.loads(data)["level"])

    def test_raw_goes_with_answer_raw(self):
        rows = [("raw_without_text", ("--answer", "raw")), ("text_without_raw", ("--raw", "x")),
                ("escape_beyond_a_byte", ("--answer", "raw", "--raw", r"\u0100"))]
        for name, args in rows:
            with self.subTest(name):
                r = rs.gf_run("link", "--port", str(self.server.port), "--no-stdin", *args)
                self.assertEqual(2, r.returncode)
                self.assertIn(b"--raw", r.stderr)


class RecordTest(LinkTest):
    def test_lines_are_recorded_byte_for_byte_however_they_are_cut(self):
        record = self.path("record.bin")
        proc = self.link("--record", record, "--quit-on-exit")
        sends = [
            b"Qs999=version\r\n",
            b"Qs121=3490;-1745;4.363323;1500000;1e+05;0.8733",
            b"05;0.149437\r\n",
            b"Qs123=1700000000000\r\nQs121=0;0;6.283185;364000;0;0.873305;0.149437\r\n",
            b"Qs121=-12;7;0.000000;-20000;15432.5;-0.500000;-2.000000\r\n",
            b"exit\r\n",
        ]
        with self.server.accept() as conn:
            conn.sendall(sends[0])
            self.assertTrue(conn.recv(16384))
            for part in sends[1:]:
                conn.sendall(part)
                time.sleep(0.05)
        self.assertEqual(0, proc.wait())
        with open(record, "rb") as fh:
            self.assertEqual(b"".join(sends), fh.read())

    def test_after_exit_it_connects_again_unless_told_to_quit(self):
        self.link("--down-for", "0.1")
        with self.server.accept() as conn:
            conn.sendall(b"exit\r\n")
        with self.server.accept() as second:
            second.sendall(b"Qs999=version\r\n")
            self.assertEqual(1, json.loads(second.recv(16384))["level"])


class LinesLogTest(LinkTest):
    def test_lines_carry_their_receive_time_and_connection(self):
        lines = self.path("lines.jsonl")
        # Before the link starts: its connection may complete before the test's accept takes it.
        before = time.time()
        self.link("--lines", lines, "--down-for", "0.1")
        with self.server.accept() as conn:
            conn.sendall(b"Qs999=version\r\n")
            self.assertTrue(conn.recv(16384))
            conn.sendall(b"Qs121=1;2;0.5")
            time.sleep(0.05)
            conn.sendall(b"00000;3;4;0.100000;0.200000\r\nexit\r\n")
        with self.server.accept() as conn:
            conn.sendall(b"Qs123=1718357400000\r\nQs121=cut")
        self.assertTrue(rs.gf_waitUntil(lambda: len(rtstand.gf_readLines(lines)) >= 9))
        records = rtstand.gf_readLines(lines)
        after = time.time()
        self.assertEqual([(1, "connected", None), (1, None, "Qs999=version\r\n"),
                          (1, None, "Qs121=1;2;0.500000;3;4;0.100000;0.200000\r\n"), (1, None, "exit\r\n"),
                          (1, "disconnected", None), (2, "connected", None), (2, None, "Qs123=1718357400000\r\n"),
                          (2, None, "Qs121=cut"), (2, "disconnected", None)],
                         [(r["connection"], r.get("event"), r.get("line")) for r in records[:9]])
        self.assertEqual(["closed", "closed"], [r["how"] for r in records[:9] if r.get("event") == "disconnected"])
        times = [r["t"] for r in records[:9]]
        self.assertEqual(sorted(times), times)
        self.assertTrue(before <= times[0] and times[-1] <= after)

        # The checker finds the one line that lost its end, and nothing else.
        r = rs.gf_run("check", lines, "--zulu", "2024-06-14T09:30:05Z", "--tolerance", "10")
        self.assertEqual(1, r.returncode, r.stdout)
        self.assertIn(b"record 8 (connection 2): 'Qs121=cut' does not end with one CR LF", r.stdout)
        self.assertIn(b", 1 problems", r.stdout)


class ReconnectTest(LinkTest):
    def test_reconnect_after_drops_the_first_connection_once(self):
        start = time.monotonic()   # before the connection: it cannot end sooner than 0.5 s after this
        self.link("--reconnect-after", "0.5", "--down-for", "0.2")
        with self.server.accept() as first:
            self.assertEqual(b"", rs.gf_recvUntilClosed(first))
            self.assertGreaterEqual(time.monotonic() - start, 0.5)
        with self.server.accept() as second:
            second.sendall(b"Qs999=version\r\n")
            self.assertTrue(second.recv(16384))
            second.settimeout(1.0)
            with self.assertRaises(socket.timeout):
                second.recv(16384)   # still connected: only the first connection is dropped

    def test_reset_after_resets_the_first_connection_once(self):
        self.link("--reset-after", "0.3", "--down-for", "0.2")
        with self.server.accept() as first:
            with self.assertRaises(ConnectionResetError):
                rs.gf_recvUntilClosed(first)
        with self.server.accept() as second:
            second.sendall(b"Qs999=version\r\n")
            self.assertTrue(second.recv(16384))
            second.settimeout(1.0)
            with self.assertRaises(socket.timeout):
                second.recv(16384)

    def test_stall_after_stops_reading_and_answering(self):
        record = self.path("record.bin")
        self.link("--stall-after", "0.5", "--record", record)
        with self.server.accept() as conn:
            conn.sendall(b"Qs999=version\r\n")
            self.assertTrue(conn.recv(16384))
            time.sleep(0.8)
            conn.sendall(b"Qs999=version\r\n")
            conn.settimeout(1.0)
            with self.assertRaises(socket.timeout):
                conn.recv(16384)
            rs.gf_stop(self.procs.pop())
        with open(record, "rb") as fh:
            self.assertEqual(b"Qs999=version\r\n", fh.read())

    def test_commands_stall_then_reset(self):
        proc = self.link("--down-for", "0.1")
        with self.server.accept() as conn:
            # Queued before the query is sent: the link looks at it before it reads the query.
            self.command(proc, "stall")
            conn.sendall(b"Qs999=version\r\n")
            conn.settimeout(1.0)
            with self.assertRaises(socket.timeout):
                conn.recv(16384)
            # A stalled link still takes commands.
            self.command(proc, "reset")
            with self.assertRaises(ConnectionResetError):
                rs.gf_recvUntilClosed(conn)
        with self.server.accept() as conn:
            conn.sendall(b"Qs999=version\r\n")
            self.assertTrue(conn.recv(16384))

    def test_commands_drop_disconnect_connect_and_quit(self):
        proc = self.link("--down-for", "0.1", stdin=subprocess.PIPE)
        with self.server.accept() as conn:
            self.command(proc, "drop")
            self.assertEqual(b"", rs.gf_recvUntilClosed(conn))
        with self.server.accept() as conn:
            self.command(proc, "disconnect")
            self.assertEqual(b"", rs.gf_recvUntilClosed(conn))
            with self.assertRaises(socket.timeout):
                self.server.accept(timeoutS=0.7)
            self.command(proc, "connect")
        with self.server.accept() as conn:
            self.command(proc, "quit")
            self.assertEqual(b"", rs.gf_recvUntilClosed(conn))
        self.assertEqual(0, proc.wait(timeout=rs.EVENT_TIMEOUT_S))

    def test_waits_for_a_program_that_is_not_listening_yet(self):
        port = rs.gf_freePort()
        self.procs.append(rs.LinkRun("--port", str(port), "--duration", "60"))
        time.sleep(0.6)
        late = rs.ProgramServer(port)
        try:
            with late.accept() as conn:
                conn.sendall(b"Qs999=version\r\n")
                self.assertTrue(conn.recv(16384))
        finally:
            late.close()


class LoopbackOnlyTest(unittest.TestCase):
    def test_link_refuses_other_hosts_before_connecting(self):
        for host in ("10.0.0.1", "192.168.1.20", "0.0.0.0", "example.com"):
            with self.subTest(host=host):
                r = rs.gf_run("link", "--host", host, "--port", "10747", "--no-stdin")
                self.assertEqual(2, r.returncode)
                self.assertIn(b"refusing host", r.stdout + r.stderr)


if __name__ == "__main__":
    unittest.main()
