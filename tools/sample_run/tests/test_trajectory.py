# The trajectory check on small made-up runs: a feed and the trails a program could have written for it.
import io
import json
import math
import os
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import trajectory  # noqa: E402

LAT0, LON0 = 50.0, 8.5
M_PER_DEG = math.radians(1.0) * trajectory.EARTH_RADIUS_M
KT = 1852.0 / 3600.0  # metres per second
CLOCK = trajectory.Clock(0.0)  # feed time t shows at simulator time t + 30
FRAME_S = 0.1


def lf_latlon(x, y):
    return LAT0 + y / M_PER_DEG, LON0 + x / (M_PER_DEG * math.cos(math.radians(LAT0)))


def lf_feedRow(t, hexid, callsign, model, x, y, gsKt, trackDeg, headingDeg, airborneFt=0, registration="D-ABCD"):
    lat, lon = lf_latlon(x, y)
    f = [""] * 29
    f[0], f[1], f[2], f[3], f[4] = "TFC", str(hexid), f"{lat:.7f}", f"{lon:.7f}", str(airborneFt)
    f[7], f[8], f[9], f[10], f[11] = f"{trackDeg:.1f}", f"{gsKt:.1f}", callsign, model, registration
    f[14], f[17], f[25], f[28] = f"{1700000000 + t:.2f}", "adsb_icao", f"{headingDeg:.1f}", "A3"
    return f"{t:.2f}," + ",".join(f)


class Path:
    """A made-up motion: legs of constant speed and heading on a flat field, sampled for the feed and the trail."""

    def __init__(self, x=0.0, y=0.0):
        self.legs = []  # (duration s, speed kt, track deg, heading deg, climb ft/s)
        self.x0, self.y0 = x, y

    def leg(self, seconds, kt, track, heading=None, climbFtS=0.0):
        self.legs.append((seconds, kt, track, track if heading is None else heading, climbFtS))
        return self

    def at(self, t):
        """(x, y, kt, track, heading, altitude ft above the ground) at time t from the start."""
        x, y, alt = self.x0, self.y0, 0.0
        for seconds, kt, track, heading, climb in self.legs:
            d = min(t, seconds)
            x += math.sin(math.radians(track)) * kt * KT * d
            y += math.cos(math.radians(track)) * kt * KT * d
            alt += climb * d
            if t <= seconds:
                return x, y, kt, track, heading, alt
            t -= seconds
        return x, y, 0.0, track, heading, alt

    @property
    def duration(self):
        return sum(leg[0] for leg in self.legs)


def lf_feed(aircraft, stepS=2.0):
    """Feed bytes of [(hexid, callsign, model, Path[, registration])]."""
    rows = []
    for hexid, callsign, model, path, *registration in aircraft:
        t = 0.0
        while t <= path.duration + 1e-9:
            x, y, kt, track, heading, alt = path.at(t)
            rows.append((t, lf_feedRow(t, hexid, callsign, model, x, y, kt, track, heading, int(alt), *registration)))
            t += stepS
    return ("# made up\n" + "\n".join(r for _, r in sorted(rows)) + "\n").encode("utf-8", "surrogateescape")


def lf_trail(path, start=trajectory.DELAY_S, groundFt=364.0):
    points = []
    n = int(path.duration / FRAME_S)
    for i in range(n + 1):
        t = i * FRAME_S
        x, y, _, _, heading, alt = path.at(t)
        lat, lon = lf_latlon(x, y)
        points.append([lat, lon, groundFt + alt, heading, alt <= 0.0, start + t])
    return points


def lf_trails(objects):
    return {"simTimeS": 5000.0, "wallTimeS": 0.0,
            "objects": [{"objectId": 100 + i, "atcId": cs, "atcModel": "", "removedSimTimeS": None, "trail": trail}
                        for i, (cs, trail) in enumerate(objects)]}


