"""tools/dev/check-linux-image on real executables: the Debian 11 root's own
programs, this machine's (glibc 2.36, OpenSSL 3), a static one, one built
here with a run path, and a file that is no ELF image.

  check_linux_image_test.py TOOL ROOT"""

import os
import subprocess
import sys
import tempfile
import unittest

TOOL, ROOT = sys.argv.pop(1), sys.argv.pop(1)


class CheckLinuxImage(unittest.TestCase):
    def check(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run([sys.executable, TOOL, *args], capture_output=True, text=True)

    def test_images(self):
        work = tempfile.mkdtemp(prefix="hm2-image-")
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", work], check=True))
        with_rpath = os.path.join(work, "with-rpath")
        subprocess.run(["gcc", "-x", "c", "-", "-o", with_rpath, "-Wl,-rpath,/opt/elsewhere"],
                       input="int main(void) { return 0; }\n", text=True, check=True)
        text = os.path.join(work, "notes.txt")
        with open(text, "w") as f:
            f.write("not an image\n")
        # (arguments, exit code, texts in the output, texts in the errors)
        cases = {
            "Debian 11's own program": ([f"{ROOT}/usr/bin/true"], 0, ["needs libc.so.6"], []),
            "this machine's program asks for glibc 2.34":
                (["/usr/bin/true"], 1, ["newest glibc version GLIBC_2.34"],
                 ["asks for GLIBC_2.34: __libc_start_main"]),
            "the same with 2.36 as the floor": (["--glibc", "2.36", "/usr/bin/true"], 0, [], []),
            "OpenSSL 3 is no system library":
                (["/usr/bin/openssl"], 1, [], ["needs libcrypto.so.3", "needs libssl.so.3", "asks for OPENSSL_3"]),
            "libstdc++ is no system library":
                ([f"{ROOT}/usr/bin/apt"], 1, [], ["needs libstdc++.so.6", "asks for GLIBCXX_3.4"]),
            "a static program needs nothing": (["/sbin/ldconfig"], 0, ["needs nothing (static)"], []),
            "a run path": ([with_rpath], 1, [], ["PATH /opt/elsewhere: the loader would look for libraries there"]),
            "no ELF image": ([text], 2, [], ["not a readable ELF image"]),
            "one bad file fails the run": ([f"{ROOT}/usr/bin/true", "/usr/bin/true"], 1, [],
                                           ["/usr/bin/true asks for GLIBC_2.34"]),
        }
        for name, (args, code, out, err) in cases.items():
            with self.subTest(name):
                run = self.check(*args)
                self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                for piece in out:
                    self.assertIn(piece, run.stdout)
                for piece in err:
                    self.assertIn(piece, run.stderr)
                if code == 0:
                    self.assertEqual(run.stderr, "")


if __name__ == "__main__":
    unittest.main()
