#!/usr/bin/env python3
"""Kills at an exact step, made with strace's fault injection: the Nth
rename system call of an install is answered with SIGKILL, so the install
dies right there, whatever the machine's speed.

  exact_kills.py INSTALLER SAMPLE_DIR

A pristine folder whose six backups are stale (left by an earlier game
build): install replaces each stale backup by a fresh one, a second name of
the original where the file system takes hard links (else a copy), renaming
it into place, then renames each decoded file over its target. All these
renames are the main thread's: rename 2k-1 puts target k's backup in place,
rename 2k its decoded file (where backups are copies, each is renamed on a
thread of its own, which strace counts apart). Killed at each of the first
six, the folder must hold every target whole (original or translated); restore must bring back every original and
leave the originals still in place alone (it never puts a backup over a game
file that holds the original: the stale backups of the targets not reached
stay stale); then install and restore must work.
"""

import shutil
import subprocess

from harness import BACKUP_SUFFIX, Skip, check, main

RENAMES = "rename,renameat,renameat2"


def body(installer, sample, work):
    if shutil.which("strace") is None:
        raise Skip("strace is not installed")
    stale = b"a backup of an older game build"
    tmp = work / "tmp"
    tmp.mkdir()
    rounds = 0
    for nth in range(1, 7):
        game = work / f"game{nth}"
        sample.lay(game)
        for t in sample.targets:
            (game / (t.native + BACKUP_SUFFIX)).write_bytes(stale)
        killed = subprocess.run(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", f"trace={RENAMES}", "-e",
             f"inject={RENAMES}:signal=KILL:when={nth}", installer.exe, "--selftest", "install",
             str(game)], env=installer.env(tmp), capture_output=True, timeout=120)
        check(killed.returncode != 0, f"rename {nth}: the install was not killed: {killed!r}")
        after_kill = installer.run("status", game, tmp)
        check(after_kill["state"] in ("Pristine", "PartiallyPatched", "Patched"),
              f"rename {nth}: after the kill {after_kill!r}")
        record = installer.run("restore", game, tmp)
        check(record["ok"], f"rename {nth}: restore: {record!r}")
        lost = sample.originals_lost(game)
        check(not lost, f"rename {nth}: restore put stale backups over originals: {lost}")
        status = installer.run("status", game, tmp)
        check(status["state"] == "Pristine", f"rename {nth}: then {status!r}")
        check(installer.run("install", game, tmp)["ok"], f"rename {nth}: install")
        check(installer.run("restore", game, tmp)["ok"], f"rename {nth}: second restore")
        check(not sample.originals_lost(game), f"rename {nth}: originals after a full round")
        check(not sample.bad_backups(game), f"rename {nth}: a backup holds something else")
        rounds += 1
    print(f"install killed at each of its first {rounds} renames over stale backups, then "
          "restore: originals lost 0")


if __name__ == "__main__":
    main(body)