def lf_static(atcId, x, y, title="AIG A320 ABC 00001", createdS=0.0, removedS=None, groundFt=364.0):
    """A parked static as the trails give it: made once, never written."""
    lat, lon = lf_latlon(x, y)
    return {"objectId": 900, "atcId": atcId, "atcModel": "", "title": title,
            "created": [lat, lon, groundFt + 8.0, 0.0, True, createdS], "removedSimTimeS": removedS, "trail": []}


def lf_check(feedAircraft, simPaths, known=frozenset(), statics=()):
    """Runs the check: feed of [(callsign, model, feed path)], trails of {callsign: path shown} and the statics;
    returns (failed rows, known rows, printed text)."""
    feed = lf_feed([(1000 + i, cs, model, p) for i, (cs, model, p) in enumerate(feedAircraft)])
    # A shown path may come with how much later than the feed the program shows it.
    shown = {cs: p if isinstance(p, tuple) else (p, 0.0) for cs, p in simPaths.items()}
    trails = lf_trails([(cs, lf_trail(p, trajectory.DELAY_S + lateS)) for cs, (p, lateS) in shown.items()])
    trails["objects"] += list(statics)
    out = io.StringIO()
    with mock.patch.object(trajectory, "KNOWN_FAULTS", known):
        failed, knownRows, _, _ = trajectory.gf_run(trails, feed, CLOCK, speed=1.0, out=out)
    return failed, knownRows, out.getvalue()


def lf_taxi(kt=15.0, track=0.0, x=0.0, y=0.0):
    return Path(x, y).leg(5, 0, track).leg(60, kt, track).leg(5, 0, track)


def lf_takeOff(liftoffKt, burstKt=None):
    """Lined up, a roll to lift-off speed in steps of a second and a climb; burstKt flies the lift-off's first
    seconds that fast."""
    p = Path().leg(5, 0, 90)
    for kt in range(10, int(liftoffKt) + 1, 10):
        p.leg(1.5, kt, 90)
    if burstKt:
        p.leg(3, burstKt, 90, climbFtS=15)
    return p.leg(20, liftoffKt, 90, climbFtS=15)


def lf_pushback():
    """Nose north at its stand, pushed back south at 3 kt, then a rest and a taxi north-east."""
    return Path().leg(10, 0, 0).leg(40, 3, 180, heading=0).leg(30, 0, 0).leg(60, 15, 45)


