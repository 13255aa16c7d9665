#!/usr/bin/env python3
"""Kills at each step of the backups made as second names (hard links), made
with strace's fault injection: the Nth link or rename system call of an
install is answered with SIGKILL, so the install dies right there, whatever
the machine's speed.

  link_kills.py INSTALLER SAMPLE_DIR

On a file system that takes hard links (the work folder's), each target's
backup is the original given a second name at the temporary backup's name,
renamed to the backup's name, and then the translated file is renamed over
the game file; before all that the checks link a probe file in each folder.
A first run counts these calls; the install is then killed at each of them
(strace counts each system call apart: the Nth link, linkat or rename), over a
pristine folder whose backups are stale (left by an earlier game build) in
one half of the rounds and over a folder without backups in the other.

After each kill every target must be whole and in one of three states: the
original and no new backup; the original and a backup that is a second name
of it; the translation and a backup that holds the original. Then, from the
folder the kill left, once restore and once install (each on its own copy of
that folder) must succeed: restore leaves every original in place and
counts it as restored, install goes on and makes every backup; a round of
restore and install after that must work too, with no probe left behind.
"""

import os
import shutil
import subprocess

from harness import (BACKUP_SUFFIX, NEW_SUFFIX, PARTIAL_SUFFIX, PROBE_PREFIX, Skip, check,
                     main)

CALLS = "link,linkat,rename,renameat,renameat2"
NOTHING = "No hay copias de seguridad guardadas; nada que restaurar."
RESTORED = "Juego restaurado al inglés original (6 archivos)."


def strace(installer, game, tmp, extra):
    env = installer.env(tmp)
    # In the sanitizer build: LeakSanitizer cannot run under ptrace and would
    # end a finished install with an error of its own.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    return subprocess.run(
        ["strace", "-f", "-qq", "-e", f"trace={CALLS}", *extra, installer.exe, "--selftest",
         "install", str(game)], env=env, capture_output=True, timeout=120)


def count_calls(installer, sample, work, tmp, stale):
    game = work / "count"
    lay(sample, game, stale)
    log = work / "calls.log"
    done = strace(installer, game, tmp, ["-o", str(log)])
    check(done.returncode == 0, f"install under strace: {done!r}")
    calls = [line for line in log.read_text().splitlines()
             if any(f"{name}(" in line for name in CALLS.split(","))]
    links = [line for line in calls if "link" in line.split("(")[0]]
    folders = {(game / t.native).parent for t in sample.targets}
    backups = [line for line in links if PARTIAL_SUFFIX + '"' in line]
    check(len(backups) == 6 and len(links) == 6 + len(folders),
          f"expected a probe per folder and six backup links, saw {calls}")
    # strace counts each system call apart: the Nth call of one name.
    counts = {}
    for line in calls:
        name = line.split(" ", 1)[1].split("(")[0]
        counts[name] = counts.get(name, 0) + 1
    return [(name, n) for name, count in sorted(counts.items()) for n in range(1, count + 1)]


def lay(sample, game, stale):
    sample.lay(game)
    if stale:
        for t in sample.targets:
            (game / (t.native + BACKUP_SUFFIX)).write_bytes(b"a backup of an older game build")


def check_states(sample, game, what):
    """Every target whole, in one of the three states a kill may leave."""
    for t in sample.targets:
        path = game / t.native
        backup = game / (t.native + BACKUP_SUFFIX)
        original = sample.original_bytes(t)
        content = path.read_bytes()
        if content == original:
            # No backup of it yet (a stale one at most), or a second name of it.
            check(not backup.exists() or backup.read_bytes() != original or
                  os.path.samefile(path, backup),
                  f"{what}: {t.key}'s backup holds the original but is another file")
            continue
        check(content == (sample.translated / t.native).read_bytes(),
              f"{what}: {t.key} is neither original nor translated")
        check(backup.is_file() and backup.read_bytes() == original,
              f"{what}: {t.key} is translated without a backup of the original")
        check(not os.path.samefile(path, backup), f"{what}: {t.key} is its own backup")


def leftovers(sample, game):
    left = [name for t in sample.targets
            for name in (t.native + BACKUP_SUFFIX + PARTIAL_SUFFIX, t.native + NEW_SUFFIX)
            if (game / name).exists()]
    for folder in {(game / t.native).parent for t in sample.targets}:
        left += [p.name for p in folder.iterdir() if p.name.startswith(PROBE_PREFIX)]
    return left


def body(installer, sample, work):
    if shutil.which("strace") is None:
        raise Skip("strace is not installed")
    tmp = work / "tmp"
    tmp.mkdir()
    rounds = 0
    for stale in (True, False):
        for call, nth in count_calls(installer, sample, work, tmp, stale):
            what = f"{'stale backups' if stale else 'no backups'}, {call} {nth}"
            killed_game = work / f"killed-{int(stale)}-{call}-{nth}"
            lay(sample, killed_game, stale)
            killed = strace(installer, killed_game, tmp,
                            ["-o", "/dev/null", "-e", f"inject={call}:signal=KILL:when={nth}"])
            check(killed.returncode != 0, f"{what}: the install was not killed: {killed!r}")
            check_states(sample, killed_game, what)
            status = installer.run("status", killed_game, tmp)
            check(status["state"] in ("Pristine", "PartiallyPatched"), f"{what}: {status!r}")

            for first in ("restore", "install"):
                game = work / f"{first}-{int(stale)}-{call}-{nth}"
                shutil.copytree(killed_game, game, symlinks=True)
                # copytree copies; the second names the kill left are made
                # again, so that the copy is in the same state.
                for t in sample.targets:
                    for side in (t.native + BACKUP_SUFFIX, t.native + BACKUP_SUFFIX + PARTIAL_SUFFIX):
                        if (killed_game / side).exists() and os.path.samefile(
                                killed_game / t.native, killed_game / side):
                            (game / side).unlink()
                            os.link(game / t.native, game / side)
                backups = sum(1 for t in sample.targets
                              if (game / (t.native + BACKUP_SUFFIX)).exists())
                record = installer.run(first, game, tmp)
                if first == "restore" and backups == 0:
                    check(record == {"ok": False, "message": NOTHING},
                          f"{what}: restore without backups: {record!r}")
                else:
                    check(record["ok"], f"{what}: {first} after the kill: {record!r}")
                if first == "restore" and backups == 6:
                    check(record["message"] == RESTORED, f"{what}: restore: {record!r}")
                if first == "restore":
                    check(not sample.originals_lost(game), f"{what}: restore lost originals")
                    check(installer.run("status", game, tmp)["state"] == "Pristine",
                          f"{what}: after restore")
                    check(installer.run("install", game, tmp)["ok"], f"{what}: then install")
                else:
                    check(installer.run("status", game, tmp)["state"] == "Patched",
                          f"{what}: after install")
                check(not sample.bad_backups(game), f"{what}: a backup holds something else")
                check(installer.run("restore", game, tmp)["ok"], f"{what}: last restore")
                check(not sample.originals_lost(game), f"{what}: originals after a full round")
                left = leftovers(sample, game)
                check(not left, f"{what}: left behind after {first}: {left}")
                shutil.rmtree(game)
            shutil.rmtree(killed_game)
            rounds += 1
    print(f"install killed at each of its links and renames ({rounds} kills), then restore or "
          "install from the folder left: originals lost 0")


if __name__ == "__main__":
    main(body)
