# Generated feeds pass the datagram rules and fly the scenario they name; the malformed table covers each kind.
import json
import math
import os
import unittest

import datagram_rules as rules
import feedgen
import rt_support as rs

AIRPORT = (50.0379, 8.5622)
ELEVATION_FT = 364.0
RUNWAY_HEADING = 250.0
SAMPLE_DIR = os.path.join(rs.TOOL_DIR, "..", "..", "data", "sample")


def lf_angleDiff(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


def lf_records(entries, ctx):
    """Reads every entry; fails on the first one the reader would not queue."""
    out = []
    for e in entries:
        outcome = rules.classify(e.datagram, ctx)
        if outcome.kind != "queued":
            raise AssertionError(f"{outcome.kind} {outcome.text}: {e.datagram!r}")
        out.append(outcome.record)
    return out


def lf_contexts(park=AIRPORT):
    """With the airport's elevation known, and before it is known."""
    return [rules.Context(AIRPORT[0], AIRPORT[1], 60.0, park, ELEVATION_FT),
            rules.Context(AIRPORT[0], AIRPORT[1], 60.0, park, None)]


def lf_transitions(records):
    flags = [r["airborne"] for r in records]
    return sum(1 for a, b in zip(flags, flags[1:]) if a != b)


class ScenarioTest(unittest.TestCase):
    def entries(self, track, interval=1.0):
        ident = feedgen.Identity(123456, "TRV123", "A320", "D-AIXX", "MUC", "FRA", "A3")
        return feedgen.gf_entriesFor(ident, track, interval)

    def test_landing_descends_on_the_centreline_and_touches_down_once(self):
        track = feedgen.gf_landingTrack(AIRPORT[0], AIRPORT[1], RUNWAY_HEADING, ELEVATION_FT, 10.0)
        for ctx in lf_contexts():
            recs = lf_records(self.entries(track), ctx)
            self.assertEqual(1, lf_transitions(recs))
            self.assertTrue(recs[0]["airborne"])
            air = [r for r in recs if r["airborne"]]
            self.assertTrue(all(a["alt"] >= b["alt"] for a, b in zip(air, air[1:])))
            self.assertAlmostEqual(ELEVATION_FT + 50 + 10 * feedgen.GLIDE_FT_PER_NM, air[0]["alt"], delta=1)
            for r in air:
                self.assertLess(lf_angleDiff(RUNWAY_HEADING, math.degrees(r["heading"])), 0.3)
                self.assertLess(lf_angleDiff(RUNWAY_HEADING, r["track"]), 0.3)
            touchdown = next(r for r in recs if not r["airborne"])
            past = feedgen.gf_distanceNm(AIRPORT[0], AIRPORT[1], touchdown["lat"], touchdown["lon"])
            self.assertAlmostEqual(0.2, past, delta=0.03)
            self.assertLessEqual(recs[-1]["gs"], 20.5)

    def test_taxi_ends_standing_at_the_stand_nose_in(self):
        stand = feedgen.gf_destination(AIRPORT[0], AIRPORT[1], 340.0, 0.4)
        via = [feedgen.gf_destination(AIRPORT[0], AIRPORT[1], 340.0, 0.2)]
        track = feedgen.gf_taxiTrack(AIRPORT[0], AIRPORT[1], 70.0, stand[0], stand[1], 160.0, via, 30.0)
        recs = lf_records(self.entries(track), lf_contexts()[0])
        self.assertFalse(any(r["airborne"] for r in recs))
        self.assertTrue(all(r["gs"] <= feedgen.TAXI_KT + 0.01 for r in recs))
        last = recs[-1]
        self.assertLess(feedgen.gf_distanceNm(stand[0], stand[1], last["lat"], last["lon"]), 0.001)
        self.assertEqual(0.0, last["gs"])
        self.assertLess(lf_angleDiff(160.0, math.degrees(last["heading"])), 0.1)
        standing = [r for r in recs if r["gs"] == 0.0]
        self.assertGreaterEqual(len(standing), 30)

    def test_ground_positions_away_from_the_park_airport_are_lost(self):
        stand = feedgen.gf_destination(AIRPORT[0], AIRPORT[1], 0.0, 0.3)
        track = feedgen.gf_taxiTrack(AIRPORT[0], AIRPORT[1], 0.0, stand[0], stand[1], 0.0)
        ctx = rules.Context(AIRPORT[0], AIRPORT[1], 60.0, None, ELEVATION_FT)
        kinds = {rules.classify(e.datagram, ctx).text for e in self.entries(track)}
        self.assertEqual({"ground"}, kinds)

    def test_pushback_moves_tail_first_then_takes_off_along_the_runway(self):
        stand = feedgen.gf_destination(AIRPORT[0], AIRPORT[1], 340.0, 0.3)
        track = feedgen.gf_departureTrack(stand[0], stand[1], 160.0, AIRPORT[0], AIRPORT[1], RUNWAY_HEADING,
                                          ELEVATION_FT, holdS=20.0)
        for ctx in lf_contexts():
            recs = lf_records(self.entries(track), ctx)
            self.assertEqual(1, lf_transitions(recs))
            self.assertFalse(recs[0]["airborne"])
            self.assertTrue(recs[-1]["airborne"])
            first_move = next(i for i, r in enumerate(recs) if r["gs"] > 0)
            push = [r for r in recs[first_move:first_move + 20] if r["gs"] > 0]
            self.assertTrue(push)
            for r in push:
                self.assertLessEqual(r["gs"], feedgen.PUSH_KT + 0.01)
                self.assertLess(lf_angleDiff(160.0, math.degrees(r["heading"])), 0.1)
                self.assertLess(lf_angleDiff(340.0, r["track"]), 0.5)
            liftoff = next(r for r in recs if r["airborne"])
            self.assertGreater(liftoff["gs"], 140)
            self.assertLess(lf_angleDiff(RUNWAY_HEADING, feedgen.gf_courseDeg(AIRPORT[0], AIRPORT[1],
                                                                                liftoff["lat"], liftoff["lon"])), 0.5)
            air = [r for r in recs if r["airborne"]]
            self.assertTrue(all(a["alt"] <= b["alt"] for a, b in zip(air, air[1:])))

    def test_overflight_holds_its_level_and_passes_the_point(self):
        track = feedgen.gf_overflightTrack(AIRPORT[0], AIRPORT[1], 95.0, 36000.0, 30.0)
        recs = lf_records(self.entries(track, 5.0), lf_contexts(None)[0])
        self.assertTrue(all(r["airborne"] and r["alt"] == 36000.0 and r["vs"] == 0.0 for r in recs))
        closest = min(feedgen.gf_distanceNm(AIRPORT[0], AIRPORT[1], r["lat"], r["lon"]) for r in recs)
        self.assertLess(closest, 0.5)
        self.assertAlmostEqual(30.0, feedgen.gf_distanceNm(recs[0]["lat"], recs[0]["lon"],
                                                           recs[-1]["lat"], recs[-1]["lon"]), delta=0.01)


class HubTest(unittest.TestCase):
    def hub(self, count, seed=1):
        return feedgen.gf_hubEntries(AIRPORT[0], AIRPORT[1], ELEVATION_FT, RUNWAY_HEADING, count, radiusNm=20.0,
                                     durationS=300.0, intervalS=4.0, seed=seed, hubCode="FRA")

    def test_busy_hub_has_n_distinct_aircraft_that_all_pass_the_rules(self):
        entries = self.hub(10)
        self.assertEqual(sorted(e.offset for e in entries), [e.offset for e in entries])
        ctx = rules.Context(AIRPORT[0], AIRPORT[1], 21.0, AIRPORT, ELEVATION_FT)
        recs = lf_records(entries, ctx)
        by_hexid = {}
        for r in recs:
            by_hexid.setdefault(r["hexid"], []).append(r)
        self.assertEqual(10, len(by_hexid))
        self.assertEqual(10, len({tuple(sorted({r["callsign"] for r in rs_})) for rs_ in by_hexid.values()}))
        landed = [rs_ for rs_ in by_hexid.values() if rs_[0]["airborne"] and not rs_[-1]["airborne"]]
        departed = [rs_ for rs_ in by_hexid.values() if not rs_[0]["airborne"] and rs_[-1]["airborne"]]
        over = [rs_ for rs_ in by_hexid.values() if all(r["airborne"] for r in rs_)]
        self.assertEqual((3, 2, 5), (len(landed), len(departed), len(over)))
        self.assertTrue(all(rs_[0]["destination"] == "FRA" for rs_ in landed))
        self.assertTrue(all(rs_[0]["origin"] == "FRA" for rs_ in departed))
        # Nobody turns on the spot: the nose never swings more than a right angle between two positions.
        for rs_ in by_hexid.values():
            turns = [lf_angleDiff(math.degrees(a["heading"]), math.degrees(b["heading"])) for a, b in zip(rs_, rs_[1:])]
            self.assertLessEqual(max(turns), 90.5, rs_[0]["callsign"])
        # Arrivals park on distinct stands.
        stands = {(round(rs_[-1]["lat"], 5), round(rs_[-1]["lon"], 5)) for rs_ in landed}
        self.assertEqual(3, len(stands))

    def test_types_narrow_the_models(self):
        entries = feedgen.gf_hubEntries(AIRPORT[0], AIRPORT[1], ELEVATION_FT, RUNWAY_HEADING, 12, radiusNm=20.0,
                                        durationS=300.0, intervalS=4.0, seed=5, hubCode="FRA", types=("A20N", "DH8D"))
        self.assertEqual({"A20N", "DH8D"}, {a.model for a in feedgen.gf_feedAircraft(entries)})
        r = rs.gf_run("gen", "hub", "--count", "4", "--types", "A20N,B747")
        self.assertEqual(2, r.returncode)
        self.assertIn(b"unknown model", r.stderr)

    def test_ground_share_beyond_the_count_is_a_usage_error(self):
        for ground in ("5", "-1"):
            with self.subTest(ground):
                r = rs.gf_run("gen", "hub", "--count", "4", "--ground", ground)
                self.assertEqual(2, r.returncode)
                self.assertIn(b"--ground", r.stderr)

    def test_steady_hub_keeps_every_aircraft_for_the_whole_duration_with_its_ground_share_near_the_centre(self):
        count, ground, interval, duration, radius = 24, 7, 3.0, 400.0, 30.0
        entries = feedgen.gf_hubEntries(AIRPORT[0], AIRPORT[1], ELEVATION_FT, RUNWAY_HEADING, count, radius,
                                        duration, interval, seed=3, hubCode="FRA", ground=ground)
        recs = lf_records(entries, rules.Context(AIRPORT[0], AIRPORT[1], radius, AIRPORT, ELEVATION_FT))
        by_hexid = {}
        for e, r in zip(entries, recs):
            by_hexid.setdefault(r["hexid"], []).append((e.offset, r))
        self.assertEqual(count, len(by_hexid))
        # The rate of the busy hub: every aircraft one datagram an interval, from the first interval to the end.
        self.assertAlmostEqual(count / interval, len(entries) / duration, delta=0.02 * count / interval)
        on_ground = [rs_ for rs_ in by_hexid.values() if not any(r["airborne"] for _, r in rs_)]
        self.assertEqual(ground, len(on_ground))
        self.assertTrue(all(r["airborne"] for rs_ in by_hexid.values() if rs_ not in on_ground for _, r in rs_))
        for rs_ in by_hexid.values():
            self.assertLess(rs_[0][0], interval)
            self.assertGreater(rs_[-1][0], duration - interval)
            self.assertLessEqual(max(b[0] - a[0] for a, b in zip(rs_, rs_[1:])), interval + 1e-6)
            turns = [lf_angleDiff(math.degrees(a["heading"]), math.degrees(b["heading"]))
                     for (_, a), (_, b) in zip(rs_, rs_[1:])]
            self.assertLessEqual(max(turns), 90.5, rs_[0][1]["callsign"])
        far = max(feedgen.gf_distanceNm(AIRPORT[0], AIRPORT[1], r["lat"], r["lon"]) for rs_ in on_ground for _, r in rs_)
        self.assertLess(far, feedgen.PARK_GROUND_NM)
        self.assertTrue(all(r["gs"] <= feedgen.TAXI_KT + 0.01 for rs_ in on_ground for _, r in rs_))

    def test_same_seed_same_feed(self):
        self.assertEqual(feedgen.gf_formatFeed(self.hub(6, 7)), feedgen.gf_formatFeed(self.hub(6, 7)))
        self.assertNotEqual(feedgen.gf_formatFeed(self.hub(6, 7)), feedgen.gf_formatFeed(self.hub(6, 8)))


class MalformedTest(rs.TempDirTest):
    def test_each_row_is_read_as_its_label_says(self):
        feed = self.path("malformed.txt")
        r = rs.gf_run("gen", "malformed", "--lat", "47.5", "--lon", "-122.3", "--elev", "20", "-o", feed)
        self.assertEqual(0, r.returncode, r.stderr)
        entries = feedgen.gf_readFeed(feed)
        ctx = rules.Context(47.5, -122.3, 60.0, (47.5, -122.3), 20.0)
        kinds = set()
        for e in entries:
            kind, name, expect = feedgen.gf_parseLabel(e.label)
            kinds.add(kind)
            with self.subTest(name):
                outcome = rules.classify(e.datagram, ctx)
                if expect.startswith("error:"):
                    text = expect[len("error:"):].replace("<datagram>", e.datagram.decode("utf-8"))
                    self.assertEqual(("error", text), (outcome.kind, outcome.text))
                else:
                    self.assertEqual(expect, outcome.kind, outcome.text)
        self.assertEqual(set(feedgen.MALFORMED_KINDS) | {"control"}, kinds)

    def test_oversize_rows_sit_on_the_buffer_edges(self):
        rows = {name: fields for kind, name, fields, _ in feedgen.gf_malformedRows(50.0, 8.0, 0.0)
                if kind == "oversize_line"}
        self.assertEqual({"fits_16383": 16383, "fills_16384": 16384, "long_20000": 20000},
                         {name: len(",".join(f).encode()) for name, f in rows.items()})


def lf_labelledFeed(test, *args):
    """Writes a labelled feed with the tool and reads it back as (kind, name, expect, entry) rows."""
    feed = test.path("table.txt")
    r = rs.gf_run("gen", *args, "-o", feed)
    test.assertEqual(0, r.returncode, r.stderr)
    return [(*feedgen.gf_parseLabel(e.label), e) for e in feedgen.gf_readFeed(feed)]


def lf_detailValue(text):
    if text == "none":
        return None
    try:
        return float(text)
    except ValueError:
        return text


class FilteredTest(rs.TempDirTest):
    def test_each_row_is_read_as_its_label_says(self):
        lat, lon, elev, rangeNm = 47.5, -122.3, 20.0, 30.0
        rows = lf_labelledFeed(self, "filtered", "--lat", str(lat), "--lon", str(lon), "--elev", str(elev),
                               "--range", str(rangeNm))
        ctx = rules.Context(lat, lon, rangeNm, (lat, lon), elev)
        previous = None
        for kind, name, expect, e in rows:
            with self.subTest(name):
                outcome = rules.classify(e.datagram, ctx)
                verdict, _, detail = expect.partition(":")
                if expect == "dropped:duplicate":
                    # Sent together with its original, so that the replayed copy stays exact.
                    self.assertEqual((previous.datagram, previous.offset), (e.datagram, e.offset))
                    self.assertEqual("queued", outcome.kind)
                elif verdict == "dropped":
                    self.assertEqual(("dropped", detail), (outcome.kind, outcome.text))
                else:
                    self.assertEqual("queued", outcome.kind, outcome.text)
                    for pair in filter(None, detail.split(";")):
                        key, _, value = pair.partition("=")
                        want, got = lf_detailValue(value), outcome.record[key]
                        if isinstance(want, float):
                            self.assertAlmostEqual(want, got, places=5, msg=key)
                        else:
                            self.assertEqual(want, got, key)
            previous = e
        self.assertEqual(set(feedgen.FILTERED_KINDS) | {"control"}, {kind for kind, *_ in rows})
        # Only the repeat shares a moment; every other row has its own hexid and time.
        self.assertEqual(len(rows) - 1, len({e.offset for *_, e in rows}))

    def test_range_must_leave_room_for_the_ground_rows(self):
        r = rs.gf_run("gen", "filtered", "--range", "5")
        self.assertEqual(2, r.returncode)
        self.assertIn(b"--range", r.stderr)


class QnhFormsTest(rs.TempDirTest):
    def test_each_row_is_read_as_its_label_says(self):
        rows = lf_labelledFeed(self, "qnhforms")
        taken = []
        for kind, name, expect, e in rows:
            with self.subTest(name):
                outcome = rules.classifyQnh(e.datagram)
                verdict, _, detail = expect.partition(":")
                detail = detail.replace("<datagram>", e.datagram.decode("utf-8"))
                self.assertEqual((verdict, detail), (outcome.kind, outcome.text))
                if verdict == "qnh":
                    taken.append(int(detail))
        self.assertEqual(set(feedgen.QNH_KINDS), {kind for kind, *_ in rows})
        # Each value taken differs from the one before it, so every row changes what the program shows.
        self.assertTrue(all(a != b for a, b in zip(taken, taken[1:])), taken)

    def test_sequence_of_values(self):
        feed = self.path("qnh.txt")
        r = rs.gf_run("gen", "qnh", "--values", '1013,1005.5,"998",abc', "--interval", "60", "--start", "5", "-o",
                      feed)
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual([(5.0, {"QNH": 1013}), (65.0, {"QNH": 1005.5}), (125.0, {"QNH": "998"}),
                          (185.0, {"QNH": "abc"})],
                         [(e.offset, json.loads(e.datagram)) for e in feedgen.gf_readFeed(feed)])
        self.assertEqual(2, rs.gf_run("gen", "qnh").returncode)


class DefaultSpacingTest(rs.TempDirTest):
    def test_positions_of_one_aircraft_are_more_than_a_second_apart(self):
        # The program's intake drops a position within 1.0 s of the aircraft's last one.
        rows = [("landing", ("landing", "--start-nm", "2")),
                ("overflight", ("overflight", "--length", "5")),
                ("hub", ("hub", "--count", "4", "--radius", "5", "--duration", "120")),
                ("steady_hub", ("hub", "--count", "4", "--ground", "2", "--radius", "10", "--duration", "120"))]
        for name, args in rows:
            with self.subTest(name):
                feed = self.path(f"{name}.txt")
                self.assertEqual(0, rs.gf_run("gen", *args, "-o", feed).returncode)
                byHexid = {}
                for e in feedgen.gf_readFeed(feed):
                    byHexid.setdefault(e.datagram.split(b",")[feedgen.F_HEXID], []).append(e.offset)
                regular = [b - a for offsets in byHexid.values() for a, b in zip(offsets, offsets[1:-1])]
                self.assertEqual({feedgen.DEFAULT_INTERVAL_S}, {round(g, 2) for g in regular})
                # A track's last gap may differ, but never so short that the intake drops its end.
                last = [offsets[-1] - offsets[-2] for offsets in byHexid.values()]
                self.assertGreater(min(last), 1.0)


class FeedFileTest(unittest.TestCase):
    def test_comments_blank_lines_and_crlf(self):
        data = b"# head\n\n# row one\r\n0.5,A,B\r\n\n1,C,,\n2.25,\n"
        entries = feedgen.gf_parseFeed(data)
        self.assertEqual([(0.5, b"A,B", "row one"), (1.0, b"C,,", ""), (2.25, b"", "")],
                         [(e.offset, e.datagram, e.label) for e in entries])

    def test_bad_lines_name_their_number(self):
        rows = [("letters", b"0,A\nsoon,B\n", "line 2"), ("no_comma", b"1.5\n", "line 1"),
                ("negative", b"-1,A\n", "line 1"), ("not_finite", b"nan,A\n", "line 1")]
        for name, data, where in rows:
            with self.subTest(name):
                with self.assertRaises(feedgen.FeedError) as cm:
                    feedgen.gf_parseFeed(data)
                self.assertIn(where, str(cm.exception))

    def test_written_feed_reads_back(self):
        entries = [feedgen.FeedEntry(2.0, b"B", ""), feedgen.FeedEntry(1.0, b"A,1", "first")]
        back = feedgen.gf_parseFeed(feedgen.gf_formatFeed(entries, ["made here"]))
        self.assertEqual([(1.0, b"A,1", "first"), (2.0, b"B", "")], [(e.offset, e.datagram, e.label) for e in back])


class SampleFeedTest(unittest.TestCase):
    def test_sample_feed_is_traffic_around_the_sample_airport(self):
        feed = os.path.join(SAMPLE_DIR, "feed.txt")
        if not os.path.exists(feed):
            self.skipTest("no sample feed")
        lat, lon, elev = AIRPORT[0], AIRPORT[1], ELEVATION_FT
        scenario = os.path.join(SAMPLE_DIR, "scenario.json")
        if os.path.exists(scenario):
            with open(scenario, encoding="utf-8") as fh:
                doc = json.load(fh)
            lat, lon = doc["user"]["latitude"], doc["user"]["longitude"]
            elev = doc.get("world", {}).get("groundElevationFt", 0.0)
        entries = feedgen.gf_readFeed(feed)
        self.assertGreater(len(entries), 100)
        recs = lf_records(entries, rules.Context(lat, lon, 40.0, (lat, lon), elev))
        self.assertTrue(any(not r["airborne"] for r in recs))
        self.assertTrue(any(r["airborne"] for r in recs))


if __name__ == "__main__":
    unittest.main()