class AircraftChecksTest(unittest.TestCase):
    def test_rows(self):
        # name, feed [(callsign, model, path)], shown {callsign: path}, failing (callsign, check) rows
        stepStairs = lf_takeOff(150)
        corner = Path().leg(5, 0, 0).leg(30, 15, 0).leg(30, 15, 90)
        rows = [
            ("clean_taxi", [("AAA1", "A320", lf_taxi())], {"AAA1": lf_taxi()}, set()),
            ("slow_taxi_within_the_floor", [("AAA1", "A320", lf_taxi(5))], {"AAA1": lf_taxi(16)}, set()),
            ("taxi_burst", [("AAA1", "A320", lf_taxi())],
             {"AAA1": Path().leg(5, 0, 0).leg(30, 15, 0).leg(3, 120, 0).leg(30, 15, 0)}, {("AAA1", "speed")}),
            ("take_off_run_a_step_above_the_feed", [("TKO1", "A20N", stepStairs)],
             {"TKO1": Path().leg(5, 0, 90).leg(20, 40, 90).leg(15, 110, 90).leg(10, 170, 90)
                 .leg(20, 180, 90, climbFtS=15)}, set()),
            ("lift_off_burst", [("TKO1", "A20N", stepStairs)], {"TKO1": lf_takeOff(150, burstKt=800)},
             {("TKO1", "speed")}),
            ("tail_first_taxi", [("AAA1", "A320", lf_taxi(8))],
             {"AAA1": Path().leg(5, 0, 0).leg(60, 6.5, 0, heading=180).leg(5, 0, 0)}, {("AAA1", "slip")}),
            ("slide_within_the_limit", [("AAA1", "A320", lf_taxi())],
             {"AAA1": Path().leg(5, 0, 0).leg(60, 15, 0, heading=40).leg(5, 0, 0)}, set()),
            ("sideways_on_a_straight", [("AAA1", "A320", lf_taxi())],
             {"AAA1": Path().leg(5, 0, 0).leg(60, 15, 0, heading=60).leg(5, 0, 0)}, {("AAA1", "slip")}),
            ("heading_trails_round_a_corner", [("AAA1", "A320", corner)],
             {"AAA1": Path().leg(5, 0, 0).leg(30, 15, 0).leg(6, 15, 90, heading=10).leg(24, 15, 90)}, set()),
            # The feed turns, stops for 25 s and goes on; the program, 20 s late, turns and goes on at once.
            ("heading_trails_round_its_own_corner", [("AAA1", "A320", Path().leg(5, 0, 0).leg(30, 15, 0)
                                                      .leg(2, 5, 90).leg(25, 0, 90).leg(30, 15, 90))],
             {"AAA1": (Path().leg(5, 0, 0).leg(30, 15, 0).leg(6, 15, 90, heading=30).leg(24, 15, 90), 20.0)}, set()),
            # The feed turns at rest; the program stops short of the turn and finishes it moving off.
            ("heading_trails_round_a_corner_after_a_stop",
             [("AAA1", "A320", Path().leg(5, 0, 0).leg(30, 15, 0).leg(25, 0, 90).leg(30, 15, 90))],
             {"AAA1": Path().leg(5, 0, 0).leg(30, 15, 0).leg(25, 0, 0, heading=10).leg(6, 15, 90, heading=30)
                 .leg(24, 15, 90)}, set()),
            # The program turns onto the new track with its nose behind, stops 20 s (as the feed does after its
            # turn) and finishes turning the nose as it moves off.
            ("nose_finishes_the_corner_after_a_long_stop",
             [("AAA1", "A320", Path().leg(5, 0, 0).leg(30, 15, 0).leg(2, 5, 90).leg(20, 0, 90).leg(40, 15, 90))],
             {"AAA1": Path().leg(5, 0, 0).leg(30, 15, 0).leg(4, 4.5, 90, heading=20).leg(20, 0, 90, heading=35)
                 .leg(5, 15, 90, heading=40).leg(30, 15, 90)}, set()),
            ("tail_first_round_a_corner", [("AAA1", "A320", corner)],
             {"AAA1": Path().leg(5, 0, 0).leg(30, 15, 0).leg(6, 15, 90, heading=300).leg(24, 15, 90)},
             {("AAA1", "slip")}),
            ("slip_at_creep_speed_is_a_turn_in_place", [("AAA1", "A320", lf_taxi(2))],
             {"AAA1": Path().leg(5, 0, 0).leg(60, 2, 0, heading=120).leg(5, 0, 0)}, set()),
            ("pushback_tail_first", [("PSH1", "DH8D", lf_pushback())], {"PSH1": lf_pushback()}, set()),
            ("tail_first_after_the_pushback", [("PSH1", "DH8D", lf_pushback())],
             {"PSH1": Path().leg(10, 0, 0).leg(40, 3, 180, heading=0).leg(30, 0, 0).leg(25, 6.5, 45, heading=225)},
             {("PSH1", "slip")}),
        ]
        for name, feed, shown, failing in rows:
            with self.subTest(name):
                failed, _, text = lf_check(feed, shown)
                self.assertEqual(failing, {(r.callsign, r.check) for r in failed}, text)

    def test_lift_off_figures_are_printed(self):
        failed, _, text = lf_check([("TKO1", "A20N", lf_takeOff(150))], {"TKO1": lf_takeOff(150, burstKt=800)})
        self.assertIn("lift-off max 800 kt", text)
        self.assertIn("lift-off", failed[0].text)

    def test_pushback_figures_are_printed(self):
        shown = Path().leg(10, 0, 0).leg(40, 3, 180, heading=0).leg(30, 0, 0).leg(60, 15, 45, heading=75)
        failed, _, text = lf_check([("PSH1", "DH8D", lf_pushback())], {"PSH1": shown})
        self.assertEqual([], failed, text)
        self.assertIn("slip in pushback max 180 deg, in the 120 s after it max 30 deg", text)

    def test_known_fault_is_printed_and_does_not_fail(self):
        feed = [("AAA1", "A320", lf_taxi(8))]
        shown = {"AAA1": Path().leg(5, 0, 0).leg(60, 6.5, 0, heading=180).leg(5, 0, 0)}
        failed, known, text = lf_check(feed, shown, known=frozenset({("AAA1", "slip")}))
        self.assertEqual([], failed)
        self.assertEqual([("AAA1", "slip")], [(r.callsign, r.check) for r in known])
        self.assertIn("KNOWN FAULT AAA1 slip", text)
        self.assertIn("trajectory check: passed", text)

    def test_object_not_in_the_feed_fails_and_statics_are_not_checked(self):
        feed = lf_feed([(1000, "AAA1", "A320", lf_taxi())])
        trails = lf_trails([("AAA1", lf_trail(lf_taxi())), ("ZZZ9", lf_trail(lf_taxi(300))),
                            ("AAA1*", lf_trail(lf_taxi(300)))])
        out = io.StringIO()
        failed, _, reports, _ = trajectory.gf_run(trails, feed, CLOCK, out=out)
        self.assertEqual([("ZZZ9", "feed")], [(r.callsign, r.check) for r in failed])
        self.assertEqual(["AAA1"], [r.obj.atcId for r in reports])
        self.assertIn("FAILED ZZZ9 feed: not in the feed by this name: not judged", out.getvalue())
        self.assertIn("trajectory check: failed (1 failed, 0 known)", out.getvalue())

    def test_trail_without_recorded_fields_is_refused(self):
        feed = lf_feed([(1000, "AAA1", "A320", lf_taxi())])
        trails = lf_trails([("AAA1", [p[:3] for p in lf_trail(lf_taxi())])])
        with self.assertRaisesRegex(ValueError, "not recorded"):
            trajectory.gf_run(trails, feed, CLOCK, out=io.StringIO())


