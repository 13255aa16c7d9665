#!/usr/bin/env python3
"""Restores and installs under a limit on the size of the files the
installer may write (RLIMIT_FSIZE, what `ulimit -f` sets), for real: every
copy the installer makes stops part-way once it reaches the limit.

  file_size_limit.py INSTALLER SAMPLE_DIR

The limit goes from one page to just above the largest game file, a page
at a time (HM2_FSIZE_STRIDE pages), each size in both ways a process meets
it: with SIGXFSZ at its default action the system kills the installer at
the write that passes the limit; with SIGXFSZ ignored (as some shells and
launchers leave it) that write fails with EFBIG and the installer goes on.

- Restore on an installed folder: each game file is replaced whole or not
  at all. Killed, the folder holds originals and translated files only, so
  status gives a settled state, never "Unrecognized". Ignored, restore
  stops at the first target whose original does not fit, naming it with
  the system's text for EFBIG, and leaves that target translated.
- Install on a pristine folder: it stops at whatever step meets the limit;
  no backup ever holds anything but the original, and restore brings every
  original back.
After each round, restore without a limit brings back every original.
"""

import collections
import errno
import os
import re
import resource
import signal
import subprocess
from pathlib import Path

from harness import BACKUP_SUFFIX, SUFFIX, check, main, parse_record

SETTLED = {"Pristine", "PartiallyPatched", "Patched"}
PAGE = os.sysconf("SC_PAGE_SIZE")
TOO_LARGE = f"{os.strerror(errno.EFBIG)} (os error {errno.EFBIG})"


def run_limited(installer, mode, game, tmpdir, limit, ignore):
    """One operation under the file-size limit; (record or None, returncode)."""
    def limit_child():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignore else signal.SIG_DFL)

    done = subprocess.run([installer.exe, "--selftest", mode, str(game)],
                          env=installer.env(tmpdir), capture_output=True, timeout=60,
                          preexec_fn=limit_child)
    if done.returncode == 0:
        return parse_record(done.stdout, mode), 0
    check(done.returncode == -signal.SIGXFSZ,
          f"{mode} under a limit of {limit} ended with {done.returncode}: {done.stderr!r}")
    return None, done.returncode


def expect_nothing_lost(installer, sample, game, tmpdir, what):
    status = installer.run("status", game, tmpdir)
    check(status["state"] in SETTLED, f"{what}: status afterwards: {status!r}")
    check(not sample.bad_backups(game), f"{what}: a backup holds something else")
    restore = installer.run("restore", game, tmpdir)
    if any((game / (t.native + BACKUP_SUFFIX)).exists() for t in sample.targets):
        check(restore["ok"], f"{what}: restore afterwards: {restore!r}")
    lost = sample.originals_lost(game)
    check(not lost, f"{what}: originals lost after restore: {lost}")


def body(installer, sample, work):
    tmpdir = work / "tmp"
    tmpdir.mkdir()
    game = work / "game"
    sizes = {t.key: len(sample.original_bytes(t)) for t in sample.targets}
    largest = max(max(sizes.values()),
                  max(len((sample.translated / t.native).read_bytes()) for t in sample.targets))
    stride = PAGE * int(os.environ.get("HM2_FSIZE_STRIDE", "1"))
    # The staged decoder is larger than any limit here; one install without
    # a limit stages it, and every later one reuses it.
    sample.lay(game)
    check(installer.run("install", game, tmpdir)["ok"], "install without a limit")

    outcomes = collections.Counter()
    suffix = re.escape(SUFFIX.format("@")).replace("@", "[0-9]+")
    keys = "|".join(re.escape(t.key) for t in sample.targets)
    for limit in range(PAGE, largest + PAGE + 1, stride):
        for ignore in (False, True):
            how = "ignored" if ignore else "killed"
            what = f"restore, limit {limit}, SIGXFSZ {how}"
            sample.lay(game)
            check(installer.run("install", game, tmpdir)["ok"], f"{what}: install first")
            record, _ = run_limited(installer, "restore", game, tmpdir, limit, ignore)
            too_big = [t.key for t in sample.targets if sizes[t.key] > limit]
            if ignore:
                expected = ({"ok": False, "message": f"No se pudo restaurar {too_big[0]}: {TOO_LARGE}"}
                            if too_big else
                            {"ok": True, "message": "Juego restaurado al inglés original "
                                                    f"({len(sample.targets)} archivos)."})
                check(record == expected, f"{what}: {record!r}, expected {expected!r}")
                for t in sample.targets:
                    check(not (game / (t.native + ".new")).exists(),
                          f"{what}: a partial copy of {t.key} was left")
            for t in sample.targets:
                data = (game / t.native).read_bytes()
                check(data in (sample.original_bytes(t), (sample.translated / t.native).read_bytes()),
                      f"{what}: {t.key} is neither original nor translated ({len(data)} bytes)")
            outcomes["restore " + ("killed" if record is None else
                                   "whole" if record["ok"] else "stopped")] += 1
            expect_nothing_lost(installer, sample, game, tmpdir, what)

            what = f"install, limit {limit}, SIGXFSZ {how}"
            sample.lay(game)
            record, _ = run_limited(installer, "install", game, tmpdir, limit, ignore)
            if record is None:
                outcomes["install killed"] += 1
            elif record["ok"]:
                outcomes["install whole"] += 1
            else:
                check(re.search(suffix + "$", record["message"]) is not None,
                      f"{what}: a failure without the suffix: {record!r}")
                first_line = re.sub(suffix + "$", "", record["message"]).split("\n")[0]
                outcomes["  " + re.sub(keys, "{key}", first_line)] += 1
            expect_nothing_lost(installer, sample, game, tmpdir, what)
    for outcome, count in sorted(outcomes.items()):
        print(f"{count:4}  {outcome}")
    print(f"limits from {PAGE} to {largest + PAGE} bytes, {stride} apart, SIGXFSZ killing and "
          "ignored; originals lost: 0")


if __name__ == "__main__":
    main(body)
