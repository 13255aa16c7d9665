"""The translators' release tool on a real sample game with the real xdelta3.

  make_release_test.py TOOLS_DIR XDELTA3

A release is made from a sound pair of folders; a translated file that is
byte for byte its original is refused, naming the file, before anything is
written (the installer would otherwise take that original for translated).
Earlier releases given with --earlier are listed in earlier.json with those
they list in turn, each version once, newest first; the same version with
two different digest tables, or the version being made, is refused naming
both folders.

The tools run from a copy of TOOLS_DIR, and every folder and file they are
given lies, at a path holding a space, an accent, quotes, "$" and a
component starting with "-": they must take any path."""

import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOLS, XDELTA3 = sys.argv.pop(1), sys.argv.pop(1)
sys.path.insert(0, TOOLS)
from hm2release import GAME_FILES  # noqa: E402


def md5_of(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.md5(f.read()).hexdigest()


class ReleaseTest(unittest.TestCase):
    """A sample game and the tools at odd paths, for each class of tests."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="hm2-make-release-")
        cls.root = os.path.join(cls.top, "-the tools' \"cosas\" ñ $HOME")
        cls.tools = os.path.join(cls.root, "-tools é")
        shutil.copytree(TOOLS, cls.tools)
        cls.game = os.path.join(cls.root, "-game 'ü' $x")
        subprocess.run([sys.executable, os.path.join(cls.tools, "make-sample-game"), "--out", cls.game],
                       check=True)
        cls.changelog = os.path.join(cls.root, "-changelog «ñ» $y.txt")
        with open(cls.changelog, "w", encoding="utf-8") as f:
            f.write("Primera versión\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.top)

    def make_release(self, translated: str, out: str, version: str = "1.9.5",
                     earlier: tuple = ()) -> subprocess.CompletedProcess:
        args = [sys.executable, os.path.join(self.tools, "make-release"),
                "--original", os.path.join(self.game, "original"), "--translated", translated,
                "--version", version, "--changelog", self.changelog, "--xdelta3", XDELTA3, "--out", out]
        for folder in earlier:
            args += ["--earlier", folder]
        return subprocess.run(args, capture_output=True, text=True)

    def listed(self, release: str) -> list:
        with open(os.path.join(release, "earlier.json"), "rb") as f:
            raw = f.read()
        self.assertIn(b"\r\n", raw, "CRLF line ends, as the other documents")
        return [(e["version"], e["expectedPatchedMd5"]) for e in json.loads(raw)["earlierReleases"]]

    def digests(self, translated: str) -> dict:
        return {g.key: md5_of(os.path.join(translated, *g.parts)) for g in GAME_FILES}

    def variant(self, name: str, changed_key: str) -> str:
        """A translated folder like the sample's earlier one, with other
        bytes in the file `changed_key`."""
        folder = os.path.join(self.root, name)
        if not os.path.exists(folder):
            shutil.copytree(os.path.join(self.game, "earlier"), folder)
            game_file = next(g for g in GAME_FILES if g.key == changed_key)
            path = os.path.join(folder, *game_file.parts)
            data = bytearray(pathlib.Path(path).read_bytes())
            data[:16] = bytes(16)
            pathlib.Path(path).write_bytes(bytes(data))
        return folder



class MakeRelease(ReleaseTest):
    def test_a_sound_pair_makes_a_release(self):
        out = os.path.join(self.root, "release")
        run = self.make_release(os.path.join(self.game, "translated"), out)
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(out, "patched.json"), encoding="utf-8") as f:
            patched = json.load(f)["expectedPatchedMd5"]
        for g in GAME_FILES:
            translated = os.path.join(self.game, "translated", *g.parts)
            self.assertEqual(patched[g.key], md5_of(translated), g.key)
            self.assertTrue(os.path.isfile(os.path.join(out, g.payload_name)), g.payload_name)

    def test_a_translated_file_identical_to_its_original_is_refused(self):
        # The first file, one in the middle and the last: the check holds for
        # every file, not only where the walk starts or ends.
        for index in (0, 3, len(GAME_FILES) - 1):
            game_file = GAME_FILES[index]
            with self.subTest(game_file.key):
                translated = os.path.join(self.root, f"translated-{index}")
                shutil.copytree(os.path.join(self.game, "translated"), translated)
                copy = os.path.join(translated, *game_file.parts)
                shutil.copyfile(os.path.join(self.game, "original", *game_file.parts), copy)
                out = os.path.join(self.root, f"release-{index}")
                run = self.make_release(translated, out)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, "")
                self.assertTrue(run.stderr.startswith(f"make-release: {copy} is identical to its original "),
                                run.stderr)
                self.assertIn(f"(MD5 {md5_of(copy)})", run.stderr)
                self.assertFalse(os.path.exists(out), "nothing is written for a refused release")

    def test_relative_paths_that_start_with_a_dash(self):
        # As a translator types them, from the folder that holds them.
        game = os.path.basename(self.game)
        run = subprocess.run(
            [sys.executable, os.path.join(self.tools, "make-release"),
             "--original", os.path.join(game, "original"), "--translated", os.path.join(game, "earlier"),
             "--version", "1.9.4", "--changelog", os.path.basename(self.changelog), "--xdelta3", XDELTA3,
             "--out", "-rel 1.9.4"], capture_output=True, text=True, cwd=self.root)
        self.assertEqual(run.returncode, 0, run.stderr)
        run = subprocess.run(
            [sys.executable, os.path.join(self.tools, "make-release"),
             "--original", os.path.join(game, "original"), "--translated", os.path.join(game, "translated"),
             "--version", "1.9.5", "--changelog", os.path.basename(self.changelog), "--xdelta3", XDELTA3,
             "--earlier", "-rel 1.9.4", "--out", "-rel 1.9.5"], capture_output=True, text=True, cwd=self.root)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = os.path.join(self.root, "-rel 1.9.5")
        self.assertEqual([v for v, _ in self.listed(out)], ["1.9.4"])
        for g in GAME_FILES:
            self.assertTrue(os.path.isfile(os.path.join(out, g.payload_name)), g.payload_name)
        sample = subprocess.run([sys.executable, os.path.join(self.tools, "make-sample-game"), "--out", "-g"],
                                capture_output=True, text=True, cwd=self.root)
        self.assertEqual(sample.returncode, 0, sample.stderr)
        self.assertTrue(os.path.isdir(os.path.join(self.root, "-g", "earlier")))


class EarlierReleases(ReleaseTest):
    def test_a_release_without_earlier_ones_lists_none(self):
        out = os.path.join(self.root, "-release none")
        run = self.make_release(os.path.join(self.game, "translated"), out)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.listed(out), [])

    def test_earlier_releases_are_listed_with_those_they_list_newest_first(self):
        v193 = self.variant("-translated 1.9.3", "a024")
        r193 = os.path.join(self.root, "-release 1.9.3 'a'")
        r194 = os.path.join(self.root, "-release 1.9.4 $b")
        r195 = os.path.join(self.root, "-release 1.9.5")
        r196 = os.path.join(self.root, "-release 1.9.6")
        self.assertEqual(self.make_release(v193, r193, "1.9.3").returncode, 0)
        earlier = os.path.join(self.game, "earlier")
        run = self.make_release(earlier, r194, "1.9.4", (r193,))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(self.listed(r194), [("1.9.3", self.digests(v193))])
        # 1.9.4 brings 1.9.3 along; naming 1.9.3 again (the same table) adds
        # nothing.
        for earlier_ones in ((r194,), (r193, r194)):
            with self.subTest(earlier_ones):
                shutil.rmtree(r195, ignore_errors=True)
                run = self.make_release(os.path.join(self.game, "translated"), r195, "1.9.5", earlier_ones)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(self.listed(r195), [("1.9.4", self.digests(earlier)),
                                                     ("1.9.3", self.digests(v193))])
        # Three levels down, and 1.10 after 1.9 (not as text).
        run = self.make_release(self.variant("-translated 1.10", "a036"), r196, "1.10.0", (r195,))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual([v for v, _ in self.listed(r196)], ["1.9.5", "1.9.4", "1.9.3"])

    def test_a_version_with_two_tables_or_the_current_version_is_refused(self):
        earlier = os.path.join(self.game, "earlier")
        first = os.path.join(self.root, "-first 1.9.4")
        other = os.path.join(self.root, "-other 1.9.4 'q'")
        listing = os.path.join(self.root, "-lists the other")
        current = os.path.join(self.root, "-current 1.9.5")
        self.assertEqual(self.make_release(earlier, first, "1.9.4").returncode, 0)
        self.assertEqual(self.make_release(self.variant("-translated other", "a021"), other,
                                           "1.9.4").returncode, 0)
        self.assertEqual(self.make_release(os.path.join(self.game, "translated"), listing, "1.9.6",
                                           (other,)).returncode, 0)
        self.assertEqual(self.make_release(os.path.join(self.game, "translated"), current,
                                           "1.9.5").returncode, 0)
        cases = [
            ("two tables", (first, other), [first, other], "version 1.9.4 has two different digest tables"),
            ("two tables, one listed", (first, listing), [first, listing],
             "version 1.9.4 has two different digest tables"),
            ("the current version", (first, current), [current, "-out"], "is version 1.9.5, the version of the "
             "release being made"),
        ]
        for name, earlier_ones, named, message in cases:
            with self.subTest(name):
                out = os.path.join(self.root, "-out " + name)
                run = self.make_release(os.path.join(self.game, "translated"), out, "1.9.5", earlier_ones)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertTrue(run.stderr.startswith("make-release: "), run.stderr)
                self.assertIn(message, run.stderr)
                for folder in named:
                    self.assertIn(folder if folder != "-out" else out, run.stderr)
                self.assertFalse(os.path.exists(out), "nothing is written for a refused release")


if __name__ == "__main__":
    unittest.main()
