# Replaying feeds over loopback UDP: datagrams read back field by field, fresh timestamps, QNH, pacing.
import json
import time
import unittest

import datagram_rules as rules
import feedgen
import rt_support as rs
import rtstand

THRESHOLD = (50.0379, 8.5622)
ELEVATION_FT = 364.0
HEADING = 250.0


class ReplayTest(rs.TempDirTest):
    def setUp(self):
        super().setUp()
        self.traffic = rs.UdpReceiver()
        self.qnh = rs.UdpReceiver()

    def tearDown(self):
        self.traffic.close()
        self.qnh.close()
        super().tearDown()

    def replay(self, feed, *args):
        return rs.gf_run("replay", feed, "--udp-port", str(self.traffic.port), "--qnh-port", str(self.qnh.port),
                         *args)

    def test_landing_feed_arrives_field_by_field_with_fresh_timestamps(self):
        feed = self.path("landing.txt")
        r = rs.gf_run("gen", "landing", "--lat", str(THRESHOLD[0]), "--lon", str(THRESHOLD[1]), "--heading",
                      str(HEADING), "--elev", str(ELEVATION_FT), "--start-nm", "4", "--interval", "2", "-o", feed)
        self.assertEqual(0, r.returncode, r.stderr)
        entries = feedgen.gf_readFeed(feed)
        span = entries[-1].offset
        speed = float(f"{span / 1.5:.3f}")
        before = time.time()
        start = time.monotonic()
        r = self.replay(feed, "--speed", f"{speed:.3f}", "--qnh-interval", "0.4")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertTrue(self.traffic.waitFor(len(entries)))
        got = self.traffic.got
        self.assertEqual(len(entries), len(got))
        # Paced: the last datagram leaves span / speed after the start, not at once.
        self.assertGreaterEqual(got[-1][0] - start, span / speed)

        ctx = rules.Context(THRESHOLD[0], THRESHOLD[1], 50.0, THRESHOLD, ELEVATION_FT)
        airborne = []
        for entry, (_, data), arrival in zip(entries, got, self.traffic.wallTimes):
            sent, received = entry.datagram.split(b","), data.split(b",")
            self.assertEqual(feedgen.FIELD_COUNT, len(received))
            for i, (a, b) in enumerate(zip(sent, received)):
                if i != feedgen.F_TIME:
                    self.assertEqual(a, b, f"field {i}")
            stamp = received[feedgen.F_TIME].decode()
            self.assertRegex(stamp, r"^\d{10}\.\d\d$")
            # Scaled time from the replay's start, which comes after `before`: a datagram leaves no sooner than its
            # offset and is stamped no later than its arrival, both in scaled time. Hence the feed's spacing,
            # exact on an idle machine and stretched only by the lateness of a busy one. The slack covers the
            # rounding of the stamp and the wall clock's drift against the steady one, times the speed.
            slack = 0.1
            latest = before + (arrival - before) * speed
            self.assertTrue(before + entry.offset - slack <= float(stamp) <= latest + slack,
                            (entry.offset, float(stamp) - before, arrival - before))
            outcome = rules.classify(data, ctx)
            self.assertEqual("queued", outcome.kind, outcome.text)
            self.assertEqual(float(stamp), outcome.record["timestamp"])
            airborne.append(outcome.record["airborne"])
        # An approach that touches down once and stays down.
        self.assertTrue(airborne[0])
        self.assertFalse(airborne[-1])
        self.assertEqual(1, sum(1 for a, b in zip(airborne, airborne[1:]) if a != b))

        self.assertTrue(self.qnh.waitFor(2))
        for _, data in self.qnh.got:
            self.assertEqual({"QNH": 1013}, json.loads(data))

    def test_malformed_table_leaves_every_odd_byte_in_place(self):
        feed = self.path("malformed.txt")
        self.assertEqual(0, rs.gf_run("gen", "malformed", "-o", feed).returncode)
        entries = feedgen.gf_readFeed(feed)
        r = self.replay(feed, "--speed", "0", "--qnh-interval", "0")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertTrue(self.traffic.waitFor(len(entries)))
        self.assertEqual([], self.qnh.got)
        for entry, (_, data) in zip(entries, self.traffic.got):
            with self.subTest(row=entry.label):
                self.assertEqual(len(entry.datagram), len(data))
                sent, received = entry.datagram.split(b","), data.split(b",")
                self.assertEqual(len(sent), len(received))
                for i, (a, b) in enumerate(zip(sent, received)):
                    if i != feedgen.F_TIME or not rtstand.NUMBER_RE.fullmatch(a):
                        self.assertEqual(a, b, f"field {i}")

    def test_feeds_joined_end_to_end_are_sent_in_time_order(self):
        feed = self.path("joined.txt")
        with open(feed, "wb") as fh:
            fh.write(b"# first\n0.0,A\n0.2,C\n# second\n0.1,B\n0.1,B2\n")
        r = self.replay(feed, "--speed", "2", "--qnh-interval", "0")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertTrue(self.traffic.waitFor(4))
        self.assertEqual([b"A", b"B", b"B2", b"C"], [d for _, d in self.traffic.got])

    def test_sent_log_has_each_datagram_with_its_sending_time_offset_and_callsign(self):
        feed = self.path("two.txt")
        with open(feed, "wb") as fh:
            fh.write(b"0.0,a,b,c,d,e,f,g,h,i,DLH1\n2.0,short\n")
        log = self.path("sent.jsonl")
        before = time.time()
        r = self.replay(feed, "--speed", "2", "--qnh-interval", "0", "--sent-log", log)
        after = time.time()
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        with open(log, encoding="utf-8") as fh:
            rows = [json.loads(line) for line in fh]
        self.assertEqual([(0.0, "DLH1"), (2.0, "")], [(row["offset"], row["callsign"]) for row in rows])
        self.assertTrue(before <= rows[0]["t"] <= rows[1]["t"] <= after)
        # Paced: the second left 2.0 / 2 s after the replay started, which was after `before`. Measured from the
        # first datagram instead, a late first send on a busy machine shortens the gap.
        self.assertGreaterEqual(rows[1]["t"] - before, 0.95)

    def test_qnh_value_forms(self):
        rows = [("integer", "1013", {"QNH": 1013}), ("fraction", "1013.4", {"QNH": 1013.4}),
                ("string", '"998"', {"QNH": "998"}), ("bare_text", "abc", {"QNH": "abc"}),
                ("boolean", "true", {"QNH": True}), ("inches", "2992", {"QNH": 2992})]
        feed = self.path("empty.txt")
        with open(feed, "wb") as fh:
            fh.write(b"# nothing but QNH\n")
        for name, arg, expected in rows:
            with self.subTest(name):
                self.qnh.clear()
                r = self.replay(feed, "--qnh", arg, "--qnh-interval", "1")
                self.assertEqual(0, r.returncode, r.stdout + r.stderr)
                self.assertTrue(self.qnh.waitFor(1))
                self.assertEqual(expected, json.loads(self.qnh.got[0][1]))

    def test_epoch_stamps_the_feed_time_whatever_the_speed(self):
        feed = self.path("three.txt")
        base = feedgen.lf_baseFields(50.0, 8.0, 0.0, 20001)

        def line(offset, stamp):
            f = list(base)
            f[feedgen.F_TIME] = stamp
            return f"{offset},{','.join(f)}\n".encode()

        with open(feed, "wb") as fh:
            fh.write(line("0", "1.00") + line("0.5", "1.000") + line("90", "1"))
        rows = [("iso_zulu", "2024-06-14T09:30:00Z"), ("iso_offset", "2024-06-14T11:30:00+02:00"),
                ("iso_without_zone_is_utc", "2024-06-14T09:30:00"), ("epoch_seconds", "1718357400")]
        for name, epoch in rows:
            with self.subTest(name):
                self.traffic.clear()
                r = self.replay(feed, "--speed", "0", "--qnh-interval", "0", "--epoch", epoch)
                self.assertEqual(0, r.returncode, r.stdout + r.stderr)
                self.assertTrue(self.traffic.waitFor(3))
                self.assertEqual([b"1718357400.00", b"1718357400.500", b"1718357490"],
                                 [d.split(b",")[feedgen.F_TIME] for _, d in self.traffic.got])
        r = self.replay(feed, "--epoch", "14.06.2024 09:30")
        self.assertEqual(2, r.returncode)
        self.assertIn(b"ISO UTC", r.stderr)

    def test_time_anchor_scales_the_stamps_from_the_anchor(self):
        feed = self.path("one.txt")
        with open(feed, "wb") as fh:
            fh.write(b"0," + ",".join(feedgen.lf_baseFields(50.0, 8.0, 0.0, 20001)).encode() + b"\n")
        anchor = time.time() - 100.0
        before = time.time()
        r = self.replay(feed, "--speed", "20", "--qnh-interval", "0", "--time-anchor", f"{anchor:.3f}")
        after = time.time()
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertTrue(self.traffic.waitFor(1))
        stamp = float(self.traffic.got[0][1].split(b",")[feedgen.F_TIME])
        self.assertTrue(anchor + (before - anchor) * 20 - 1 <= stamp <= anchor + (after - anchor) * 20 + 1, stamp)

    def test_time_anchor_and_epoch_exclude_each_other(self):
        feed = self.path("empty.txt")
        open(feed, "wb").close()
        r = self.replay(feed, "--epoch", "1718357400", "--time-anchor", "1718357400")
        self.assertEqual(2, r.returncode)
        self.assertIn(b"exclude each other", r.stderr)

    def test_qnh_feed_goes_out_at_its_offsets_in_place_of_the_periodic_value(self):
        qnhFeed, traffic = self.path("qnh.txt"), self.path("traffic.txt")
        self.assertEqual(0, rs.gf_run("gen", "qnh", "--values", "1013,1005,998", "--interval", "0.4", "-o",
                                      qnhFeed).returncode)
        with open(traffic, "wb") as fh:
            fh.write(b"0.2,A\n0.6,B\n")
        # Both ports on one receiver, so that the order of sending is the order of arrival, whichever thread
        # runs late.
        both = rs.UdpReceiver()
        try:
            start = time.monotonic()
            r = rs.gf_run("replay", traffic, "--udp-port", str(both.port), "--qnh-port", str(both.port),
                          "--qnh-feed", qnhFeed, "--qnh-interval", "0.1")
            self.assertEqual(0, r.returncode, r.stdout + r.stderr)
            self.assertTrue(both.waitFor(5))
            got = list(both.got)
        finally:
            both.close()
        # In time order: 1013 at 0, A at 0.2, 1005 at 0.4, B at 0.6, 998 at 0.8; no periodic value.
        self.assertEqual([1013, b"A", 1005, b"B", 998],
                         [json.loads(d)["QNH"] if d.startswith(b"{") else d for _, d in got])
        self.assertGreaterEqual(got[-1][0] - start, 0.8)

    def test_qnh_forms_arrive_byte_for_byte(self):
        qnhFeed, traffic = self.path("forms.txt"), self.path("none.txt")
        self.assertEqual(0, rs.gf_run("gen", "qnhforms", "-o", qnhFeed).returncode)
        with open(traffic, "wb") as fh:
            fh.write(b"# no traffic\n")
        sent = [e.datagram for e in feedgen.gf_readFeed(qnhFeed)]
        r = self.replay(traffic, "--qnh-feed", qnhFeed, "--speed", "0")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertTrue(self.qnh.waitFor(len(sent)))
        self.assertEqual(sent, [d for _, d in self.qnh.got])

    def test_refuses_hosts_that_are_not_loopback(self):
        feed = self.path("one.txt")
        with open(feed, "wb") as fh:
            fh.write(b"0.0,TFC,20001\n")
        for host in ("10.1.2.3", "192.168.0.1", "0.0.0.0", "::", "example.com", "::ffff:127.0.0.1"):
            with self.subTest(host=host):
                r = self.replay(feed, "--host", host)
                self.assertEqual(2, r.returncode)
                self.assertIn(b"refusing host", r.stderr)
        time.sleep(0.2)
        self.assertEqual([], self.traffic.got)


