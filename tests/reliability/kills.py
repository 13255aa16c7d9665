#!/usr/bin/env python3
"""Kills the installer with SIGKILL at moments spread over a whole install,
and over a whole restore, then recovers the way a player would: status,
install, restore. After each round every target must be byte for byte its
English original and every backup must hold it too.

Half the kills come after a delay spread over the time the operation takes
here (measured again as the test goes); they land anywhere, start-up and
staging included. The other half come as soon as a chosen step is seen on
disk (a backup being written or put in place, a decoded file appearing, a
target replaced, a target's restored copy being written or put in place),
so every step of every target is hit however loaded the machine is.

  kills.py INSTALLER SAMPLE_DIR

HM2_KILL_ROUNDS sets the kills wanted per operation (50 by default; runs
that end before their kill do not count) and HM2_KILL_SEED the seed of the
moments (printed, so that a failure can be replayed). HM2_KILL_OPERATIONS
names the operations killed ("install,restore" by default), and
HM2_KILL_STEPS, a regular expression, keeps only the steps whose names it
matches (a game of the real sizes takes seconds a round, and the steps that
matter there are few).

Choices that find more faults than the plain way:
- One staging folder for all rounds, as a player's temporary folder is: a
  payload or decoder cut short by one kill is what the next install meets.
  Every fifth round starts with the staging folder removed, so that kills
  also land while the decoder itself is being staged.
- Most kills take the installer's whole process group, decoder included. In
  every third round only the installer dies and its decoder runs on as an
  orphan, as after "End task" on Windows, while the player already runs the
  next status and install.
- Every other round starts from a fresh copy of the originals; the others
  start from the previous round's restored folder, backups still beside the
  files.
"""

import collections
import os
import random
import re
import statistics
import time
from pathlib import Path

from harness import Failure, Sample, check, kill_group, main, staging_name, timed_run

SETTLED = {"Pristine", "PartiallyPatched", "Patched"}


def kill_when(installer, mode, game, tmpdir, due, whole_group):
    """Starts `mode` and kills it once `due()` holds; True when the kill
    landed before the process ended by itself. The returned function ends
    whatever of the group still runs."""
    process = installer.start(mode, game, tmpdir)
    while process.poll() is None:
        if due():
            kill_group(process, whole_group)
            break
    process.communicate()
    return process.returncode < 0, lambda: kill_group(process, True)


def after(seconds):
    end = time.monotonic() + seconds
    return lambda: time.monotonic() >= end


def steps(sample, game, operation):
    """(name, arm) for every step of `operation` that shows on disk; arm()
    is called just before the run starts and returns the test that holds
    once the step has happened."""
    found = []
    for t in sample.targets:
        path = game / t.native
        part, backup, new = (Path(str(path) + s) for s in (".gamebak.part", ".gamebak", ".new"))
        if operation == "install":
            found += [(f"backup of {t.key} being written", lambda p=part: p.exists),
                      (f"backup of {t.key} in place", lambda p=backup: p.exists),
                      (f"{t.key} being decoded", lambda p=new: p.exists),
                      (f"{t.key} replaced", lambda p=path: replaced(p))]
        else:
            found += [(f"restored copy of {t.key} being written", lambda p=new: p.exists),
                      (f"{t.key} restored", lambda p=path: replaced(p))]
    return found


def replaced(path):
    """A test that holds once `path` names another file than now."""
    inode = path.stat().st_ino
    return lambda: path.stat().st_ino != inode


def round_trip(installer, sample, game, tmpdir, after_restore_kill):
    """status, install, restore after a kill; the states seen."""
    status = installer.run("status", game, tmpdir)
    state = status["state"]
    # Install and restore both replace a target by a rename, so a kill
    # leaves each target either original or translated, never between.
    operation = "restore" if after_restore_kill else "install"
    check(state in SETTLED, f"status after a killed {operation}: {status!r}")

    install = installer.run("install", game, tmpdir)
    if state == "Patched":
        check(install == {"ok": True, "message": "Ya estaba instalado."},
              f"install on a translated folder: {install!r}")
    else:
        check(install["ok"] and install["message"].startswith("Parche instalado correctamente"),
              f"install after the kill: {install!r}")

    restore = installer.run("restore", game, tmpdir)
    check(restore["ok"], f"restore after the kill: {restore!r}")
    return state


