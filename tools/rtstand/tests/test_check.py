# Checks of the lines the program sends over the TCP link: number forms, time, line ends.
import json
import unittest

import rt_support as rs
import rtstand

ZULU_S = 1718357400   # 2024-06-14T09:30:00Z
GOOD_QS121 = "Qs121=3490;-1745;4.363323;1500000;1e+05;0.873305;0.149437\r\n"


class ShortestTextTest(unittest.TestCase):
    def test_forms_of_to_chars(self):
        rows = [("exponent_shorter", 100000.0, "1e+05"), ("tie_goes_fixed", 1500000.0, "1500000"),
                ("fixed_shorter", 250000.0, "250000"), ("fraction", 15432.5, "15432.5"), ("zero", 0.0, "0"),
                ("negative_zero", -0.0, "-0"), ("negative", -20.25, "-20.25"), ("small_exponent", 0.0001, "1e-04"),
                ("small_tie_goes_fixed", 0.001, "0.001"), ("round_trip_digits", 0.1 + 0.2, "0.30000000000000004"),
                ("large_stays_fixed", 1.2345678901234568e+17, "123456789012345680"),
                ("three_digit_exponent", 1e+300, "1e+300"),
                ("subnormal", 5e-324, "5e-324"), ("whole_below_exponent", 12345678.0, "12345678")]
        for name, value, expected in rows:
            with self.subTest(name):
                self.assertEqual(expected, rtstand.gf_shortestText(value))


class Qs121Test(unittest.TestCase):
    def test_good_lines_give_their_values(self):
        rows = [("typical", GOOD_QS121, [3490, -1745, 4.363323, 1500000, 100000, 0.873305, 0.149437]),
                ("standing_north", "Qs121=0;0;6.283185;364000;0;0.873305;0.149437\r\n",
                 [0, 0, 6.283185, 364000, 0, 0.873305, 0.149437]),
                ("negatives", "Qs121=-12;7;0.000000;-20000;15432.5;-0.500000;-2.000000\r\n",
                 [-12, 7, 0.0, -20000, 15432.5, -0.5, -2.0])]
        for name, line, values in rows:
            with self.subTest(name):
                got = rtstand.gf_checkQs121(line.encode())
                self.assertEqual(values, [got[f] for f in rtstand.QS121_FIELDS])

    def test_faults_are_named(self):
        def with_field(number, text):
            fields = GOOD_QS121[6:-2].split(";")
            fields[number - 1] = text
            return "Qs121=" + ";".join(fields) + "\r\n"

        rows = [
            ("lf_only", GOOD_QS121[:-2] + "\n", "CR LF"),
            ("no_line_end", GOOD_QS121[:-2], "CR LF"),
            ("two_line_ends", GOOD_QS121 + "\r\n", "CR LF"),
            ("other_line", "Qs123=1\r\n", "does not start with 'Qs121='"),
            ("six_fields", "Qs121=1;2;0.100000;4;5;0.100000\r\n", "6 fields"),
            ("pitch_with_decimals", with_field(1, "3490.0"), "field 1 (pitch)"),
            ("bank_leading_zero", with_field(2, "-01745"), "field 2 (bank)"),
            ("heading_five_decimals", with_field(3, "4.36332"), "field 3 (heading)"),
            ("altitude_in_exponent_form", with_field(4, "1.5e+06"), "field 4 (altitude)"),
            ("speed_not_shortest", with_field(5, "100000"), "field 5 (groundspeed)"),
            ("speed_exponent_not_shortest", with_field(5, "1.0e+05"), "field 5 (groundspeed)"),
            ("speed_plus_sign", with_field(5, "+5"), "field 5 (groundspeed)"),
            ("speed_blank", with_field(5, " 5"), "field 5 (groundspeed)"),
            ("latitude_empty", with_field(6, ""), "field 6 (latitude)"),
            ("longitude_comma", with_field(7, "0,149437"), "field 7 (longitude)"),
        ]
        for name, line, fault in rows:
            with self.subTest(name):
                with self.assertRaises(rtstand.LineError) as cm:
                    rtstand.gf_checkQs121(line)
                self.assertIn(fault, str(cm.exception))