class NamingTest(unittest.TestCase):
    """The program names an aircraft by its callsign, or by its registration where it takes no callsign; the feed
    is read as the replay sends it, in lines that end at LF alone."""

    def test_rows(self):
        # name, feed callsign, feed registration, the simulator object's ATC ID, judged (else it fails the check)
        rows = [
            ("callsign", "AAA1", "D-ABCD", "AAA1", True),
            ("ghost_of_the_callsign", "AAA1", "D-ABCD", "AAA1_", True),
            ("feed_ghost_without_its_twin", "AAA1_", "D-ABCD", "AAA1_", True),
            ("at_sign_named_by_registration", "AA@1", "D-ABCD", "D-ABCD", True),
            ("null_callsign_named_by_registration", "null", "D-ABCD", "D-ABCD", True),
            ("empty_callsign_named_by_registration", "", "D-ABCD", "D-ABCD", True),
            ("long_callsign_named_by_registration", "ABCDEFGHI", "D-ABCD", "D-ABCD", True),
            ("nul_named_by_registration", "AA\x001", "D-ABCD", "D-ABCD", True),
            ("escape_named_by_registration", "AA\x1b1", "D-ABCD", "D-ABCD", True),
            ("carriage_return_ends_no_line", "AA\r1", "D-ABCD", "D-ABCD", True),
            ("next_line_ends_no_line", "AA\x851", "D-ABCD", "D-ABCD", True),
            ("no_break_space_is_a_callsign", "AA\xa01", "D-ABCD", "AA\xa01", True),
            # Bytes that are not UTF-8 (written as surrogateescape keeps them): a lone continuation byte, a cut
            # sequence, an overlong form.
            ("lone_continuation_byte_named_by_registration", "AA\udc801", "D-ABCD", "D-ABCD", True),
            ("cut_sequence_named_by_registration", "AAA1\udcc2", "D-ABCD", "D-ABCD", True),
            ("overlong_named_by_registration", "A\udce0\udc82\udc85", "D-ABCD", "D-ABCD", True),
            ("registration_where_the_callsign_names_it", "AAA1", "D-ABCD", "D-ABCD", False),
            ("callsign_never_named_so", "AA@1", "D-ABCD", "AA@1", False),
            ("named_by_neither", "null", "null", "null", False),
        ]
        for name, callsign, registration, atcId, judged in rows:
            with self.subTest(name):
                feed = lf_feed([(1000, callsign, "A320", lf_taxi(), registration)])
                out = io.StringIO()
                failed, _, reports, _ = trajectory.gf_run(lf_trails([(atcId, lf_trail(lf_taxi()))]), feed, CLOCK,
                                                          out=out)
                self.assertEqual([atcId] if judged else [], [r.obj.atcId for r in reports], out.getvalue())
                self.assertEqual([] if judged else [(atcId, "feed")], [(r.callsign, r.check) for r in failed],
                                 out.getvalue())

    def test_feed_text_is_printed_quoted(self):
        # Whatever the feed and the simulator hold, nothing reaches the terminal to act on it.
        feed = lf_feed([(1000, "AAA1", "A3\x1b[2J", lf_taxi()), (1001, "BBB2", "A\x07\x7f\x85", lf_taxi(x=100.0))])
        trails = lf_trails([("AAA1", lf_trail(lf_taxi())), ("BBB2", lf_trail(lf_taxi(x=100.0))),
                            ("ZZ\x00\x1b[2J\\", lf_trail(lf_taxi()))])
        out = io.StringIO()
        trajectory.gf_run(trails, feed, CLOCK, out=out)
        text = out.getvalue()
        self.assertEqual([], [c for c in text if ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) < 0xA0], text)
        for quoted in ("AAA1     A3\\x1B[2J", "BBB2     A\\x07\\x7F\\xC2\\x85",
                       "FAILED ZZ\\x00\\x1B[2J\\\\ feed"):
            self.assertIn(quoted, text)


