# The scenario driver's own pieces that a wrong answer would turn into false passes or failures: the pinned
# program clock, parameters.xml edits and the window snapshot's pixels.
import datetime
import os
import struct
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib

import scenario_driver as sd
import steps_core

UTC = datetime.timezone.utc


def lf_epoch(text):
    return datetime.datetime.fromisoformat(text).replace(tzinfo=UTC).timestamp()


def lf_programClock(anchor, scale, wallS):
    return anchor + (wallS - anchor) * scale


class PinnedClockTest(unittest.TestCase):
    def test_half_hour_is_reached_after_the_given_simulated_seconds(self):
        # name, now, simulated seconds, scale, the half hour the program's clock must pass
        rows = [
            ("next_half_hour", "2026-12-15T06:00:10", 480, 20, "2026-12-15T06:30:00"),
            ("exactly_on_a_half_hour", "2026-12-15T06:22:00", 480, 20, "2026-12-15T06:30:00"),
            ("midnight_is_passed_over", "2026-12-15T23:50:00", 300, 20, "2026-12-16T00:30:00"),
            ("lower_scale", "2026-12-15T06:00:10", 480, 4, "2026-12-15T06:30:00"),
        ]
        for name, now, afterS, scale, want in rows:
            with self.subTest(name):
                anchor, boundary = sd.gf_anchorForHalfHour(lf_epoch(now), afterS, scale)
                self.assertEqual(lf_epoch(want), boundary)
                # The clock passes the boundary within a second (the anchor is whole seconds) of the wall time
                # at which afterS simulated seconds have gone by.
                reached = lf_epoch(now) + afterS / scale
                self.assertAlmostEqual(boundary, lf_programClock(anchor, scale, reached), delta=scale)
        with self.assertRaises(ValueError):
            sd.gf_anchorForHalfHour(lf_epoch("2026-12-15T06:00:00"), 480, 1)

    def test_next_clock_time(self):
        rows = [
            ("later_today", "2026-12-15T06:00:00", "Tue 08:10", "2026-12-15T08:10:00"),
            ("earlier_today_is_next_week", "2026-12-15T09:00:00", "Tue 08:10", "2026-12-22T08:10:00"),
            ("now_exactly_is_next_week", "2026-12-15T08:10:00", "Tue 08:10", "2026-12-22T08:10:00"),
            ("later_weekday", "2026-12-15T06:00:00", "Sat 08:10", "2026-12-19T08:10:00"),
            ("earlier_weekday", "2026-12-15T06:00:00", "Mon 23:59", "2026-12-21T23:59:00"),
        ]
        for name, now, text, want in rows:
            with self.subTest(name):
                self.assertEqual(lf_epoch(want), sd.gf_nextClockTime(lf_epoch(now), text))


class ParametersTest(unittest.TestCase):
    def test_keys_are_set_and_others_kept(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "Tarvelon", "parameters.xml")
            sd.gf_setParameters(path, {"RANGE": 20, "WEEK": "true"})
            sd.gf_setParameters(path, {"RANGE": "40", "RANDOM": "false"})
            params = ET.parse(path).getroot().find("parameters").findall("parameter")
            self.assertEqual([("RANGE", "40"), ("WEEK", "true"), ("RANDOM", "false")],
                             [(p.get("name"), p.get("value")) for p in params])


def lf_png(rows, colourType=2):
    """A PNG from rows of (filter type, raw filtered bytes)."""
    width = len(rows[0][1]) // (3 if colourType == 2 else 4)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(bytes([f]) + bytes(line) for f, line in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, len(rows), 8, colourType, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class PngPixelTest(unittest.TestCase):
    def test_filters_are_undone(self):
        # Two RGB pixels a row; the second row's bytes are filtered against the first row and the left pixel.
        top = [10, 20, 30, 40, 50, 60]
        rows = [
            ("none", 0, [1, 2, 3, 4, 5, 6], (4, 5, 6)),
            ("sub", 1, [1, 2, 3, 4, 5, 6], (5, 7, 9)),
            ("up", 2, [1, 2, 3, 4, 5, 6], (44, 55, 66)),
            # The left pixel unfiltered first: 1 + 10 // 2 = 6, 12, 18.
            ("average", 3, [1, 2, 3, 4, 5, 6], (4 + (6 + 40) // 2, 5 + (12 + 50) // 2, 6 + (18 + 60) // 2)),
            ("paeth", 4, [1, 2, 3, 4, 5, 6], (4 + 40, 5 + 50, 6 + 60)),
            ("wraps", 2, [250, 250, 250, 250, 250, 250], (34, 44, 54)),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "w.png")
            for name, kind, line, want in rows:
                with self.subTest(name):
                    with open(path, "wb") as f:
                        f.write(lf_png([(0, top), (kind, line)]))
                    self.assertEqual(want, steps_core.gf_pngPixel(path, 1, 1))
            with open(path, "wb") as f:
                f.write(lf_png([(0, [9, 8, 7, 255, 1, 2, 3, 255])], colourType=6))
            self.assertEqual((1, 2, 3), steps_core.gf_pngPixel(path, 1, 0))


if __name__ == "__main__":
    unittest.main()