class TimelineTest(unittest.TestCase):
    def test_datagrams_due_together_carry_one_time_after_their_qnh(self):
        ticks = iter(range(1700000000, 1700000100))
        receiver = rs.UdpReceiver()
        try:
            # Both ports on one receiver, so that the order of sending is the order of arrival.
            replayer = rtstand.Replayer("127.0.0.1", receiver.port, receiver.port, 0.0, None, 0.0,
                                        clock=lambda: float(next(ticks)))
            datagram = ",".join(feedgen.lf_baseFields(50.0, 8.0, 0.0, 20001)).encode()
            entries = [feedgen.FeedEntry(offset, datagram) for offset in (0.0, 0.0, 1.5)]
            qnh = [feedgen.FeedEntry(offset, feedgen.gf_qnhDatagram(v)) for offset, v in ((0.0, 1005), (1.5, 998))]
            self.assertTrue(replayer.run(entries, qnh))
            self.assertTrue(receiver.waitFor(5))
            got = [d if d.startswith(b"{") else d.split(b",")[feedgen.F_TIME] for _, d in receiver.got]
        finally:
            receiver.close()
        self.assertEqual([b'{"QNH": 1005}', b"1700000000.00", b"1700000000.00", b'{"QNH": 998}', b"1700000001.00"],
                         got)