class PairCheckTest(unittest.TestCase):
    def test_rows(self):
        # Two aircraft taxiing north side by side; A320 spans (35.8 m): the wings touch 35.8 m apart.
        def side(x, kt=15.0):
            return lf_taxi(kt, 0.0, x, 0.0)

        rows = [
            ("apart_as_in_the_feed", side(100.0), side(100.0), False),
            ("wings_overlap_where_the_feed_is_apart", side(100.0), side(10.0), True),
            ("wings_overlap_where_the_feed_keeps_just_clear", side(50.0), side(10.0), True),
            ("wings_overlap_in_the_feed_too", side(30.0), side(10.0), False),
            ("overlap_but_over_half_the_feed_distance", side(50.0), side(30.0), False),
            ("closer_than_the_feed_but_clear", side(100.0), side(40.0), False),
        ]
        for name, feedB, shownB, fails in rows:
            with self.subTest(name):
                feed = [("AAA1", "A320", side(0.0)), ("BBB2", "A20N", feedB)]
                failed, _, text = lf_check(feed, {"AAA1": side(0.0), "BBB2": shownB})
                self.assertEqual([("AAA1/BBB2", "close")] if fails else [],
                                 [(r.callsign, r.check) for r in failed], text)
                self.assertIn("closest AAA1/BBB2", text)

    def test_feed_close_a_little_later_is_no_failure(self):
        # The program shows BBB2 reaching its place 10 s before the feed does; A320 spans (35.8 m).
        parked = Path().leg(70, 0, 0)
        feedB = Path(200.0, 0.0).leg(10, 0, 270).leg(34, 10, 270).leg(26, 0, 270)
        shownB = Path(200.0, 0.0).leg(34, 10, 270).leg(36, 0, 270)
        failed, _, text = lf_check([("AAA1", "A320", parked), ("BBB2", "A20N", feedB)],
                                   {"AAA1": parked, "BBB2": shownB})
        self.assertEqual([], failed, text)

    def test_both_spans_make_the_limit(self):
        # An A320 (35.8 m) and a B789 (60.1 m): the wings touch 48 m apart. 45 m is beyond the A320's span.
        feed = [("AAA1", "A320", lf_taxi(x=0.0)), ("BBB2", "B789", lf_taxi(x=100.0))]
        for shownM, fails in ((45.0, True), (50.0, False)):
            with self.subTest(shownM):
                failed, _, text = lf_check(feed, {"AAA1": lf_taxi(x=0.0), "BBB2": lf_taxi(x=shownM)})
                self.assertEqual([("AAA1/BBB2", "close")] if fails else [],
                                 [(r.callsign, r.check) for r in failed], text)


