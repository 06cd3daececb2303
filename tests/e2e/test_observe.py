# What the sample run's summary reads from the simulator stand-in's world and from Log.txt.
import contextlib
import io
import json
import os
import tempfile
import unittest

import e2e_support  # noqa: F401  (puts the sample-run tools on the path)
import observe


def lf_world(objects, creations=()):
    return {"aiObjects": [{"objectId": i, "atcId": cs, "onGround": g} for i, cs, g in objects],
            "creations": [{"objectId": i, "atcId": cs, "exception": e} for i, cs, e in creations]}


class LogReadingTest(unittest.TestCase):
    def test_parked_callsigns(self):
        rows = [
            ("arrival_at_its_stand", "V1      : NWZ7268  arrived at stand", ["NWZ7268"]),
            ("live_aircraft_appearing_at_a_stand", "V2      : ABC1     parks", ["ABC1"]),
            ("long_callsign_fills_its_column", "V33     : NWZ72681234 arrived at stand", ["NWZ72681234"]),
            ("static_placement_is_no_live_parking", "V18     : BTI5098* parked", []),
            ("towed_aircraft_line", "          towed aircraft NWZ7268 G-EKXW parks", []),
            ("making_way_names_the_arrival_later_on_the_line", "V1      : SWR8*     makes way for NWZ7268 G-EKXW",
             []),
            ("parks_over_a_static", "V1      : ABC1     parks over static SWR8* \u2014 static will be removed", []),
        ]
        for name, line, expected in rows:
            with self.subTest(name):
                self.assertEqual(expected, observe.gf_parkedCallsigns("first line\n" + line + "\nlast line"))

    def test_match_summary_is_the_last_block_of_the_log(self):
        block = ("---------- live traffic livery matching summary ----------\nMatches at step: \n"
                 "  0: {}\n  1: 0\n  2: {}\n\nCould not be created\n  B738 KFT\n-------\n")
        log = "start\n" + block.format(1, 1) + "restart\n" + block.format(2, 5) + "  3: 99\n"
        self.assertEqual([(0, 2), (1, 0), (2, 5)], observe.gf_matchSummary(log))
        self.assertEqual([], observe.gf_matchSummary("no summary at all\n  0: 4\n"))


class WorldWatchTest(unittest.TestCase):
    def test_landed_live_and_static_aircraft_over_the_polled_worlds(self):
        watch = observe.WorldWatch()
        created = [(11, "NWZ7268", 0), (12, "MRL1", 0), (13, "SWR8*", 0), (14, "BAD1", 22)]
        worlds = [
            lf_world([(11, "NWZ7268", False), (12, "MRL1", True), (13, "SWR8*", True)], created[:3]),
            lf_world([(11, "NWZ7268", True), (12, "MRL1", False), (13, "SWR8*", True)], created),
            # Gone from the world: what was seen is kept.
            lf_world([(13, "SWR8*", True)], created),
        ]
        for world in worlds:
            watch.add(world)
        state = watch.state()
        # 12 took off from the ground: it never landed.
        self.assertEqual(["11"], state["landed"])
        self.assertEqual([("11", "NWZ7268"), ("12", "MRL1")], state["created"])
        self.assertEqual([("13", "SWR8*")], state["statics"])
        self.assertEqual(1, state["failedCreations"])
        self.assertEqual({"aircraft created": 2, "landed": 1, "parked": 1, "statics placed": 1},
                         observe.gf_counts(state, "V1      : NWZ7268  arrived at stand\n"))

    def test_farthest_live_aircraft_from_the_user_statics_left_out(self):
        watch = observe.WorldWatch()
        user = {"latitude": 50.0, "longitude": 8.5, "onGround": True}

        def at(i, cs, dlat):
            return {"objectId": i, "atcId": cs, "onGround": False, "latitude": 50.0 + dlat, "longitude": 8.5}

        watch.add({"user": user, "aiObjects": [at(1, "ABC1", 0.1), at(2, "SWR8*", 1.0)]})
        watch.add({"user": dict(user, onGround=False), "aiObjects": [at(1, "ABC1", -0.15)]})
        state = watch.state()
        self.assertAlmostEqual(9.0, state["farthestLiveNm"], delta=0.05)
        self.assertEqual(["airborne", "on the ground"], state["userPhases"])


