# Scenario steps that only the Windows program under wine has: the end of the user's session.
import subprocess

import prepare
from scenario_driver import step

# wineboot waits for each window's answer to WM_ENDSESSION; the program's own limit there is 5 s.
END_SESSION_TIMEOUT_S = 30.0


@step("endSession")
def st_endSession(run):
    """The user's session ends: wineboot sends every window of the run's prefix WM_QUERYENDSESSION, then
    WM_ENDSESSION, as Windows does at a log-off or shut-down, and returns once they have answered."""
    limit = min(END_SESSION_TIMEOUT_S, run.left())
    try:
        r = subprocess.run([prepare.gf_wine(), "wineboot", "--end-session"], env=run.env, capture_output=True,
                           timeout=limit)
    except subprocess.TimeoutExpired:
        raise AssertionError(f"wineboot --end-session did not return within {limit:.1f} s; " + run.diagnosis()) \
            from None
    if r.returncode != 0:
        raise AssertionError(f"wineboot --end-session failed ({r.returncode}): "
                             f"{r.stderr.decode(errors='replace')[-400:]}; " + run.diagnosis())

