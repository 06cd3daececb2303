# The reference readings: rtstand classify over a feed, NaN and infinity as broken fields, AIRBORNE_ONLY.
import json
import unittest

import datagram_rules as rules
import feedgen
import rt_support as rs

CENTRE = (50.0379, 8.5622)


def lf_datagram(changes):
    fields = feedgen.lf_baseFields(CENTRE[0], CENTRE[1], 364.0, 20001)
    for index, value in changes.items():
        fields[index] = value
    return ",".join(fields).encode("utf-8")


class RulesTest(unittest.TestCase):
    def test_nan_and_infinity_are_broken_fields(self):
        ctx = rules.Context(*CENTRE)
        rows = [("lat_nan", {feedgen.F_LAT: "nan"}, "lat:nan"), ("lon_inf", {feedgen.F_LON: "-inf"}, "lon:-inf"),
                ("gs_too_big", {feedgen.F_GS: "1e999"}, "gs:1e999"),
                ("time_nan", {feedgen.F_TIME: "NaN"}, "timestamp:NaN")]
        for name, changes, text in rows:
            with self.subTest(name):
                outcome = rules.classify(lf_datagram(changes), ctx)
                self.assertEqual(("error", text), (outcome.kind, outcome.text))

    def test_airborne_only_near_an_elevated_park_airport(self):
        ctx = rules.Context(*CENTRE, park=CENTRE, airborneOnly=True, parkElevationFt=1500.0)
        ground = {feedgen.F_ALT: "0", feedgen.F_GS: "15.0", feedgen.F_TAS: "-1"}
        rows = [("ground", ground, "dropped"), ("at_1700", {feedgen.F_ALT: "1700"}, "dropped"),
                ("at_1900", {feedgen.F_ALT: "1900"}, "queued")]
        for name, changes, kind in rows:
            with self.subTest(name):
                self.assertEqual(kind, rules.classify(lf_datagram(changes), ctx).kind)


class ClassifyCommandTest(rs.TempDirTest):
    def test_one_line_per_datagram_with_the_labelled_outcome(self):
        feed = self.path("malformed.txt")
        self.assertEqual(0, rs.gf_run("gen", "malformed", "-o", feed).returncode)
        run = rs.gf_run("classify", feed, "--centre", f"{CENTRE[0]},{CENTRE[1]}")
        self.assertEqual(0, run.returncode, run.stderr)
        records = [json.loads(line) for line in run.stdout.decode("utf-8").splitlines()]
        self.assertEqual(len(feedgen.gf_readFeed(feed)), len(records))
        for r in records:
            with self.subTest(r["label"]):
                expect = r["label"].split(": ", 1)[1]
                self.assertEqual(expect.split(":", 1)[0], r["kind"])
                self.assertEqual(r["kind"] == "queued", r["record"] is not None)

    def test_options_reach_the_rules(self):
        feed = self.path("one.txt")
        with open(feed, "wb") as fh:
            fh.write(b"0.0," + lf_datagram({feedgen.F_ALT: "250"}) + b"\n")
        for extra, kind in (((), "queued"), (("--airborne-only",), "dropped"),
                            (("--range", "0.0001", "--centre", "0,0"), "dropped")):
            with self.subTest(extra=extra):
                run = rs.gf_run("classify", feed, "--centre", f"{CENTRE[0]},{CENTRE[1]}", *extra)
                self.assertEqual(kind, json.loads(run.stdout)["kind"])


if __name__ == "__main__":
    unittest.main()