class FeedSummaryTest(unittest.TestCase):
    FEED = (b"# made by hand\n# offset seconds, then datagram fields 0..28\n"
            b"0.00,TFC,11,50.0,8.5,3000,-900,,250,180,NWZ7268,A20N,G-EKXW,CDG,FRA,1700000000.00\n"
            b"2.00,TFC,11,50.0,8.5,2900,-900,,250,180,NWZ7268,A20N,G-EKXW,CDG,FRA,1700000002.00\n"
            b"2.50,QNH,1013.2\n"
            b"3.00,TFC,12,50.1,8.6,0,0,,0,0,HKN1493,CRJ9,G-EVHE,FRA,LHR,1700000003.00\n"
            b"3.50,TFC,x13,50.1,8.6,0,0,,0,0,BAD1,B738,D-AAAA,FRA,LHR,1700000003.00\n"
            b"4.00,TFC,14,50.2,8.7,0,0,,0,0,MRL5760,CRJ9,F-HUZX,FRA,LHR,1700000004.00\n"
            b"5.00,TFC,15,50.2,8.7,0,0,,0,0,BAD2,B738,D-ABBB,FRA,LHR,1700000005.00\n"
            b"6.00,TFC,16,50.2,8.7,0,0,,0,0,GONE1,A320,D-ACCC,FRA,LHR,1700000006.00\n")

    def test_feed_aircraft_once_each_and_records_not_of_traffic_passed_over(self):
        feed = observe.gf_feedAircraft(self.FEED)
        self.assertEqual([(11, b"NWZ7268", b"A20N", b"G-EKXW"), (12, b"HKN1493", b"CRJ9", b"G-EVHE"),
                          (14, b"MRL5760", b"CRJ9", b"F-HUZX"), (15, b"BAD2", b"B738", b"D-ABBB"),
                          (16, b"GONE1", b"A320", b"D-ACCC")],
                         [(a.hexid, a.callsign, a.model, a.registration) for a in feed])

    def test_each_aircraft_never_live_has_its_reason(self):
        feed = observe.gf_feedAircraft(self.FEED)
        state = {"created": [("101", "NWZ7268")], "refused": ["BAD2"]}
        log = ("start\n\nNo match found for:\nHKN CRJ9 G-EVHE\n\nlater\n"
               "==> creation of GONE1 (hexid 16) not seen in range for 60 s, given up\n"
               "Main loop dropped 3 ticks\nrestart\nMain loop dropped 1 tick\n")
        live, never = observe.gf_feedSummary(feed, state, log)
        self.assertEqual(1, live)
        reasons = {a.callsign.decode(): r for a, r in never}
        self.assertEqual({"HKN1493": "no livery matched (CRJ9)",
                          "MRL5760": "never taken on: out of the radius or filtered (Log.txt does not name it)",
                          "BAD2": "the simulator refused its creation",
                          "GONE1": "its creation was not seen in range and was given up"}, reasons)
        self.assertEqual(4, observe.gf_droppedTicks(log))
        self.assertEqual(0, observe.gf_droppedTicks("Main loop dropped many ticks\n"))

    def test_check_fails_while_a_feed_aircraft_never_became_live(self):
        with tempfile.TemporaryDirectory() as d:
            paths = {n: os.path.join(d, n) for n in ("watch.json", "Log.txt", "feed.txt")}
            with open(paths["feed.txt"], "wb") as f:
                f.write(self.FEED)
            with open(paths["Log.txt"], "w", encoding="utf-8") as f:
                f.write("V1      : NWZ7268  arrived at stand\n")
            created = [("101", "NWZ7268"), ("102", "HKN1493"), ("103", "MRL5760"), ("104", "BAD2"),
                       ("105", "GONE1")]
            for live, expected in ((created, 0), (created[:-1], 1)):
                with self.subTest(live=len(live)):
                    with open(paths["watch.json"], "w", encoding="utf-8") as f:
                        json.dump({"created": live, "statics": [("9", "SWR8*")], "landed": ["101"],
                                   "failedCreations": 0}, f)
                    args = ["summary", "--check", "--watch", paths["watch.json"], "--log", paths["Log.txt"],
                            "--feed", paths["feed.txt"]]
                    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
                        self.assertEqual(expected, observe.main(args))

    # Callsigns the program takes no callsign from: it names the aircraft by its registration. A line ends at LF
    # alone, as the replay reads it.
    NAMED = b"".join(b"%d.00,TFC,%d,50.0,8.5,3000,-900,,250,180,%s,A20N,%s,CDG,FRA,1700000000.00\r\n" % row for row in (
        (0, 21, b"AB@1", b"D-AAAA"), (1, 22, b"null", b"D-AAAB"), (2, 23, b"AB\x1b[2J", b"D-AAAC"),
        (3, 24, b"AB\r1", b"D-AAAD"), (4, 25, b"AB\xc2\x851", b"D-AAAE"), (5, 26, b"ABCDEFGHI", b"D-AAAF"),
        (6, 27, b"AB1", b"D-AAAG"), (7, 28, b"null", b"null")))

    def test_aircraft_named_by_registration_are_live_by_that_name(self):
        feed = observe.gf_feedAircraft(self.NAMED)
        self.assertEqual([21, 22, 23, 24, 25, 26, 27, 28], [a.hexid for a in feed])
        self.assertEqual([b"AB\x1b[2J", b"AB\r1", b"AB\xc2\x851"], [a.callsign for a in feed[2:5]])
        created = [(str(i), n) for i, n in enumerate(("D-AAAA", "D-AAAB", "D-AAAC", "D-AAAD", "D-AAAE", "D-AAAF"))]
        live, never = observe.gf_feedSummary(feed, {"created": created + [("9", "D-AAAG")]}, "")
        # AB1 is named by its callsign; the last is named by neither.
        self.assertEqual(6, live)
        self.assertEqual([27, 28], [a.hexid for a, _ in never])
        refused = {"created": created, "refused": ["AB1"]}
        self.assertEqual(["the simulator refused its creation", "never taken on: out of the radius or filtered "
                          "(Log.txt does not name it)"], [r for _, r in observe.gf_feedSummary(feed, refused, "")[1]])

    def test_feed_text_is_printed_quoted(self):
        feed = b"0.00,TFC,31,50.0,8.5,3000,-900,,250,180,AB\x1b[2J\x00\x7f\x07,B7\x1b[2J,null,CDG,FRA,1700000000.00\n"
        with tempfile.TemporaryDirectory() as d:
            paths = {n: os.path.join(d, n) for n in ("watch.json", "Log.txt", "feed.txt")}
            with open(paths["feed.txt"], "wb") as f:
                f.write(feed)
            with open(paths["Log.txt"], "w", encoding="utf-8") as f:
                f.write("start\n")
            with open(paths["watch.json"], "w", encoding="utf-8") as f:
                json.dump({"created": [], "statics": [], "landed": [], "failedCreations": 0}, f)
            out = io.StringIO()
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(io.StringIO()):
                observe.main(["summary", "--watch", paths["watch.json"], "--log", paths["Log.txt"], "--feed",
                              paths["feed.txt"]])
        text = out.getvalue()
        self.assertEqual([], [c for c in text if ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) < 0xA0], text)
        self.assertIn("never live: AB\\x1B[2J\\x00\\x7F\\x07 (B7\\x1B[2J, hexid 31)", text)


if __name__ == "__main__":
    unittest.main()
