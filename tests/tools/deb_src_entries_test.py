"""tools/dev/deb-src-entries on apt source folders laid out as a machine has
them: one-line and deb822 files, comments, disabled stanzas, files apt does
not read, and machines that already have deb-src entries.

  deb_src_entries_test.py TOOLS_DIR

The tool runs from a copy at a path holding a space, an accent, quotes, "$"
and a component starting with "-", and so do the apt folders it reads."""

import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ODD = os.path.join(tempfile.mkdtemp(prefix="hm2-deb-src-"), "-the 'tools' «ñ» $HOME")
atexit.register(shutil.rmtree, os.path.dirname(ODD), True)
os.makedirs(os.path.join(ODD, "dev"))
TOOL = shutil.copy(os.path.join(sys.argv.pop(1), "dev", "deb-src-entries"), os.path.join(ODD, "dev"))

DEB822 = """\
Types: deb
# a mirror's note between two fields
URIs: http://mirror.invalid/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.invalid/off
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://mirror.invalid/debian-security
Suites: bookworm-security
Components: main contrib
Architectures: amd64
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBF
 -----END PGP PUBLIC KEY BLOCK-----
"""

ONE_LINE = """\
# the main archive
deb http://local.invalid/debian bookworm main non-free-firmware  # a trailing note
deb [arch=amd64,i386 signed-by=/usr/share/keyrings/local.gpg] http://local.invalid/extra bookworm-backports main
"""


class DebSrcEntries(unittest.TestCase):
    def lay(self, files: dict[str, str]) -> str:
        apt = tempfile.mkdtemp(prefix="-apt 'é' $x ", dir=ODD)
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", apt], check=True))
        os.makedirs(os.path.join(apt, "sources.list.d"))
        for name, text in files.items():
            with open(os.path.join(apt, name), "w", encoding="utf-8") as f:
                f.write(text)
        return apt

    def run_tool(self, apt: str, *extra: str) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, TOOL, "--apt-dir", apt, *extra], capture_output=True, text=True)

    def test_each_enabled_deb_entry_becomes_a_deb_src_entry(self):
        apt = self.lay({"sources.list": ONE_LINE,
                        "sources.list.d/debian.sources": DEB822,
                        "sources.list.d/other.sources.disabled": "Types: deb\nURIs: http://no.invalid\n"
                                                                 "Suites: x\nComponents: main\n"})
        run = self.run_tool(apt)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, """\
Types: deb-src
URIs: http://local.invalid/debian
Suites: bookworm
Components: main non-free-firmware

Types: deb-src
URIs: http://local.invalid/extra
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/local.gpg

Types: deb-src
URIs: http://mirror.invalid/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.invalid/debian-security
Suites: bookworm-security
Components: main contrib
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBF
 -----END PGP PUBLIC KEY BLOCK-----
""")

    def test_a_machine_with_deb_src_entries_of_its_own_gets_none(self):
        cases = {
            "one-line": {"sources.list": ONE_LINE + "deb-src http://local.invalid/debian bookworm main\n"},
            "deb822 type list": {"sources.list.d/debian.sources":
                                 DEB822.replace("Types: deb\n", "Types: deb deb-src\n", 1)},
            "a .list beside a .sources": {"sources.list.d/debian.sources": DEB822,
                                          "sources.list.d/src.list": "deb-src http://x.invalid/d bookworm main\n"},
        }
        for name, files in cases.items():
            with self.subTest(name):
                run = self.run_tool(self.lay(files))
                self.assertEqual((run.returncode, run.stdout), (0, ""), run.stderr)

    def test_its_own_file_is_neither_counted_nor_read(self):
        ours = "sources.list.d/hollowmere2-deb-src.sources"
        apt = self.lay({"sources.list.d/debian.sources": DEB822.split("\n\n")[0] + "\n",
                        ours: "Types: deb-src\nURIs: http://stale.invalid/debian\nSuites: bookworm\n"
                              "Components: main\n"})
        run = self.run_tool(apt, "--ours", os.path.join(apt, ours))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("URIs: http://mirror.invalid/debian\n", run.stdout)
        self.assertNotIn("stale", run.stdout)

    def test_no_deb_entry_at_all_is_an_error(self):
        for name, files in {"empty": {}, "only disabled": {"sources.list.d/a.sources": DEB822.split("\n\n")[1]},
                            "only comments": {"sources.list": "# deb http://x.invalid/d bookworm main\n"}}.items():
            with self.subTest(name):
                run = self.run_tool(self.lay(files))
                self.assertEqual(run.returncode, 1)
                self.assertIn("no deb entry", run.stderr)

    def test_the_archive_of_a_suite(self):
        # (files, suite, expected address or None for "no entry")
        cases = {
            "deb822 with two suites": ({"sources.list.d/debian.sources": DEB822}, "bookworm-updates",
                                       "http://mirror.invalid/debian"),
            "security suite, its own address": ({"sources.list.d/debian.sources": DEB822}, "bookworm-security",
                                                "http://mirror.invalid/debian-security"),
            "one-line before deb822": ({"sources.list": ONE_LINE, "sources.list.d/debian.sources": DEB822},
                                       "bookworm", "http://local.invalid/debian"),
            "deb-src entries of its own do not stop it": (
                {"sources.list": "deb-src http://src.invalid/d bookworm main\n",
                 "sources.list.d/debian.sources": DEB822}, "bookworm", "http://mirror.invalid/debian"),
            "a disabled stanza is not used": ({"sources.list.d/a.sources": DEB822.split("\n\n")[1]},
                                              "bookworm", None),
            "no main component": ({"sources.list": "deb http://x.invalid/d bookworm contrib\n"},
                                  "bookworm", None),
            "another suite": ({"sources.list.d/debian.sources": DEB822}, "bullseye", None),
        }
        for name, (files, suite, expected) in cases.items():
            with self.subTest(name):
                run = self.run_tool(self.lay(files), "--archive", suite)
                if expected is None:
                    self.assertEqual((run.returncode, run.stdout), (1, ""))
                    self.assertIn(f"no deb entry for {suite} main", run.stderr)
                else:
                    self.assertEqual((run.returncode, run.stdout), (0, expected + "\n"), run.stderr)


if __name__ == "__main__":
    unittest.main()