class ScaledStampTest(unittest.TestCase):
    def test_stamps_run_in_scaled_time_and_keep_the_spacing(self):
        offsets = (0.0, 0.05, 0.1)
        # speed, given anchor, clock readings (the first is the replay's start when no anchor is given), stamps
        rows = [
            ("default_anchor_is_the_replay_start", 10.0, None, (1000.0, 1000.0, 1000.005, 1000.01),
             [b"1000.00", b"1000.05", b"1000.10"]),
            ("given_anchor", 10.0, 900.0, (1000.0, 1000.005, 1000.01), [b"1900.00", b"1900.05", b"1900.10"]),
            ("speed_one_is_the_sending_time", 1.0, 900.0, (1000.0, 1000.05, 1000.1),
             [b"1000.00", b"1000.05", b"1000.10"]),
            ("speed_zero_is_the_sending_time", 0.0, 900.0, (1000.0, 1000.5, 1001.0),
             [b"1000.00", b"1000.50", b"1001.00"]),
        ]
        datagram = ",".join(feedgen.lf_baseFields(50.0, 8.0, 0.0, 20001)).encode()
        for name, speed, anchor, readings, expected in rows:
            with self.subTest(name):
                ticks = iter(readings)
                receiver = rs.UdpReceiver()
                try:
                    replayer = rtstand.Replayer("127.0.0.1", receiver.port, receiver.port, speed, None, 0.0,
                                                clock=lambda: next(ticks), timeAnchor=anchor)
                    self.assertTrue(replayer.run([feedgen.FeedEntry(o, datagram) for o in offsets]))
                    self.assertTrue(receiver.waitFor(3))
                    got = [d.split(b",")[feedgen.F_TIME] for _, d in receiver.got]
                finally:
                    receiver.close()
                self.assertEqual(expected, got)


