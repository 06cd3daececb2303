# replay --repeat: the feed sent N times back to back, each copy's offsets shifted past the end of the one before.
import unittest

import rt_support as rs  # noqa: I001  (puts the tool on the path)
import feedgen
import rtstand


def lf_entries(*offsets):
    return [feedgen.FeedEntry(o, f"D{i}".encode()) for i, o in enumerate(offsets)]


class RepeatEntriesTest(unittest.TestCase):
    def test_copies_follow_one_step_after_the_end(self):
        # name, offsets, times, expected (offset, datagram) pairs
        rows = [
            ("once_is_the_feed", (0.0, 2.0), 1, [(0.0, b"D0"), (2.0, b"D1")]),
            ("step_is_the_smallest_gap", (0.0, 2.0, 3.0), 2,
             [(0.0, b"D0"), (2.0, b"D1"), (3.0, b"D2"), (4.0, b"D0"), (6.0, b"D1"), (7.0, b"D2")]),
            ("late_first_offset_keeps_its_place", (10.0, 12.0), 3,
             [(10.0, b"D0"), (12.0, b"D1"), (14.0, b"D0"), (16.0, b"D1"), (18.0, b"D0"), (20.0, b"D1")]),
            ("equal_offsets_stay_together", (0.0, 0.0, 0.5), 2,
             [(0.0, b"D0"), (0.0, b"D1"), (0.5, b"D2"), (1.0, b"D0"), (1.0, b"D1"), (1.5, b"D2")]),
            ("one_offset_repeats_a_second_apart", (5.0, 5.0), 2, [(5.0, b"D0"), (5.0, b"D1"), (6.0, b"D0"),
                                                                  (6.0, b"D1")]),
            ("empty_feed_stays_empty", (), 4, []),
        ]
        for name, offsets, times, expected in rows:
            with self.subTest(name):
                got = rtstand.gf_repeatEntries(lf_entries(*offsets), times)
                self.assertEqual(expected, [(e.offset, e.datagram) for e in got])


class RepeatReplayTest(rs.TempDirTest):
    def setUp(self):
        super().setUp()
        self.traffic = rs.UdpReceiver()

    def tearDown(self):
        self.traffic.close()
        super().tearDown()

    def test_every_copy_arrives_with_shifted_stamps(self):
        feed = self.path("two.txt")
        base = feedgen.lf_baseFields(50.0, 8.0, 0.0, 20001)
        with open(feed, "wb") as fh:
            fh.write(b"0," + ",".join(base).encode() + b"\n2," + ",".join(base).encode() + b"\n")
        r = rs.gf_run("replay", feed, "--udp-port", str(self.traffic.port), "--qnh-interval", "0", "--speed", "0",
                      "--epoch", "1700000000", "--repeat", "3")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertIn(b"replaying 6 datagrams", r.stdout)
        self.assertTrue(self.traffic.waitFor(6))
        self.assertEqual([b"1700000000.00", b"1700000002.00", b"1700000004.00", b"1700000006.00",
                          b"1700000008.00", b"1700000010.00"],
                         [d.split(b",")[feedgen.F_TIME] for _, d in self.traffic.got])

    def test_repeat_below_one_is_refused(self):
        feed = self.path("one.txt")
        with open(feed, "wb") as fh:
            fh.write(b"0.0,TFC,20001\n")
        for bad in ("0", "-2"):
            with self.subTest(bad):
                r = rs.gf_run("replay", feed, "--udp-port", str(self.traffic.port), "--repeat", bad)
                self.assertEqual(2, r.returncode)
                self.assertIn(b"--repeat", r.stderr)


if __name__ == "__main__":
    unittest.main()
