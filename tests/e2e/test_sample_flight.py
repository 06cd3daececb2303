# The whole program at time scale 10: it starts, connects, plays one arrival of the sample feed that lands and
# parks on its EDDF stand, and ends with exit code 0 when it gets SIGTERM.
import math
import os
import time
import unittest

import e2e_support as e2e
import observe

SCALE = 10
BUDGET_S = 180.0
CONNECT_TIMEOUT_S = 120.0
STOP_SENT_FROM_S = 20.0
# The first arrival of the sample feed: it ends on stand V1 of EDDF.
HEXID, CALLSIGN = "3255324", "NWZ7268"
STAND_V1 = (50.042241, 8.554217)
STAND_RADIUS_M = 35.0


def lf_metres(a, b):
    dy = (a[0] - b[0]) * 60.0
    dx = (a[1] - b[1]) * 60.0 * math.cos(math.radians(a[0]))
    return math.hypot(dx, dy) * 1852.0


def lf_oneFlightFeed(target):
    with open(os.path.join(e2e.SAMPLE, "feed.txt"), "r", encoding="ascii") as f:
        lines = [line for line in f if line.split(",")[2:3] == [HEXID]]
    with open(target, "w", encoding="ascii") as f:
        f.writelines(lines)
    return len(lines)


class SampleFlightTest(unittest.TestCase):
    def setUp(self):
        self.start = time.monotonic()
        self.run = e2e.WholeRun(SCALE)
        self.failed = True

    def tearDown(self):
        self.run.close(keep=self.failed)

    def left(self):
        return max(0.0, BUDGET_S - STOP_SENT_FROM_S - (time.monotonic() - self.start))

    def test_one_arrival_lands_parks_and_sigterm_ends_the_run(self):
        run = self.run
        feed = run.path("one_flight.txt")
        self.assertGreater(lf_oneFlightFeed(feed), 100)
        run.start()

        # Connected: the simulator has the program as a client and RealTraffic's link is up.
        self.assertTrue(e2e.gf_waitUntil(run.linkConnected, min(CONNECT_TIMEOUT_S, self.left())),
                        "no RealTraffic link; " + run.diagnosis())
        self.assertTrue(any(c["open"] for c in run.world()["clients"]), run.diagnosis())
        run.replay(feed)

        watch = observe.WorldWatch()
        ours = []

        def landed():
            watch.add(run.world())
            ours[:] = [k for k, cs in watch.live.items() if cs == CALLSIGN]
            return any(k in watch.landed for k in ours)

        def parked():
            if CALLSIGN not in observe.gf_parkedCallsigns(run.log()):
                return False
            objects = {str(o["objectId"]): o for o in run.world()["aiObjects"]}
            at = [objects[k] for k in ours if k in objects]
            return any(o["onGround"] and lf_metres((o["latitude"], o["longitude"]), STAND_V1) <= STAND_RADIUS_M
                       for o in at)

        self.assertTrue(e2e.gf_waitUntil(landed, self.left(), 0.5), f"{CALLSIGN} did not land; " + run.diagnosis())
        self.assertTrue(e2e.gf_waitUntil(parked, self.left(), 0.5),
                        f"{CALLSIGN} did not park on V1; " + run.diagnosis())

        code = run.stopProgram()
        self.assertEqual(0, code, run.diagnosis())
        log = run.log()
        self.assertIn("Exiting: USER CLOSED SIM", log)
        self.assertNotIn("Error ", log, run.diagnosis())
        self.assertLess(time.monotonic() - self.start, BUDGET_S)
        self.failed = False


if __name__ == "__main__":
    unittest.main()