class StampTest(unittest.TestCase):
    def test_only_a_plain_number_in_the_timestamp_field_is_replaced(self):
        base = feedgen.lf_baseFields(50.0, 8.0, 0.0, 20001)

        def line(stamp, count=feedgen.FIELD_COUNT):
            f = list(base)
            f[feedgen.F_TIME] = stamp
            return ",".join(f[:count]).encode()

        now = 1712345678.98765
        rows = [
            ("two_decimals", line("1700000000.00"), line("1712345678.99")),
            ("whole_seconds", line("1700000000"), line("1712345679")),
            ("three_decimals", line("1.500"), line("1712345678.988")),
            ("letters_stay", line("abc"), line("abc")),
            ("empty_stays", line(""), line("")),
            ("number_with_tail_stays", line("1700000000x"), line("1700000000x")),
            ("too_short_to_have_one", line("1700000000.00", 14), line("1700000000.00", 14)),
        ]
        for name, before, after in rows:
            with self.subTest(name):
                self.assertEqual(after, rtstand.gf_stampNow(before, now))

    def test_epoch_texts(self):
        rows = [("seconds", "1718357400", 1718357400.0), ("fraction", "1718357400.25", 1718357400.25),
                ("iso_zulu", "2024-06-14T09:30:00Z", 1718357400.0),
                ("iso_offset", "2024-06-14T09:30:00-01:00", 1718361000.0),
                ("iso_fraction", "2024-06-14T09:30:00.5Z", 1718357400.5),
                ("date_only", "2024-06-14", 1718323200.0)]
        for name, text, expected in rows:
            with self.subTest(name):
                self.assertEqual(expected, rtstand.gf_epochSeconds(text))
        for bad in ("", "nan", "inf", "yesterday", "2024-13-01T00:00:00Z"):
            with self.subTest(bad=bad):
                with self.assertRaises(rtstand.UsageError):
                    rtstand.gf_epochSeconds(bad)

    def test_loopback_addresses(self):
        rows = [("127.0.0.1", "127.0.0.1"), ("127.8.9.10", "127.8.9.10"), ("localhost", "127.0.0.1"),
                ("LOCALHOST", "127.0.0.1"), ("::1", "::1")]
        for host, expected in rows:
            with self.subTest(host):
                self.assertEqual(expected, rtstand.gf_loopbackHost(host))


if __name__ == "__main__":
    unittest.main()
