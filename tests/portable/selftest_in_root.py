"""The portable executable on an older system: its five --selftest
operations on the sample game, run on this machine and then inside the
Debian 11 root (glibc 2.31, no OpenSSL 3, no newer libstdc++), must give the
same answers and leave the same files: detect finds the game through a
Steam folder in the home, install leaves it Patched with a backup of each
original, restore leaves it Pristine.

  selftest_in_root.py EXE SAMPLE_DIR ROOT

Both runs use the same paths: a folder under /tmp of this machine holds the
home, the game and the temporary folder, and inside the root (chroot, in a
mount namespace of the test's own, so every mount vanishes with it) the
same folder is bound at the same path over a fresh tmpfs /tmp; /proc and
/dev/null are mounted there as on a running system. Needs root; reports
itself skipped (77) without it."""

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

EXE, SAMPLE, ROOT = sys.argv[1:4]
SKIP = 77

# Runs the rest of its arguments chrooted into $1, with the work folder $2
# bound at the same path; each call gets a namespace of its own.
IN_ROOT = r"""
set -e
root=$1 work=$2
shift 2
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
mkdir -p "$root$work"
mount --bind "$work" "$root$work"
mount -t proc proc "$root/proc"
[ -e "$root/dev/null" ] || touch "$root/dev/null"
mount --bind /dev/null "$root/dev/null"
exec chroot "$root" "$@"
"""


def tree(folder: str) -> dict[str, str]:
    """Every file under the folder with its MD5 digest."""
    found = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = hashlib.md5(f.read()).hexdigest()
    return found


class World:
    def __init__(self, name: str, work: str, in_root: bool):
        self.name, self.work, self.in_root = name, work, in_root

    def run(self, args: list[str], env: dict[str, str]) -> tuple[int, str, str]:
        command = ["/usr/bin/env", "-i", *(f"{k}={v}" for k, v in env.items()), *args]
        if self.in_root:
            command = ["unshare", "--mount", "--propagation", "private", "--",
                       "sh", "-c", IN_ROOT, "sh", ROOT, self.work, *command]
        done = subprocess.run(command, capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout, done.stderr


def main() -> int:
    if os.geteuid() != 0:
        print("skipped: running the executable in the Debian 11 root needs root (chroot, mounts)")
        return SKIP
    if not os.path.exists(os.path.join(ROOT, "usr/lib/x86_64-linux-gnu/libc.so.6")):
        print(f"FAIL: no Debian 11 root at {ROOT}: tools/dev/setup makes it")
        return 1
    work = tempfile.mkdtemp(prefix="hm2-portable-", dir="/tmp")
    try:
        return check(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def check(work: str) -> int:
    failures = []

    def expect(condition: bool, what: str) -> None:
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    home = os.path.join(work, "home")
    steam = os.path.join(home, ".local", "share", "Steam")
    game = os.path.join(steam, "steamapps", "common", "HOLLOWMERE_2")
    temp = os.path.join(work, "tmp")
    exe = os.path.join(work, "hollowmere2-parche")
    shutil.copy2(EXE, exe)
    original, translated = tree(os.path.join(SAMPLE, "original")), tree(os.path.join(SAMPLE, "translated"))
    env = {"HOME": home, "TMPDIR": temp, "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}

    root_world = World("Debian 11", work, in_root=True)
    rc, out, err = root_world.run(["/lib/x86_64-linux-gnu/libc.so.6"], env)
    expect(rc == 0 and "release version 2.31." in out,
           f"the root's C library is glibc 2.31 ({out.splitlines()[0] if out else err.strip()})")

    steps = [["info"], ["detect"], ["status", game], ["install", game], ["status", game],
             ["restore", game], ["status", game], ["status", os.path.join(work, "nowhere")]]
    answers = {}
    for world in (World("Debian 12", work, in_root=False), root_world):
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(temp, ignore_errors=True)
        os.makedirs(temp, mode=0o700)
        shutil.copytree(os.path.join(SAMPLE, "original"), game)
        answers[world.name] = seen = []
        for step in steps:
            rc, out, err = world.run([exe, "--selftest", *step], env)
            expect(rc == 0 and err == "", f"{world.name}: {' '.join(step[:1])} runs (exit {rc}, stderr {err!r})")
            try:
                seen.append(json.loads(out))
            except json.JSONDecodeError:
                seen.append(out)
            if step[0] in ("install", "restore"):
                seen.append(tree(game))
        info, detect, before, install, installed, after_install, restore, restored, after_restore, nowhere = seen
        expect(info == {"version": "1.9.5"}, f"{world.name}: info {info}")
        expect(detect == {"found": True, "gamePath": game}, f"{world.name}: detect {detect}")
        expect(before.get("state") == "Pristine", f"{world.name}: status before {before}")
        expect(install.get("ok") is True, f"{world.name}: install {install}")
        expect(after_install.get("state") == "Patched", f"{world.name}: status after install {after_install}")
        expect({k: v for k, v in installed.items() if not k.endswith(".gamebak")} == translated,
               f"{world.name}: install leaves the translated files")
        expect({k[:-len(".gamebak")]: v for k, v in installed.items() if k.endswith(".gamebak")} == original,
               f"{world.name}: install leaves a backup of each original")
        expect(restore.get("ok") is True, f"{world.name}: restore {restore}")
        expect(after_restore.get("state") == "Pristine", f"{world.name}: status after restore {after_restore}")
        expect({k: v for k, v in restored.items() if not k.endswith(".gamebak")} == original,
               f"{world.name}: restore leaves the original files")
        expect(nowhere.get("state") not in ("Pristine", "Patched", "PartiallyPatched", None),
               f"{world.name}: status of a missing folder {nowhere}")

    # Built against glibc 2.31, the executable still keeps descriptors out of
    # the decoder where the running glibc can (2.34 and later, as here): each
    # decoder's process closes everything above 2 before it starts.
    shutil.rmtree(home, ignore_errors=True)
    shutil.copytree(os.path.join(SAMPLE, "original"), game)
    trace = os.path.join(work, "strace.log")
    rc, out, err = World("Debian 12", work, in_root=False).run(
        ["strace", "-f", "-qq", "-e", "trace=close_range,execve", "-o", trace, exe, "--selftest", "install", game],
        env)
    with open(trace) as f:
        calls = f.read()
    decoders = calls.count("/xdelta3\", [")
    expect(rc == 0 and decoders > 0 and calls.count("close_range(3, ") == decoders,
           f"Debian 12: each of the {decoders} decoder runs closes the descriptors above 2 first")

    expect(answers["Debian 11"] == answers["Debian 12"], "Debian 11 gives the same answers and files as Debian 12")
    if answers["Debian 11"] != answers["Debian 12"]:
        for mine, theirs in zip(answers["Debian 12"], answers["Debian 11"]):
            if mine != theirs:
                print(f"  Debian 12: {mine}\n  Debian 11: {theirs}")
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
