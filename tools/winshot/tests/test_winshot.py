"""winshot against windows of known size and colours on a private Xvfb: finding them, clipping, colours, failures."""

import os
import select
import shutil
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


def start_probe(case, env, title, width, height, x, y, *flags):
    """A probe window, mapped when this returns, and ended with the test."""
    proc = subprocess.Popen([PROBE, title, str(width), str(height), str(x), str(y), *flags], env=env,
                            stdout=subprocess.PIPE, text=True)
    case.addCleanup(stop, proc)
    case.assertEqual(proc.stdout.readline().strip(), "ready")
    return proc


def shoot(env, title, out, timeout=5):
    return subprocess.run([WINSHOT, "--title", title, "--out", out, "--timeout", str(timeout)], env=env,
                          capture_output=True, text=True, timeout=30)


def start_xvfb(depth):
    if shutil.which("Xvfb") is None:
        raise unittest.SkipTest("Xvfb is not installed")
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                             f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x{depth}", "-nolisten", "tcp"],
                            pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], 10)
        chunk = os.read(read_end, 16) if ready else b""
        if not chunk:
            os.close(read_end)
            stop(proc)
            raise AssertionError(f"Xvfb at depth {depth} gave no display number")
        number += chunk
    os.close(read_end)
    return proc, ":" + number.decode().strip()


def stop(proc):
    proc.terminate()
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if proc.stdout:
        proc.stdout.close()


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
        stdout, stderr = shooter.communicate(timeout=20)
        self.assertEqual(shooter.returncode, 0, stderr)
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


if __name__ == "__main__":
    unittest.main()
