# build-windows.sh decides on the download address before it installs or builds anything: a package for users
# needs a real one, the placeholder passes only for a package that is only for tests.
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
PLACEHOLDER = "https://downloads.tarvelon.example/downloads/"
REACHED = "setup-windows.sh reached"


class BuildWindowsAddressTest(unittest.TestCase):
    def setUp(self):
        # The script with the two build files it reads; a setup that only says it was reached ends the run there.
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="build-windows-"))
        self.addCleanup(shutil.rmtree, self.root)
        (self.root / "scripts").mkdir()
        (self.root / "src").mkdir()
        shutil.copy(REPO / "scripts" / "build-windows.sh", self.root / "scripts")
        shutil.copy(REPO / "CMakeLists.txt", self.root)
        shutil.copy(REPO / "src" / "CMakeLists.txt", self.root / "src")
        (self.root / "scripts" / "setup-windows.sh").write_text(f"echo '{REACHED}' >&2\nexit 3\n")

    def run_script(self, *args):
        return subprocess.run(["bash", str(self.root / "scripts" / "build-windows.sh"), *args], capture_output=True,
                              text=True, timeout=60, env=dict(os.environ, LC_ALL="C"))

    def cache(self, base):
        folder = self.root / "build" / "windows"
        folder.mkdir(parents=True)
        (folder / "CMakeCache.txt").write_text(f"TARVELON_DOWNLOAD_BASE:STRING={base}\n")

    def test_address_decides_whether_the_build_goes_on(self):
        # name, arguments, address kept by an earlier build (None: no build folder), goes on, refusal names
        rows = [
            ("no_address", [], None, False, ["TARVELON_DOWNLOAD_BASE", PLACEHOLDER, "--test-package"]),
            ("placeholder_given", ["--download-base", PLACEHOLDER], None, False, ["TARVELON_DOWNLOAD_BASE"]),
            ("placeholder_kept_by_an_earlier_build", [], PLACEHOLDER, False, ["TARVELON_DOWNLOAD_BASE"]),
            ("plain_http", ["--download-base", "http://dl.example.net/downloads/"], None, False,
             ["TARVELON_DOWNLOAD_BASE", "https"]),
            ("not_the_downloads_folder", ["--download-base", "https://dl.example.net/files/"], None, False,
             ["/downloads/"]),
            ("address_given", ["--download-base", "https://dl.example.net/downloads/"], None, True, []),
            ("address_kept_by_an_earlier_build", [], "https://dl.example.net/downloads/", True, []),
            ("test_package_with_the_placeholder", ["--test-package"], None, True, []),
        ]
        for name, args, cached, goes_on, named in rows:
            with self.subTest(name):
                shutil.rmtree(self.root / "build", ignore_errors=True)
                if cached is not None:
                    self.cache(cached)
                result = self.run_script(*args)
                if goes_on:
                    self.assertIn(REACHED, result.stderr)
                    self.assertEqual(3, result.returncode)
                else:
                    self.assertNotIn(REACHED, result.stderr)
                    self.assertEqual(1, result.returncode, result.stderr)
                    self.assertIn("refused", result.stderr)
                    for text in named:
                        self.assertIn(text, result.stderr)
                self.assertFalse((self.root / "dist").exists())

    def test_option_without_its_value_gets_the_usage(self):
        result = self.run_script("--download-base")
        self.assertEqual(2, result.returncode)
        self.assertIn("usage:", result.stderr)
        self.assertNotIn(REACHED, result.stderr)


if __name__ == "__main__":
    unittest.main()
