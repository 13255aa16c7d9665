#!/usr/bin/env python3
"""Kills an update with SIGKILL: a folder as the earlier release's installer
left it (its translated files, the originals beside them as backups) is
updated by this release's installer, which is killed as soon as a chosen
step shows on disk (an earlier file's decoded file appearing, the earlier
file replaced), a little after it, and at moments spread over the whole
update. After each kill no original is lost: every backup still holds its
original, every game file is whole (the earlier release's or this one's),
the status is "OutdatedPatch" or "Patched", a second install finishes the
update, and restore brings every original back.

  update_kills.py INSTALLER SAMPLE_DIR

HM2_UPDATE_KILL_ROUNDS sets the rounds (24 by default)."""

import os
import random
import time

from harness import check, main, timed_run
from kills import after, kill_when, replaced, wipe_staging

from pathlib import Path


def body(installer, sample, work):
    rounds = int(os.environ.get("HM2_UPDATE_KILL_ROUNDS", "24"))
    seed = int(os.environ.get("HM2_KILL_SEED", str(random.randrange(1 << 30))))
    rng = random.Random(seed)
    game, tmpdir = work / "game", work / "tmp"
    tmpdir.mkdir()
    # The files the update changes: those the earlier release translated
    # otherwise than this one.
    changed = [t for t in sample.targets
               if (sample.earlier / t.native).read_bytes() != (sample.translated / t.native).read_bytes()]
    check(len(changed) >= 2, f"the sample's earlier release differs in {len(changed)} file(s)")
    sample.lay_earlier(game)
    check(installer.run("status", game, tmpdir)["state"] == "OutdatedPatch", "the earlier folder")
    span = timed_run(installer, "install", game, tmpdir)
    print(f"seed {seed}; an update takes {span * 1000:.0f} ms; {rounds} rounds")

    kills = 0
    for i in range(rounds):
        sample.lay_earlier(game)
        if i % 6 == 0:
            wipe_staging(tmpdir)
        if i % 3 == 2:
            delay = rng.random() * span * 1.05
            due, when = after(delay), f"after {delay * 1000:.1f} ms"
        else:
            t = changed[(i // 3) % len(changed)]
            path = game / t.native
            new = Path(str(path) + ".new")
            name, test = (f"{t.key} being decoded", lambda p=new: p.exists()) if i % 3 == 0 else \
                (f"{t.key} replaced", replaced(path))
            pause = rng.random() * 0.002
            seen_at = []

            def due(test=test, pause=pause, seen_at=seen_at):
                if not seen_at and test():
                    seen_at.append(time.monotonic())
                return bool(seen_at) and time.monotonic() - seen_at[0] >= pause
            when = f"{name}, then {pause * 1000:.1f} ms"
        killed, end_group = kill_when(installer, "install", game, tmpdir, due, i % 4 != 3)
        try:
            where = f"round {i} (kill {when})"
            check(not sample.bad_backups(game), f"{where}: a backup no longer holds its original")
            for t in sample.targets:
                now = (game / t.native).read_bytes()
                check(now in ((sample.earlier / t.native).read_bytes(),
                              (sample.translated / t.native).read_bytes()),
                      f"{where}: {t.key} is neither release's file")
            state = installer.run("status", game, tmpdir)["state"]
            check(state in ("OutdatedPatch", "Patched"), f"{where}: status {state}")
            install = installer.run("install", game, tmpdir)
            check(install["ok"], f"{where}: the second install: {install!r}")
            check(installer.run("status", game, tmpdir)["state"] == "Patched", f"{where}: not patched")
            for t in sample.targets:
                check((game / t.native).read_bytes() == (sample.translated / t.native).read_bytes(),
                      f"{where}: {t.key} is not this release's file after the second install")
            check(installer.run("restore", game, tmpdir)["ok"], f"{where}: restore")
            lost = sample.originals_lost(game)
            check(not lost, f"{where}: originals lost: {lost}")
        finally:
            end_group()
        kills += killed
    print(f"updates killed: {kills} of {rounds}; originals lost: 0")
    check(kills >= rounds // 2, f"too few kills landed: {kills} of {rounds}")


if __name__ == "__main__":
    main(body)
