#!/usr/bin/env python3
# Runs one scenario of tests/e2e/scenarios by name: scenario_test.py NAME (CTest's e2e.scenario.NAME).
import sys
import unittest

import scenario_driver


class ScenarioTest(unittest.TestCase):
    name = None

    def test_scenario(self):
        scenario_driver.gf_runScenario(self.name)


if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in scenario_driver.gf_scenarioNames():
        sys.exit(f"usage: scenario_test.py NAME, one of {', '.join(scenario_driver.gf_scenarioNames())}")
    ScenarioTest.name = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
