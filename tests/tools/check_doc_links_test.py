"""tools/dev/check-doc-links on a small tree of Markdown files: links that
lead somewhere pass, and each broken one is named with its file and line.

  check_doc_links_test.py TOOL"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)

FILES = {
    "README.md": """# Título con acentos: «guía»

[guide](docs/guide.md), [a section](docs/guide.md#steam-deck--linux), ![icon](icons/icon.svg)
[here](#título-con-acentos-guía) and [a folder](docs/) and [web](https://example.org/x) [mail](mailto:a@b)
`[code](nowhere.md)` and a [reference][ref].

[ref]: docs/guide.md#second-part-1

```
[fenced](nowhere-either.md)
```
""",
    "docs/guide.md": """# Guide

## Steam Deck / Linux

## Second part

## Second part

[back](../README.md) [broken](../missing.md) [no heading](../README.md#nothing-here)
[spaced](my%20notes.md) and [a link whose text
runs over a line](../gone.md)
""",
    "docs/my notes.md": "notes\n",
    "icons/icon.svg": "<svg/>\n",
    "build/linux/skipped.md": "[ignored](gone.md)\n",
}


class CheckDocLinks(unittest.TestCase):
    def test_broken_links_are_named_and_the_rest_pass(self):
        with tempfile.TemporaryDirectory() as root:
            for name, text in FILES.items():
                os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                    f.write(text)
            done = subprocess.run([sys.executable, TOOL, root], capture_output=True, text=True)
            self.assertEqual(done.returncode, 1, done.stderr)
            self.assertEqual(
                done.stdout.splitlines(),
                [
                    "docs/guide.md:9: ../missing.md (no such file)",
                    "docs/guide.md:9: ../README.md#nothing-here (no such heading)",
                    "docs/guide.md:10: ../gone.md (no such file)",
                ],
            )
            os.remove(os.path.join(root, "docs/guide.md"))
            done = subprocess.run([sys.executable, TOOL, root], capture_output=True, text=True)
            self.assertIn("README.md:3: docs/guide.md (no such file)", done.stdout)
            self.assertIn("README.md:7: docs/guide.md#second-part-1 (no such file)", done.stdout)


if __name__ == "__main__":
    unittest.main()
