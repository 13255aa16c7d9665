"""tools/dev/relative-links on a root laid out the way debootstrap leaves
one: library links with absolute targets in both library folders, a merged
/usr (lib -> usr/lib), links that are relative already, dangling ones, links
to folders, and /proc, /sys, /dev, which are not walked.

  relative_links_test.py TOOL"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL = sys.argv.pop(1)

# link (in the root) -> target as debootstrap leaves it
LINKS = {
    "usr/lib/x86_64-linux-gnu/libm.so": "/lib/x86_64-linux-gnu/libm.so.6",
    "usr/lib/x86_64-linux-gnu/libz.so": "/usr/lib/x86_64-linux-gnu/libz.so.1.2.11",
    "usr/lib/x86_64-linux-gnu/libz.so.1": "libz.so.1.2.11",
    "usr/lib/x86_64-linux-gnu/libgone.so": "/usr/lib/x86_64-linux-gnu/libgone.so.9",
    "usr/lib/x86_64-linux-gnu/odd.so": "//usr/lib/./x86_64-linux-gnu/libm.so.6",
    # lib is a link: lib/.. is the root's /usr, not the root
    "usr/local/bin/tool": "/lib/../bin/tool",
    "usr/lib/x86_64-linux-gnu/above.so": "/../../usr/lib/x86_64-linux-gnu/libz.so.1.2.11",
    "usr/lib64": "/usr/lib",
    "etc/alternatives/libblas.so.3": "/usr/lib/x86_64-linux-gnu/libz.so.1.2.11",
    "lib": "usr/lib",
    "top": "/",
    "proc/self": "/proc/1",
    "dev/stdin": "/proc/self/fd/0",
}
FILES = ["usr/lib/x86_64-linux-gnu/libm.so.6", "usr/lib/x86_64-linux-gnu/libz.so.1.2.11", "usr/bin/tool"]


class RelativeLinks(unittest.TestCase):
    def lay(self) -> str:
        root = tempfile.mkdtemp(prefix="hm2-root-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", root], check=True))
        for path in FILES:
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(path)
        for link, target in LINKS.items():
            os.makedirs(os.path.join(root, os.path.dirname(link)), exist_ok=True)
            os.symlink(target, os.path.join(root, link))
        return root

    def run_tool(self, root: str) -> str:
        done = subprocess.run([sys.executable, TOOL, root], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def test_links_point_at_the_same_files_inside_the_root(self):
        root = self.lay()
        self.assertIn("9 links made relative", self.run_tool(root))
        # link -> (its target now, the file it reaches from outside the root)
        cases = {
            "usr/lib/x86_64-linux-gnu/libm.so": ("../../../lib/x86_64-linux-gnu/libm.so.6",
                                                 "usr/lib/x86_64-linux-gnu/libm.so.6"),
            "usr/lib/x86_64-linux-gnu/libz.so": ("libz.so.1.2.11", "usr/lib/x86_64-linux-gnu/libz.so.1.2.11"),
            "usr/lib/x86_64-linux-gnu/libz.so.1": ("libz.so.1.2.11", "usr/lib/x86_64-linux-gnu/libz.so.1.2.11"),
            "usr/lib/x86_64-linux-gnu/libgone.so": ("libgone.so.9", "usr/lib/x86_64-linux-gnu/libgone.so.9"),
            "usr/lib/x86_64-linux-gnu/odd.so": ("libm.so.6", "usr/lib/x86_64-linux-gnu/libm.so.6"),
            "usr/local/bin/tool": ("../../../lib/../bin/tool", "usr/bin/tool"),
            "usr/lib/x86_64-linux-gnu/above.so": ("libz.so.1.2.11", "usr/lib/x86_64-linux-gnu/libz.so.1.2.11"),
            "usr/lib64": ("lib", "usr/lib"),
            "etc/alternatives/libblas.so.3": ("../../usr/lib/x86_64-linux-gnu/libz.so.1.2.11",
                                              "usr/lib/x86_64-linux-gnu/libz.so.1.2.11"),
            "lib": ("usr/lib", "usr/lib"),
            "top": (".", ""),
            "proc/self": ("/proc/1", None),
            "dev/stdin": ("/proc/self/fd/0", None),
        }
        real_root = os.path.realpath(root)
        for link, (target, reaches) in cases.items():
            with self.subTest(link):
                path = os.path.join(root, link)
                self.assertEqual(os.readlink(path), target)
                if reaches is not None:
                    self.assertEqual(os.path.realpath(path), os.path.normpath(os.path.join(real_root, reaches)))
        # Nothing is left beside the links.
        leftovers = [n for _, _, names in os.walk(root) for n in names if n.endswith(".relative-links")]
        self.assertEqual(leftovers, [])

    def test_a_second_run_changes_nothing(self):
        root = self.lay()
        self.run_tool(root)
        before = {link: os.readlink(os.path.join(root, link)) for link in LINKS}
        self.assertIn("0 links made relative", self.run_tool(root))
        self.assertEqual({link: os.readlink(os.path.join(root, link)) for link in LINKS}, before)

    def test_a_root_reached_through_a_link(self):
        root = self.lay()
        alias = root + "-alias"
        os.symlink(root, alias)
        self.addCleanup(os.unlink, alias)
        self.run_tool(alias)
        self.assertEqual(os.readlink(os.path.join(root, "usr/lib/x86_64-linux-gnu/libm.so")),
                         "../../../lib/x86_64-linux-gnu/libm.so.6")

    def test_usage(self):
        for args in ([], ["/nonexistent/root"], ["a", "b"]):
            with self.subTest(args=args):
                done = subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)
                self.assertEqual(done.returncode, 2)
                self.assertIn("relative-links ROOT", done.stderr)


if __name__ == "__main__":
    unittest.main()