class StaticCheckTest(unittest.TestCase):
    def test_rows(self):
        # AAA1 (A320, 35.8 m) taxis north along x = 0 (the feed along feedX) and is at y = 200 m 61 s into the
        # simulator's time. name, feed x, static (x, title, made, removed), fails
        a320, b789 = "AIG A320 ABC 00001", "AIG B789 XYZ 00002"
        rows = [
            ("drives_through_a_static_where_the_feed_parks", 0.0, (0.0, a320, 0.0, None), True),
            ("wings_over_a_static_the_feed_keeps_clear_of", 80.0, (25.0, a320, 0.0, None), True),
            ("passes_a_stand_as_closely_as_the_feed", 0.0, (30.0, a320, 0.0, None), False),
            ("clear_of_a_static", 0.0, (40.0, a320, 0.0, None), False),
            ("the_static_span_from_its_title", 130.0, (40.0, b789, 0.0, None), True),
            ("the_static_made_way_before", 0.0, (0.0, a320, 0.0, 40.0), False),
            ("the_static_made_after", 0.0, (0.0, a320, 100.0, None), False),
        ]
        for name, feedX, (staticX, title, madeS, removedS), fails in rows:
            with self.subTest(name):
                static = lf_static("ZZZ1*", staticX, 200.0, title, madeS, removedS)
                failed, _, text = lf_check([("AAA1", "A320", lf_taxi(x=feedX))], {"AAA1": lf_taxi()},
                                           statics=[static])
                self.assertEqual([("AAA1/ZZZ1*", "close")] if fails else [],
                                 [(r.callsign, r.check) for r in failed], text)
                if madeS == 0.0 and removedS is None:
                    self.assertIn("closest AAA1/ZZZ1*", text)


class ClockTest(unittest.TestCase):
    def test_feed_start_from_the_sent_log_on_the_simulator_clock(self):
        # Speed 2: offset 10 s due 5 s into the replay; the replay began at wall 1000 (one datagram late by 0.3 s).
        sent = [json.dumps({"t": 1000.0 + o / 2.0 + late, "offset": o, "callsign": "AAA1"})
                for o, late in ((0.0, 0.0), (10.0, 0.3), (20.0, 0.0))]
        # The simulator at 500 s when the wall clock read 1100: at wall 1000 it was at 300 s.
        clock = trajectory.gf_clockFromSentLog(sent, {"simTimeS": 500.0, "wallTimeS": 1100.0}, 2.0)
        self.assertAlmostEqual(300.0, clock.simAtFeedZero)
        self.assertAlmostEqual(10.0, clock.feedTime(340.0))
        self.assertIsNone(trajectory.gf_clockFromSentLog([], {"simTimeS": 500.0, "wallTimeS": 1100.0}, 2.0))


if __name__ == "__main__":
    unittest.main()
