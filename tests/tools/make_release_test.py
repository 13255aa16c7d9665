"""The translators' release tool on a real sample game with the real xdelta3.

  make_release_test.py TOOLS_DIR XDELTA3

A release is made from a sound pair of folders; a translated file that is
byte for byte its original is refused, naming the file, before anything is
written (the installer would otherwise take that original for translated)."""

import hashlib
import json
import os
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


class MakeRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="hm2-make-release-")
        cls.game = os.path.join(cls.root, "game")
        subprocess.run([sys.executable, os.path.join(TOOLS, "make-sample-game"), "--out", cls.game],
                       check=True)
        cls.changelog = os.path.join(cls.root, "changelog.txt")
        with open(cls.changelog, "w", encoding="utf-8") as f:
            f.write("Primera versión\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    def make_release(self, translated: str, out: str) -> subprocess.CompletedProcess:
        return subprocess.run(
            [sys.executable, os.path.join(TOOLS, "make-release"),
             "--original", os.path.join(self.game, "original"), "--translated", translated,
             "--version", "1.9.5", "--changelog", self.changelog, "--xdelta3", XDELTA3, "--out", out],
            capture_output=True, text=True)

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


if __name__ == "__main__":
    unittest.main()
