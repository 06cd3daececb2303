# What the sample run's summary reads from the simulator stand-in's world and from Log.txt.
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


if __name__ == "__main__":
    unittest.main()
