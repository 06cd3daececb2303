"""winshot against windows of known size and colours on a private Xvfb: finding them, clipping, colours, failures."""

import faulthandler
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample_run"))
from png_read import gf_pngRows  # noqa: E402

# The test runs in the build folder of the tool, where both programs are built.
WINSHOT = os.path.abspath("winshot")
PROBE = os.path.abspath("winshot_probe")
SCREEN_WIDTH, SCREEN_HEIGHT = 640, 480
RED, BLUE = (255, 0, 0), (0, 0, 255)

# Bounds of the waits on the other processes, each far above what it takes on a loaded machine (a probe's
# "ready" well under a second); a server that stops answering fails a test in its first wait.
XVFB_WITHIN_S = 30
PROBE_WITHIN_S = 15
SHOT_WITHIN_S = 30
END_WITHIN_S = 10

# Should a wait still hang, ctest's guard would end the run showing nothing, as unittest's dots are never
# ended by a newline: the stacks are printed before it.
faulthandler.dump_traceback_later(240)


class XvfbCase(unittest.TestCase):
    """A private X server of one depth for the whole class, and helpers to put probes on it and shoot them."""

    DEPTH = 24

    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.display = start_xvfb(cls.DEPTH)

    @classmethod
    def tearDownClass(cls):
        stop(cls.xvfb)

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.env = dict(os.environ, DISPLAY=self.display)

    def probe(self, title, width, height, x, y, *flags):
        return start_probe(self, self.env, title, width, height, x, y, *flags)

    def shoot(self, title, timeout=5, env=None):
        out = os.path.join(self.tmp.name, "shot.png")
        return shoot(env or self.env, title, out, timeout), out


def spawn(args, env=None, **kwargs):
    """A child whose error output is kept for the message of a wait that fails."""
    log = tempfile.TemporaryFile()
    proc = subprocess.Popen(args, env=env, stderr=log, **kwargs)
    proc.log = log
    return proc


