# build-windows.sh decides on the download and contact addresses before it installs or builds anything: a package
# for users needs real ones, the placeholders pass only for a package that is only for tests.
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
PLACEHOLDER = "https://downloads.tarvelon.example/downloads/"
CONTACT_PLACEHOLDER = "airports@tarvelon.example"
BASE = "https://dl.example.net/downloads/"
CONTACT = "stands@example.net"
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

    def cache(self, settings):
        folder = self.root / "build" / "windows"
        folder.mkdir(parents=True)
        (folder / "CMakeCache.txt").write_text("".join(f"{name}:STRING={value}\n" for name, value in settings.items()))

    def check_rows(self, rows):
        # name, arguments, settings kept by an earlier build (None: no build folder), goes on, refusal names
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

    def test_download_address_decides_whether_the_build_goes_on(self):
        contact = ["--contact-address", CONTACT]
        self.check_rows([
            ("no_address", contact, None, False, ["TARVELON_DOWNLOAD_BASE", PLACEHOLDER, "--test-package"]),
            ("placeholder_given", ["--download-base", PLACEHOLDER, *contact], None, False, ["TARVELON_DOWNLOAD_BASE"]),
            ("placeholder_kept_by_an_earlier_build", contact, {"TARVELON_DOWNLOAD_BASE": PLACEHOLDER}, False,
             ["TARVELON_DOWNLOAD_BASE"]),
            ("plain_http", ["--download-base", "http://dl.example.net/downloads/", *contact], None, False,
             ["TARVELON_DOWNLOAD_BASE", "https"]),
            ("not_the_downloads_folder", ["--download-base", "https://dl.example.net/files/", *contact], None, False,
             ["/downloads/"]),
            ("address_given", ["--download-base", BASE, *contact], None, True, []),
            ("address_kept_by_an_earlier_build", contact, {"TARVELON_DOWNLOAD_BASE": BASE}, True, []),
            ("test_package_with_the_placeholder", ["--test-package", *contact], None, True, []),
        ])

    def test_contact_address_decides_whether_the_build_goes_on(self):
        base = ["--download-base", BASE]
        bad = ["a b@example.net", 'stands"@example.net', "stands'@example.net", "stands\t@example.net",
               "stands@@example.net", "stands@mail@example.net", "stands.example.net", "@example.net", "stands@",
               "stands@example", 'x");system("y@example.net']
        self.check_rows([
            ("no_address", base, None, False, ["TARVELON_CONTACT_ADDRESS", CONTACT_PLACEHOLDER, "--test-package"]),
            ("placeholder_given", [*base, "--contact-address", CONTACT_PLACEHOLDER], None, False,
             ["TARVELON_CONTACT_ADDRESS", CONTACT_PLACEHOLDER]),
            ("placeholder_kept_by_an_earlier_build", [], {"TARVELON_DOWNLOAD_BASE": BASE,
                                                         "TARVELON_CONTACT_ADDRESS": CONTACT_PLACEHOLDER},
             False, ["TARVELON_CONTACT_ADDRESS", CONTACT_PLACEHOLDER]),
            *((f"not_plain_{i}", [*base, "--contact-address", address], None, False,
               ["TARVELON_CONTACT_ADDRESS", "no plain mail address"]) for i, address in enumerate(bad)),
            ("not_plain_even_in_a_test_package", ["--test-package", "--contact-address", "a b@example.net"], None,
             False, ["TARVELON_CONTACT_ADDRESS", "no plain mail address"]),
            ("not_plain_kept_by_an_earlier_build", base, {"TARVELON_CONTACT_ADDRESS": 'a"b@example.net'}, False,
             ["no plain mail address"]),
            ("address_given", [*base, "--contact-address", CONTACT], None, True, []),
            ("address_kept_by_an_earlier_build", base, {"TARVELON_CONTACT_ADDRESS": CONTACT}, True, []),
            ("address_given_over_a_kept_placeholder", [*base, "--contact-address", CONTACT],
             {"TARVELON_CONTACT_ADDRESS": CONTACT_PLACEHOLDER}, True, []),
            ("test_package_with_the_placeholder", ["--test-package"], None, True, []),
        ])

    def test_option_without_its_value_gets_the_usage(self):
        for option in ("--download-base", "--contact-address"):
            with self.subTest(option):
                result = self.run_script(option)
                self.assertEqual(2, result.returncode)
                self.assertIn("usage:", result.stderr)
                self.assertNotIn(REACHED, result.stderr)


if __name__ == "__main__":
    unittest.main()