class Spans:
    """How long each operation takes here, measured again and again: the
    kills are spread over that span, and the machine's load (a parallel
    build, the other tests) changes it as the test goes. An install that
    stages the decoder first (cold) takes longer than one that finds it
    staged (warm)."""

    def __init__(self, installer, sample, game, tmpdir):
        self.installer, self.sample, self.game, self.tmpdir = installer, sample, game, tmpdir
        self.times = {"cold": [], "warm": [], "restore": [], "start": []}
        for _ in range(3):
            self.measure()

    def measure(self):
        self.sample.lay(self.game)
        wipe_staging(self.tmpdir)
        self.times["cold"].append(timed_run(self.installer, "install", self.game, self.tmpdir))
        self.times["restore"].append(timed_run(self.installer, "restore", self.game, self.tmpdir))
        self.sample.lay(self.game)
        self.times["warm"].append(timed_run(self.installer, "install", self.game, self.tmpdir))
        # Starting the process and reading the carried manifest, before any
        # file is touched: what "info" does.
        self.times["start"].append(timed_run(self.installer, "info", self.game, self.tmpdir))

    def __getitem__(self, kind):
        return statistics.median(self.times[kind][-3:])


def wipe_staging(tmpdir):
    staging = tmpdir / staging_name()
    if staging.exists():
        for item in staging.iterdir():
            item.unlink()


def body(installer, sample: Sample, work):
    wanted = int(os.environ.get("HM2_KILL_ROUNDS", "50"))
    operations = os.environ.get("HM2_KILL_OPERATIONS", "install,restore").split(",")
    step_names = re.compile(os.environ.get("HM2_KILL_STEPS", ""))
    seed = int(os.environ.get("HM2_KILL_SEED", str(random.randrange(1 << 30))))
    rng = random.Random(seed)
    print(f"seed {seed}; at least {wanted} kills per operation")

    game, tmpdir = work / "game", work / "tmp"
    tmpdir.mkdir()
    spans = Spans(installer, sample, game, tmpdir)
    print(f"install takes {spans['cold'] * 1000:.0f} ms cold, {spans['warm'] * 1000:.0f} ms warm; "
          f"restore {spans['restore'] * 1000:.0f} ms; starting alone "
          f"{spans['start'] * 1000:.0f} ms")

    kills, lost, finished = collections.Counter(), [], 0
    seen = collections.Counter()
    for operation in operations:
        i = 0
        # Runs that end before their kill do not count; a loaded machine
        # needs a few more rounds, bounded all the same.
        while kills[operation] < wanted and i < 3 * wanted:
            if i % 10 == 9:
                spans.measure()
            on_step = i % 2 == 1
            wipe = operation == "install" and i % 10 == 0
            # Step kills need a folder without backups, so that every step
            # happens; the others alternate between fresh originals and the
            # previous round's restored folder, backups still beside it.
            if on_step or i % 4 == 0:
                sample.lay(game)
            if wipe:
                wipe_staging(tmpdir)
            if operation == "restore":
                check(installer.run("install", game, tmpdir)["ok"], "install before the restore")
            if on_step:
                all_steps = [step for step in steps(sample, game, operation)
                             if step_names.search(step[0])]
                name, arm = all_steps[(i // 2) % len(all_steps)]
                pause = rng.random() * 0.002
                test = arm()
                when = f"{name}, then {pause * 1000:.1f} ms"
                seen_at = []

                def due(test=test, pause=pause, seen_at=seen_at):
                    if not seen_at and test():
                        seen_at.append(time.monotonic())
                    return bool(seen_at) and time.monotonic() - seen_at[0] >= pause
            else:
                span = spans["cold" if wipe else "warm"] if operation == "install" \
                    else spans["restore"]
                # Stratified: each round lands in its own slice of the span,
                # which starts a little before the process is done starting
                # (that part alone can take most of the time).
                start = spans["start"] * 0.8
                slot = (i // 2) % (wanted // 2)
                delay = start + (slot + rng.random()) / (wanted // 2) * (span - start) * 1.05
                due, when = after(delay), f"after {delay * 1000:.1f} ms"
            whole_group = i % 3 != 2
            killed, end_group = kill_when(installer, operation, game, tmpdir, due, whole_group)
            try:
                state = round_trip(installer, sample, game, tmpdir, operation == "restore")
            except Failure as failure:
                raise Failure(f"{operation} round {i} (kill {when}): {failure}")
            finally:
                end_group()
            kills[operation] += killed
            finished += not killed
            seen[(operation, "on a step" if on_step else "in time",
                  state if killed else "finished")] += 1
            missing = sample.originals_lost(game) + sample.bad_backups(game)
            if missing:
                lost.append((operation, i, when, missing))
            i += 1

    for (operation, kind, state), n in sorted(seen.items()):
        print(f"  {operation:7} killed {kind:9}, then status {state:16} {n:4}")
    made = ", ".join(f"{kills[operation]} in {operation}" for operation in operations)
    print(f"kills made: {sum(kills.values())} ({made}); runs that ended before their kill: "
          f"{finished}; originals lost: {len(lost)}")
    check(not lost, f"originals lost: {lost}")
    check(min(kills[operation] for operation in operations) >= wanted,
          f"too few kills landed: {dict(kills)}")


if __name__ == "__main__":
    main(body)
