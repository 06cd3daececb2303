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
BASE = "https://dl.wendrake.eu/downloads/"
CONTACT = "stands@mail.wendrake.eu"
# A name of the most characters a name may have, 253: three labels of 63, one of 58 and "eu".
LONG_HOST = ".".join(["a" * 63] * 3 + ["b" * 58, "eu"])
REACHED = "setup-windows.sh reached"
CONFIGURED = "cmake reached"
# The address check reads bytes, whatever the user's locale says they are.
LOCALES = ("C", "C.UTF-8")

# A configure step that keeps the -D settings in the build folder's cache, as CMake does, and ends the run.
FAKE_CMAKE = f"""#!/usr/bin/env python3
import pathlib, sys
args = sys.argv[1:]
folder = pathlib.Path(args[args.index("-B") + 1])
folder.mkdir(parents=True, exist_ok=True)
settings = [arg[2:].split("=", 1) for arg in args if arg.startswith("-DTARVELON_")]
cache = "".join(f"{{name}}:STRING={{value}}\\n" for name, value in settings)
(folder / "CMakeCache.txt").write_text(cache)
pathlib.Path(sys.argv[0]).with_name("configured").write_text(cache)
print("{CONFIGURED}", file=sys.stderr)
sys.exit(3)
"""


class BuildWindowsAddressTest(unittest.TestCase):
    def setUp(self):
        # The script with the two build files it reads; setup says it was reached, cmake ends the run.
        self.root = pathlib.Path(tempfile.mkdtemp(prefix="build-windows-"))
        self.addCleanup(shutil.rmtree, self.root)
        (self.root / "scripts").mkdir()
        (self.root / "src").mkdir()
        (self.root / "bin").mkdir()
        shutil.copy(REPO / "scripts" / "build-windows.sh", self.root / "scripts")
        shutil.copy(REPO / "CMakeLists.txt", self.root)
        shutil.copy(REPO / "src" / "CMakeLists.txt", self.root / "src")
        (self.root / "scripts" / "setup-windows.sh").write_text(f"echo '{REACHED}' >&2\n")
        cmake = self.root / "bin" / "cmake"
        cmake.write_text(FAKE_CMAKE)
        cmake.chmod(0o755)

    def run_script(self, *args, locale="C"):
        env = dict(os.environ, LC_ALL=locale, PATH=f"{self.root / 'bin'}{os.pathsep}{os.environ['PATH']}")
        return subprocess.run(["bash", str(self.root / "scripts" / "build-windows.sh"), *args], capture_output=True,
                              text=True, timeout=60, env=env, cwd=self.root)

    def cache(self, settings):
        folder = self.root / "build" / "windows"
        folder.mkdir(parents=True)
        (folder / "CMakeCache.txt").write_text("".join(f"{name}:STRING={value}\n" for name, value in settings.items()))

    def check_rows(self, rows, locale="C"):
        # name, arguments, settings kept by an earlier build (None: no build folder), goes on, refusal names
        for name, args, cached, goes_on, named in rows:
            with self.subTest(name, locale=locale):
                shutil.rmtree(self.root / "build", ignore_errors=True)
                if cached is not None:
                    self.cache(cached)
                result = self.run_script(*args, locale=locale)
                if goes_on:
                    self.assertIn(REACHED, result.stderr)
                    self.assertIn(CONFIGURED, result.stderr)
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
        # Each would end up in a C string and a URL: refused before the build, even for a test package.
        broken = ['https://dl.wendrake"x.eu/downloads/', "https://dl.wendrake'x.eu/downloads/",
                  "https://dl.wendrake.eu/my downloads/", "https://dl.wendrake.eu/a\\b/downloads/",
                  "https://dl.wendrake.eu/a;b/downloads/", "https://dl.wendrake.eu/a\tb/downloads/",
                  "https://dl.wendräke.eu/downloads/"]
        # The placeholder's host however spelt.
        placeholders = ["https://DOWNLOADS.Tarvelon.EXAMPLE/downloads/",
                        "https://downloads.tarvelon.example./downloads/",
                        "https://downloads.tarvelon.example//downloads/",
                        "https://downloads.tarvelon.example:443/downloads/"]
        # What the program refuses when it starts, and hosts where no download server is.
        refused = [
            ("three_slashes", "https:///downloads.tarvelon.example/downloads/", "no host name"),
            ("port_only_host", "https://:8443/downloads/", "no host name"),
            ("host_with_two_colons", "https://dl.wendrake.eu:1:2/downloads/", "no host name"),
            ("host_label_of_64", f"https://{'a' * 64}.wendrake.eu/downloads/", "no host name"),
            ("empty_port", "https://dl.wendrake.eu:/downloads/", "port"),
            ("port_0", "https://dl.wendrake.eu:0/downloads/", "port"),
            ("port_65536", "https://dl.wendrake.eu:65536/downloads/", "port"),
            ("port_of_letters", "https://dl.wendrake.eu:https/downloads/", "port"),
            ("dot_dot_segment", "https://dl.wendrake.eu/a/../downloads/", "'..'"),
            ("dot_segment", "https://dl.wendrake.eu/./downloads/", "'..'"),
            ("escaped_dot_dot_segment", "https://dl.wendrake.eu/%2E%2e/downloads/", "'..'"),
            ("half_escaped_dot_dot_segment", "https://dl.wendrake.eu/a/.%2E/downloads/", "'..'"),
            ("example_com", "https://dl.example.com/downloads/", "reserved"),
            ("example_net_in_capitals_with_a_dot", "https://dl.Example.NET./downloads/", "reserved"),
            ("test_domain", "https://files.test/downloads/", "reserved"),
            ("invalid_domain", "https://a.b.invalid/downloads/", "reserved"),
            ("localhost", "https://localhost/downloads/", "reserved"),
            ("under_localhost", "https://dl.localhost:8443/downloads/", "reserved"),
            ("host_of_254", f"https://{LONG_HOST[:-2]}b.eu/downloads/", "no host name"),
            ("host_of_319", f"https://{'a' * 63}.{LONG_HOST}/downloads/", "no host name"),
            ("loopback_by_number", "https://127.0.0.1/downloads/", "loopback"),
            ("private_by_number", "https://10.1.2.3/downloads/", "private"),
            ("private_172_by_number", "https://172.20.0.1/downloads/", "private"),
            ("private_192_by_number", "https://192.168.1.10/downloads/", "private"),
            ("documentation_by_number", "https://192.0.2.1/downloads/", "reserved address"),
            ("documentation_3_by_number", "https://203.0.113.5/downloads/", "reserved address"),
            ("link_local_by_number", "https://169.254.1.1/downloads/", "reserved address"),
            ("loopback_short", "https://127.1/downloads/", "number"),
            ("loopback_in_hexadecimal", "https://0x7f.0.0.1/downloads/", "number"),
            ("octal_looking_octet", "https://93.184.10.020/downloads/", "number"),
            ("octet_over_255", "https://93.184.10.256/downloads/", "no address"),
            ("numeric_top_level_domain", "https://dl.wendrake.123/downloads/", "number"),
            ("hexadecimal_top_level_domain", "https://dl.wendrake.0x1f/downloads/", "number"),
        ]
        passing = ["https://dl.wendrake.eu:443/downloads/", "https://dl.wendrake.eu:65535/downloads/",
                   "https://dl.wendrake.eu./downloads/", "https://dl.wendrake.eu/a.b/..c/.../downloads/",
                   f"https://{'a' * 63}.wendrake.eu/downloads/", "https://dl.example.com.de/downloads/",
                   # What the program takes too: a scheme in capitals, '_' in a label, a public address by number.
                   "HTTPS://dl.wendrake.eu/downloads/", "Https://dl.wendrake.eu:8443/a/downloads/",
                   "https://dl_files.wendrake.eu/downloads/", "https://93.184.10.20/downloads/",
                   f"https://{LONG_HOST}/downloads/", f"https://{LONG_HOST}./downloads/",
                   "https://dl.wendrake.e3/downloads/"]
        self.check_rows([
            ("no_address", contact, None, False, ["TARVELON_DOWNLOAD_BASE", PLACEHOLDER, "--test-package"]),
            *((f"placeholder_spelt_{i}", ["--download-base", address, *contact], None, False,
               ["TARVELON_DOWNLOAD_BASE", PLACEHOLDER]) for i, address in enumerate(placeholders)),
            *((name, ["--download-base", address, *contact], None, False, ["TARVELON_DOWNLOAD_BASE", why])
              for name, address, why in refused),
            *((f"passing_{i}", ["--download-base", address, *contact], None, True, [])
              for i, address in enumerate(passing)),
            ("placeholder_given", ["--download-base", PLACEHOLDER, *contact], None, False, ["TARVELON_DOWNLOAD_BASE"]),
            ("placeholder_kept_by_an_earlier_build", contact, {"TARVELON_DOWNLOAD_BASE": PLACEHOLDER}, False,
             ["TARVELON_DOWNLOAD_BASE"]),
            ("plain_http", ["--download-base", "http://dl.wendrake.eu/downloads/", *contact], None, False,
             ["TARVELON_DOWNLOAD_BASE", "https"]),
            ("not_the_downloads_folder", ["--download-base", "https://dl.wendrake.eu/files/", *contact], None, False,
             ["/downloads/"]),
            *((f"broken_{i}", ["--download-base", address, *contact], None, False,
               ["TARVELON_DOWNLOAD_BASE", "characters"]) for i, address in enumerate(broken)),
            *((f"broken_in_a_test_package_{i}", ["--test-package", "--download-base", address], None, False,
               ["TARVELON_DOWNLOAD_BASE", "characters"]) for i, address in enumerate(broken)),
            ("broken_kept_by_an_earlier_build", contact, {"TARVELON_DOWNLOAD_BASE": broken[0]}, False,
             ["TARVELON_DOWNLOAD_BASE", "characters"]),
            ("address_given", ["--download-base", BASE, *contact], None, True, []),
            ("address_with_a_port_and_escapes", ["--download-base", "https://dl.wendrake.eu:8443/a%20b/downloads/",
                                                 *contact], None, True, []),
            ("address_kept_by_an_earlier_build", contact, {"TARVELON_DOWNLOAD_BASE": BASE}, True, []),
            ("test_package_with_the_placeholder", ["--test-package", *contact], None, True, []),
            ("test_package_from_loopback", ["--test-package", "--download-base", "http://127.0.0.1:8080/downloads/"],
             None, True, []),
        ])

    def test_contact_address_decides_whether_the_build_goes_on(self):
        base = ["--download-base", BASE]
        bad = ["a b@wendrake.eu", 'stands"@wendrake.eu', "stands'@wendrake.eu", "stands\t@wendrake.eu",
               "stands@@wendrake.eu", "stands@mail@wendrake.eu", "stands.wendrake.eu", "@wendrake.eu", "stands@",
               "stands@wendrake", 'x");system("y@wendrake.eu', "stände@wendrake.eu", "stands@wendräke.eu",
               "a@-b.c", "a@b-.c", "a@b.c-", "a@b.-c", ".a@b.c", "a.@b.c", "a..b@c.d", "a@.b.c", "a@b.c.", "a@b..c",
               f"stands@{'a' * 64}.eu", "stands@mail.wendrake.123", "stands@192.0.2.1", "stands@[192.0.2.1]",
               f"{'a' * 65}@wendrake.eu", f"{'a' * 300}@wendrake.eu", f"stands@{LONG_HOST[:-2]}b.eu",
               f"stands@{'a' * 63}.{LONG_HOST}"]
        # Mail to these never reaches anyone: fine for a test package, refused for users.
        reserved = ["stands@example.com", "stands@example.net", "stands@example.org", "stands@mail.example.com",
                    "stands@EXAMPLE.ORG", "stands@tarvelon.example", "stands@mail.test", "stands@a.b.invalid",
                    "STANDS@TARVELON.EXAMPLE", "stands@Example.Com", "stands@mail.localhost", "stands@Mail.LocalHost"]
        rows = [
            ("no_address", base, None, False, ["TARVELON_CONTACT_ADDRESS", CONTACT_PLACEHOLDER, "--test-package"]),
            ("placeholder_given", [*base, "--contact-address", CONTACT_PLACEHOLDER], None, False,
             ["TARVELON_CONTACT_ADDRESS", CONTACT_PLACEHOLDER]),
            ("placeholder_in_capitals", [*base, "--contact-address", CONTACT_PLACEHOLDER.upper()], None, False,
             ["TARVELON_CONTACT_ADDRESS", CONTACT_PLACEHOLDER]),
            ("placeholder_kept_by_an_earlier_build", [], {"TARVELON_DOWNLOAD_BASE": BASE,
                                                         "TARVELON_CONTACT_ADDRESS": CONTACT_PLACEHOLDER},
             False, ["TARVELON_CONTACT_ADDRESS", CONTACT_PLACEHOLDER]),
            *((f"not_plain_{i}", [*base, "--contact-address", address], None, False,
               ["TARVELON_CONTACT_ADDRESS", "no plain mail address"]) for i, address in enumerate(bad)),
            ("not_plain_even_in_a_test_package", ["--test-package", "--contact-address", "a b@wendrake.eu"], None,
             False, ["TARVELON_CONTACT_ADDRESS", "no plain mail address"]),
            ("not_plain_kept_by_an_earlier_build", base, {"TARVELON_CONTACT_ADDRESS": 'a"b@wendrake.eu'}, False,
             ["no plain mail address"]),
            *((f"reserved_{i}", [*base, "--contact-address", address], None, False,
               ["TARVELON_CONTACT_ADDRESS", address]) for i, address in enumerate(reserved)),
            *((f"reserved_in_a_test_package_{i}", ["--test-package", "--contact-address", address], None, True, [])
              for i, address in enumerate(reserved)),
            ("address_given", [*base, "--contact-address", CONTACT], None, True, []),
            *((f"near_a_reserved_name_{i}", [*base, "--contact-address", address], None, True, [])
              for i, address in enumerate(["stands@myexample.com", "stands@example.com.de", "stands@test.wendrake.eu",
                                           "first.last+tag@mail-1.wendrake.eu", "stands@localhost.wendrake.eu",
                                           f"stands@{'a' * 63}.eu", "stands@1und1.de", "stands@mail.e3",
                                           f"{'a' * 64}@wendrake.eu", f"stands@{LONG_HOST}"])),
            ("address_kept_by_an_earlier_build", base, {"TARVELON_CONTACT_ADDRESS": CONTACT}, True, []),
            ("address_given_over_a_kept_placeholder", [*base, "--contact-address", CONTACT],
             {"TARVELON_CONTACT_ADDRESS": CONTACT_PLACEHOLDER}, True, []),
            ("test_package_with_the_placeholder", ["--test-package"], None, True, []),
        ]
        for locale in LOCALES:
            self.check_rows(rows, locale)

    def test_test_package_holds_the_placeholders_and_leaves_the_release_addresses(self):
        # One checkout, one after the other: what each build is configured with.
        steps = [
            ("release", ["--download-base", BASE, "--contact-address", CONTACT], (BASE, CONTACT)),
            ("test_package_after_it", ["--test-package"], (PLACEHOLDER, CONTACT_PLACEHOLDER)),
            ("release_again_with_the_kept_addresses", [], (BASE, CONTACT)),
        ]
        for name, args, (base, contact) in steps:
            with self.subTest(name):
                result = self.run_script(*args)
                self.assertIn(CONFIGURED, result.stderr)
                lines = (self.root / "bin" / "configured").read_text().splitlines()
                configured = dict(line.split(":STRING=", 1) for line in lines)
                self.assertEqual((base, contact), (configured.get("TARVELON_DOWNLOAD_BASE"),
                                                   configured.get("TARVELON_CONTACT_ADDRESS")))

    def test_option_without_its_value_gets_the_usage(self):
        for option in ("--download-base", "--contact-address"):
            with self.subTest(option):
                result = self.run_script(option)
                self.assertEqual(2, result.returncode)
                self.assertIn("usage:", result.stderr)
                self.assertNotIn(REACHED, result.stderr)


if __name__ == "__main__":
    unittest.main()