class Qs123Test(unittest.TestCase):
    def test_time_lines(self):
        rows = [("at_zulu", "Qs123=1718357400000\r\n", 0.0, ZULU_S),
                ("within_tolerance", "Qs123=1718357460000\r\n", 60.0, ZULU_S + 60)]
        for name, line, tolerance, seconds in rows:
            with self.subTest(name):
                self.assertEqual(seconds, rtstand.gf_checkQs123(line, ZULU_S, tolerance))
        self.assertEqual(5, rtstand.gf_checkQs123(b"Qs123=5000\r\n"))

    def test_faults_are_named(self):
        rows = [("beyond_tolerance", "Qs123=1718357461000\r\n", "+61 s from the zulu time"),
                ("before_zulu", "Qs123=1718357339000\r\n", "-61 s from the zulu time"),
                ("lf_only", "Qs123=1718357400000\n", "CR LF"),
                ("not_whole_seconds", "Qs123=1718357400500\r\n", "not a whole number of seconds"),
                ("zero", "Qs123=0\r\n", "not a whole number of seconds"),
                ("seconds_not_milliseconds", "Qs123=1718357400\r\n", "not a whole number of seconds"),
                ("leading_zero", "Qs123=01718357400000\r\n", "not a whole number of milliseconds"),
                ("fraction", "Qs123=1718357400000.0\r\n", "not a whole number of milliseconds"),
                ("negative", "Qs123=-1000\r\n", "not a whole number of milliseconds")]
        for name, line, fault in rows:
            with self.subTest(name):
                with self.assertRaises(rtstand.LineError) as cm:
                    rtstand.gf_checkQs123(line, ZULU_S, 60.0)
                self.assertIn(fault, str(cm.exception))


class CheckCommandTest(rs.TempDirTest):
    def check(self, records, *args):
        path = self.path("lines.jsonl")
        with open(path, "w", encoding="ascii") as fh:
            for rec in records:
                fh.write(json.dumps(rec) + "\n")
        return rs.gf_run("check", path, *args)

    def test_clean_log_passes_and_each_fault_is_reported(self):
        good = [{"t": 1.0, "connection": 1, "event": "connected"},
                {"t": 1.1, "connection": 1, "line": "Qs999=version\r\n"},
                {"t": 1.2, "connection": 1, "line": "Qs123=1718357401000\r\n"},
                {"t": 1.3, "connection": 1, "line": GOOD_QS121},
                {"t": 1.4, "connection": 1, "line": "exit\r\n"},
                {"t": 1.5, "connection": 1, "event": "disconnected", "how": "closed"}]
        r = self.check(good, "--zulu", "2024-06-14T09:30:00Z", "--tolerance", "5")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertIn(b"4 lines checked, 0 problems", r.stdout)

        bad = good[:2] + [{"t": 2.0, "connection": 2, "line": "Qs123=1718357401000\r\n"},
                          {"t": 2.1, "connection": 2, "line": "exit\n"},
                          {"t": 2.2, "connection": 2, "line": "Qs999=hello\r\n"}]
        r = self.check(bad, "--zulu", "2024-06-14T08:30:00Z")
        self.assertEqual(1, r.returncode, r.stdout + r.stderr)
        for text in (b"record 3 (connection 2): 1718357401 is +3601 s from the zulu time",
                     b"record 4 (connection 2): unexpected line 'exit\\n'",
                     b"record 5 (connection 2): unexpected line 'Qs999=hello\\r\\n'",
                     b"4 lines checked, 3 problems"):
            self.assertIn(text, r.stdout)


if __name__ == "__main__":
    unittest.main()