def read_line(pipe, within):
    """The first line written to a pipe; None when none comes within the bound, what came when it closed."""
    deadline = time.monotonic() + within
    line = b""
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([pipe], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            return None
        chunk = os.read(pipe, 64)
        if not chunk:
            break
        line += chunk
    return line.decode().strip()


def fail_wait(proc, waited_for, within, line):
    """Ends a child that did not print the line waited for, and says which wait it was and what the child wrote."""
    how = f"within {within} s"
    if line is not None:
        try:
            how = f"before it ended with status {proc.wait(timeout=END_WITHIN_S)}"
        except subprocess.TimeoutExpired:
            how = f"but {line!r}"
    end(proc)
    proc.log.seek(0)
    wrote = proc.log.read().decode(errors="replace").strip()[-1500:]
    stop(proc)
    raise AssertionError(f"no {waited_for} {how}; it wrote: {wrote!r}")


def start_probe(case, env, title, width, height, x, y, *flags, within=PROBE_WITHIN_S):
    """A probe window, mapped when this returns, and ended with the test."""
    proc = spawn([PROBE, title, str(width), str(height), str(x), str(y), *flags], env, stdout=subprocess.PIPE)
    case.addCleanup(stop, proc)
    line = read_line(proc.stdout.fileno(), within)
    if line != "ready":
        fail_wait(proc, f"'ready' from the probe '{title}' on {env['DISPLAY']}", within, line)
    return proc


def finish(proc, what, within):
    """The output of a child that ends by itself, waited for within the bound."""
    try:
        stdout, stderr = proc.communicate(timeout=within)
    except subprocess.TimeoutExpired:
        proc.kill()
        _, stderr = proc.communicate(timeout=END_WITHIN_S)
        raise AssertionError(f"{what} did not end within {within} s; it wrote: {stderr!r}") from None
    return subprocess.CompletedProcess(proc.args, proc.returncode, stdout, stderr)


def shoot(env, title, out, timeout=5, within=SHOT_WITHIN_S):
    proc = subprocess.Popen([WINSHOT, "--title", title, "--out", out, "--timeout", str(timeout)], env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return finish(proc, f"winshot --title '{title}' on {env.get('DISPLAY')}", within)


def start_xvfb(depth, within=XVFB_WITHIN_S, server=("Xvfb",)):
    if shutil.which(server[0]) is None:
        raise unittest.SkipTest(f"{server[0]} is not installed")
    read_end, write_end = os.pipe()
    # Without -noreset the server resets whenever its last client leaves, refusing connections meanwhile:
    # the next test's probe could come just then.
    proc = spawn([*server, "-displayfd", str(write_end), "-noreset", "-screen", "0",
                  f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x{depth}", "-nolisten", "tcp"],
                 pass_fds=[write_end], stdout=subprocess.DEVNULL)
    os.close(write_end)
    try:
        number = read_line(read_end, within)
    finally:
        os.close(read_end)
    if not number:
        fail_wait(proc, f"display number from the X server at depth {depth}", within, number)
    return proc, ":" + number


def end(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=END_WITHIN_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            try:
                proc.wait(timeout=END_WITHIN_S)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"{proc.args[0]} (pid {proc.pid}) did not end within {END_WITHIN_S} s of "
                                     "SIGKILL") from None


def stop(proc):
    end(proc)
    for stream in (proc.stdout, getattr(proc, "log", None)):
        if stream:
            stream.close()


class WinshotTest(XvfbCase):
    def assert_picture(self, out, size, colours):
        """colours: (column, colour) pairs, checked on the top, middle and bottom rows."""
        width, height, rows = gf_pngRows(out)
        self.assertEqual((width, height), size)
        for column, colour in colours:
            for row in (0, height // 2, height - 1):
                self.assertEqual(rows[row][column], colour, f"pixel {column},{row}")

    def test_window_found_and_pictured(self):
        # Each probe is 200 x 100: red columns 0-99, blue 100-199 of the window.
        cases = [
            ("under the root", "Tarvelon probe", [50, 40], (200, 100),
             [(0, RED), (99, RED), (100, BLUE), (199, BLUE)]),
            ("below a frame", "Tarvelon probe", [50, 40, "--framed"], (200, 100),
             [(0, RED), (99, RED), (100, BLUE), (199, BLUE)]),
            ("utf-8 name only", "Tarvelon probe – ü", [50, 40, "--utf8-name"], (200, 100),
             [(0, RED), (100, BLUE)]),
            ("off the right edge", "Tarvelon probe", [SCREEN_WIDTH - 120, 40], (120, 100),
             [(0, RED), (99, RED), (100, BLUE), (119, BLUE)]),
            ("off the top left, framed", "Tarvelon probe", [-60, -50, "--framed"], (150, 70),
             [(0, RED), (49, RED), (50, BLUE), (149, BLUE)]),
        ]
        for name, title, where, size, colours in cases:
            with self.subTest(name):
                x, y, *flags = where
                probe = self.probe(title, 200, 100, x, y, *flags)
                result, out = self.shoot(title[:10])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), f"winshot: {size[0]}x{size[1]} of '{title}' to {out}")
                self.assert_picture(out, size, colours)
                self.assertFalse(os.path.exists(out + ".tmp"))
                stop(probe)

    def test_largest_of_the_matching_windows(self):
        self.probe("Tarvelon probe small", 60, 40, 0, 0)
        self.probe("Tarvelon probe", 200, 100, 100, 100)
        self.probe("Another program", 400, 300, 200, 150)
        result, out = self.shoot("Tarvelon probe")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("200x100 of 'Tarvelon probe'", result.stdout)

    def test_waits_for_the_window_to_appear(self):
        out = os.path.join(self.tmp.name, "shot.png")
        shooter = subprocess.Popen([WINSHOT, "--title", "Tarvelon", "--out", out, "--timeout", "20"], env=self.env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(stop, shooter)
        time.sleep(0.3)
        self.assertIsNone(shooter.poll(), "winshot ended before the window existed")
        self.probe("Tarvelon probe", 200, 100, 10, 10)
        result = finish(shooter, "winshot waiting for its window", 20)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_picture(out, (200, 100), [(0, RED), (199, BLUE)])

    def test_no_window_within_the_timeout(self):
        self.probe("Another program", 200, 100, 10, 10)
        started = time.monotonic()
        result, out = self.shoot("Tarvelon", timeout=1)
        elapsed = time.monotonic() - started
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.strip(), "winshot: no window titled 'Tarvelon…' within 1 s")
        self.assertGreaterEqual(elapsed, 1)
        self.assertLess(elapsed, 5)
        self.assertFalse(os.path.exists(out))

    def test_no_display(self):
        cases = [
            ("unset", {k: v for k, v in self.env.items() if k != "DISPLAY"}, "DISPLAY is not set"),
            ("nothing there", dict(self.env, DISPLAY="unix:/nonexistent/socket"), "cannot connect"),
        ]
        for name, env, message in cases:
            with self.subTest(name):
                result, _ = self.shoot("Tarvelon", env=env)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr)


class VisualTest(unittest.TestCase):
    """The visual's own channel masks decide the colours; a visual without them is refused."""

    def test_depths(self):
        for depth in (16, 8):
            with self.subTest(depth=depth):
                xvfb, display = start_xvfb(depth)
                self.addCleanup(stop, xvfb)
                env = dict(os.environ, DISPLAY=display)
                start_probe(self, env, "Tarvelon probe", 200, 100, 0, 0)
                with tempfile.TemporaryDirectory() as tmp:
                    out = os.path.join(tmp, "shot.png")
                    result = shoot(env, "Tarvelon", out)
                    if depth == 8:
                        self.assertEqual(result.returncode, 1)
                        self.assertIn("not TrueColor", result.stderr)
                        self.assertFalse(os.path.exists(out))
                    else:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        _, _, rows = gf_pngRows(out)
                        self.assertEqual((rows[50][0], rows[50][199]), (RED, BLUE))


class BoundedWaitTest(unittest.TestCase):
    """A server that takes connections and never answers, or never comes up: each wait ends at its bound and
    says which wait it was."""

    def test_each_wait_ends_at_its_bound(self):
        xvfb, display = start_xvfb(24)
        self.addCleanup(stop, xvfb)
        os.kill(xvfb.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, xvfb.pid, signal.SIGCONT)
        env = dict(os.environ, DISPLAY=display)
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        silent_server = (sys.executable, "-c", "import time; time.sleep(60)")
        # The probe's bound leaves it time to reach its first step on a loaded machine, and so to name it.
        cases = [
            ("probe, server silent", lambda: start_probe(self, env, "Tarvelon probe", 200, 100, 0, 0, within=5),
             [f"no 'ready' from the probe 'Tarvelon probe' on {display} within 5 s; it wrote: "
              "'winshot_probe: ended while connecting to the X display'"]),
            ("winshot, server silent", lambda: shoot(env, "Tarvelon", os.path.join(tmp.name, "shot.png"), within=1),
             [f"winshot --title 'Tarvelon' on {display} did not end within 1 s"]),
            ("server without a display number", lambda: start_xvfb(24, within=1, server=silent_server),
             ["no display number from the X server at depth 24 within 1 s"]),
            ("server that cannot start", lambda: start_xvfb(7),
             ["no display number from the X server at depth 7 before it ended with status 1; it wrote: ",
              "Couldn't add screen 0"]),
        ]
        for name, wait, messages in cases:
            with self.subTest(name):
                started = time.monotonic()
                with self.assertRaises(AssertionError) as failed:
                    wait()
                for message in messages:
                    self.assertIn(message, str(failed.exception))
                self.assertLess(time.monotonic() - started, 10)


if __name__ == "__main__":
    unittest.main()
