#!/usr/bin/env python3
"""Installs onto file systems that are too small, for real: tmpfs mounts of a
fixed size.

  full_disk.py INSTALLER SAMPLE_DIR

Install checks the room it needs before it writes anything, so a disk that
is too small from the start is refused up front; what still fails half-way
is a disk that fills up from elsewhere while the install runs.

1. The game folder on a file system that holds the originals and, size after
   size one page apart (HM2_FULL_DISK_STRIDE pages), more room, until the
   install fits. Every size that is too small is refused up front with the
   exact message, and nothing is written anywhere (game folder, temporary
   folder, not even the staging folder); from the first size the check
   accepts, the install succeeds: the room it asks for is enough. (tmpfs
   takes hard links, so the backups are second names of the originals and
   the need is the translated files; restore's largest copy may then not
   fit in what is left, and restore is refused up front, nothing written,
   until the disk is made larger.)
2. The game disk filling up during the install: the install's process group
   is stopped (SIGSTOP) the moment its first side file appears beside the
   first target, that is once its checks are behind it; a filler then takes
   all but a few pages, and the install goes on (SIGCONT). With more pages
   left each time, it stops at the step that met the full disk, naming the
   file, with the system's text for ENOSPC and the failure suffix counting
   the files applied before it (the backups, second names of the
   originals on tmpfs, take no room). No backup ever holds anything but the
   original; restore, refused up front while the disk is full, brings back
   every target once the filler is gone.
3. The staging folder on the game's disk: that disk must hold what both
   need, and the message says so.
4. The staging folder (TMPDIR) on a file system that is full, too small for
   the decoder, or with room for the decoder but not the margin: refused up
   front with the temporary folder's message, nothing written. Filled during
   the install the same way as in 2, once the decoder is staged: the install
   finishes, since the payloads go from the executable to the decoder
   through a pipe and nothing more is written there.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
from pathlib import Path

from harness import BACKUP_SUFFIX, SUFFIX, Failure, check, main, parse_record, staging_name
from mounts import (MB, NO_SPACE, PAGE, Mount, Watch, fill, free_bytes, in_own_mount_namespace,
                    install_need, no_room, pages, snapshot, with_margin)


def expect_failure(message: str, patterns: dict, keys: list) -> tuple:
    """The kind and target of a failure message that must match one of
    `patterns` whole and end with the suffix counting the targets before it."""
    for kind, pattern in patterns.items():
        m = re.fullmatch(pattern, message, re.DOTALL)
        if m:
            name = m.group("name")
            index = keys.index(name.removesuffix(".xdelta"))
            applied = m.group("applied")
            if applied is not None:
                check(int(applied) == index, f"the suffix counts {applied} applied before "
                                             f"target {index}: {message!r}")
            return kind, name
    raise Failure(f"not a full-disk message: {message!r}")


def check_nothing_lost(installer, sample, game, tmpdir, what, filler=None):
    """Before restore every target is its original or has its original in
    its backup; after restore every target is the original. With a filler
    taking the disk, restore may first be refused for want of room (exact
    message, nothing changed); it runs again once the filler is gone."""
    check(not sample.bad_backups(game), f"{what}: a backup holds something else")
    for t in sample.targets:
        path = game / t.native
        if path.read_bytes() != sample.original_bytes(t):
            check((game / (t.native + BACKUP_SUFFIX)).exists(),
                  f"{what}: {t.key} changed without a backup")
    backups = [game / (t.native + BACKUP_SUFFIX) for t in sample.targets
               if (game / (t.native + BACKUP_SUFFIX)).exists()]
    # Restore copies only the backups of targets that are not the original
    # already; an original in place is left as it is.
    copies = [game / (t.native + BACKUP_SUFFIX) for t in sample.targets
              if (game / (t.native + BACKUP_SUFFIX)).exists()
              and (game / t.native).read_bytes() != sample.original_bytes(t)]
    if filler is not None and copies:
        need = max(pages(b.stat().st_size) for b in copies) * PAGE
        free = free_bytes(game)
        before = snapshot(game)
        restore = installer.run("restore", game, tmpdir)
        if free < with_margin(need):
            check(restore == {"ok": False, "message": no_room("en el disco del juego", need, free)},
                  f"{what}: restore on the full disk: {restore!r}")
            check(snapshot(game) == before, f"{what}: the refused restore wrote something")
        filler.unlink()
    restore = installer.run("restore", game, tmpdir)
    if not backups:
        check(restore == {"ok": False,
                          "message": "No hay copias de seguridad guardadas; nada que restaurar."},
              f"{what}: restore without backups: {restore!r}")
    else:
        check(restore["ok"] and restore["message"].startswith(
            f"Juego restaurado al inglés original ({len(backups)} archivos)."),
            f"{what}: restore: {restore!r}")
    lost = sample.originals_lost(game)
    check(not lost, f"{what}: originals lost after restore: {lost}")


def room_for_restore(installer, sample, game, tmpdir, mount, what):
    """After an install that just fitted: the originals stayed on the disk as
    the backups, so the room left may not hold restore's largest copy.
    Restore is then refused up front (exact message, nothing written), and
    the disk is given room for it."""
    need = max(pages(len(sample.original_bytes(t))) for t in sample.targets) * PAGE
    left = free_bytes(game)
    if left >= with_margin(need):
        return
    before = snapshot(game)
    restore = installer.run("restore", game, tmpdir)
    expected = no_room("en el disco del juego", need, left)
    check(restore == {"ok": False, "message": expected},
          f"{what}: restore on the full disk: {restore!r}")
    check(snapshot(game) == before, f"{what}: the refused restore wrote something")
    mount.grow(mount.size + 2 * with_margin(need))


def install_filled_midway(installer, sample, game, tmpdir, disk, leave) -> tuple:
    """Runs install and, once its first side file appears beside the first
    target, stops it, fills `disk` but for `leave` bytes and lets it go on.
    Returns the record and the filler."""
    first = sample.targets[0]
    with Watch((game / first.native).parent) as watch:
        process = installer.start("install", game, tmpdir)
        try:
            watch.wait(lambda name: name.startswith(first.key + "."), 60)
            os.killpg(process.pid, signal.SIGSTOP)
            filler = fill(disk, leave)
        finally:
            try:
                os.killpg(process.pid, signal.SIGCONT)
            except ProcessLookupError:
                pass
        out, err = process.communicate(timeout=120)
    if process.returncode != 0 or err:
        raise Failure(f"install ended with {process.returncode}: {err!r}")
    return parse_record(out, "install"), filler


def patterns_for(keys):
    key = "(?P<name>" + "|".join(map(re.escape, keys)) + ")"
    suffix = re.escape(SUFFIX.format("@")).replace("@", "(?P<applied>[0-9]+)")
    return key, suffix


def game_on_small_disk(installer, sample, work):
    originals = sum(pages(len(sample.original_bytes(t))) for t in sample.targets)
    need = install_need(sample)
    tmpdir = work / "tmp"
    tmpdir.mkdir(exist_ok=True)
    stride = int(os.environ.get("HM2_FULL_DISK_STRIDE", "1"))
    refused, fitted = 0, None
    for extra in range(0, pages(with_margin(need)) + 8, stride):
        mount = Mount(work / "small", (originals + extra) * PAGE)
        with mount as disk:
            game = disk / "game"
            shutil.copytree(sample.original, game)
            free = free_bytes(disk)
            before = snapshot(game, tmpdir)
            install = installer.run("install", game, tmpdir)
            what = f"game folder with {extra} pages to spare"
            if install["ok"]:
                fitted = extra
                check(free >= with_margin(need), f"{what}: installed with less room than it "
                                                 f"asks for ({free} < {with_margin(need)})")
                status = installer.run("status", game, tmpdir)
                check(status["state"] == "Patched", f"{what}: {status!r}")
                room_for_restore(installer, sample, game, tmpdir, mount, what)
                check_nothing_lost(installer, sample, game, tmpdir, what)
                break
            expected = no_room("en el disco del juego", need, free)
            check(install == {"ok": False, "message": expected},
                  f"{what}: {install!r}, expected {expected!r}")
            after = snapshot(game, tmpdir)
            check(after == before, f"{what}: the refused install wrote something: "
                                   f"{sorted(set(after.items()) ^ set(before.items()))}")
            refused += 1
    check(fitted is not None, "the install never started, even with room for everything")
    print(f"game folder: {refused} installs refused up front with nothing written; the check "
          f"asked for {need} bytes + 1 % ({with_margin(need)}) and the install fitted with "
          f"{fitted} pages beside the originals")


def game_disk_fills_during_install(installer, sample, work):
    keys = [t.key for t in sample.targets]
    key, suffix = patterns_for(keys)
    patterns = {
        "backup": f"No se pudo hacer copia de seguridad de {key}: {re.escape(NO_SPACE)}{suffix}",
        # The installer writes the decoder's output into the decoded file.
        "decoded file": f"No se pudo escribir {key}: {re.escape(NO_SPACE)}{suffix}",
    }
    need = install_need(sample)
    roomy = sum(pages(len(sample.original_bytes(t))) for t in sample.targets) + 2 * pages(need)
    tmpdir = work / "tmp"
    tmpdir.mkdir(exist_ok=True)
    stride = int(os.environ.get("HM2_FULL_DISK_STRIDE", "1"))
    kinds, finished = {}, 0
    for leave in range(0, pages(need) + 1, stride):
        with Mount(work / "small", roomy * PAGE) as disk:
            game = disk / "game"
            shutil.copytree(sample.original, game)
            install, filler = install_filled_midway(installer, sample, game, tmpdir, disk,
                                                    leave * PAGE)
            what = f"game disk filled during the install, {leave} pages left"
            if install["ok"]:
                finished += 1
            else:
                kind, name = expect_failure(install["message"], patterns, keys)
                kinds.setdefault(kind, []).append(name)
            check_nothing_lost(installer, sample, game, tmpdir, what, filler)
    # A backup that is a second name takes no room: only the decoded files
    # meet the full disk (a backup would only where a link was refused and
    # a copy made instead).
    check("decoded file" in kinds and set(kinds) <= set(patterns),
          f"the decoded files did not meet the full disk: {kinds}")
    print(f"game disk filled during the install: {sum(map(len, kinds.values()))} installs failed "
          f"({', '.join(f'{k} {len(v)}' for k, v in sorted(kinds.items()))}), {finished} "
          f"finished in the room left; originals lost: 0")


def staged_decoder_size(installer, sample, work) -> int:
    """The size of the decoder the installer stages, from one install."""
    game, tmpdir = work / "decoder-game", work / "decoder-tmp"
    shutil.copytree(sample.original, game)
    installer.run("install", game, tmpdir)
    staged = list((tmpdir / staging_name()).iterdir())
    check([p.name for p in staged] == ["xdelta3"], f"the staging folder holds {staged}")
    size = staged[0].stat().st_size
    shutil.rmtree(game)
    shutil.rmtree(tmpdir)
    return size


def staging_need(decoder_size) -> int:
    """The room a first install asks for in the temporary folder: the
    decoder, in whole pages (no payload is written there)."""
    return pages(decoder_size) * PAGE


def game_and_staging_on_one_disk(installer, sample, work):
    """With the temporary folder on the game's disk, that disk must hold what
    both need: a size that holds the game's need alone is refused, with both
    needs in the message."""
    need = install_need(sample) + staging_need(staged_decoder_size(installer, sample, work))
    originals = sum(pages(len(sample.original_bytes(t))) for t in sample.targets)
    for room, fits in ((pages(with_margin(install_need(sample))) + 4, False),
                       (pages(with_margin(need)) + 4, True)):
        mount = Mount(work / "small", (originals + room) * PAGE)
        with mount as disk:
            game, tmpdir = disk / "game", disk / "tmp"
            shutil.copytree(sample.original, game)
            tmpdir.mkdir()
            free = free_bytes(disk)
            before = snapshot(game, tmpdir)
            install = installer.run("install", game, tmpdir)
            what = f"game and staging on one disk, {room} pages beside the originals"
            if fits:
                check(install["ok"], f"{what}: {install!r}")
                room_for_restore(installer, sample, game, tmpdir, mount, what)
                check_nothing_lost(installer, sample, game, tmpdir, what)
                continue
            expected = no_room("en el disco del juego", need, free)
            check(install == {"ok": False, "message": expected},
                  f"{what}: {install!r}, expected {expected!r}")
            check(snapshot(game, tmpdir) == before, f"{what}: the refused install wrote something")
    print(f"game and staging on one disk: refused with room for the game's need alone, "
          f"installed with room for both ({need} bytes + 1 %)")


def staging_on_small_disk(installer, sample, work):
    game = work / "game"
    shutil.copytree(sample.original, game)
    decoder_size = staged_decoder_size(installer, sample, work)
    need = staging_need(decoder_size)

    # (what, size of the file system, bytes of a filler taking space first)
    cases = [("a full file system", PAGE, PAGE),
             ("no room for the whole decoder", pages(decoder_size) * PAGE - PAGE, 0),
             ("room for the decoder but not the margin", need, 0)]
    for what, size, filler in cases:
        shutil.rmtree(game)
        shutil.copytree(sample.original, game)
        with Mount(work / "small-tmp", size) as tmp:
            if filler:
                fill(tmp, 0)
            free = free_bytes(tmp)
            before = snapshot(game, tmp)
            install = installer.run("install", game, tmp)
            expected = no_room("en la carpeta temporal", need, free)
            check(install == {"ok": False, "message": expected},
                  f"staging on {what}: {install!r}, expected {expected!r}")
            check(snapshot(game, tmp) == before, f"staging on {what}: the refused install "
                                                 "wrote something")
            check(not (tmp / staging_name()).exists(), f"staging on {what}: staging folder made")
    print(f"staging folder: {len(cases)} installs refused up front with nothing written "
          f"(the check asked for {need} bytes + 1 %)")

    # Filled once the decoder is staged: nothing more goes there, so the
    # install finishes.
    done = {"ok": True, "message": "Parche instalado correctamente (6 archivos). "
                                   "¡Ya puedes lanzar el juego en español!"}
    for leave in (0, 1):
        shutil.rmtree(game)
        shutil.copytree(sample.original, game)
        with Mount(work / "small-tmp", 2 * with_margin(need) + 2 * PAGE) as tmp:
            install, filler = install_filled_midway(installer, sample, game, tmp, tmp, leave * PAGE)
            what = f"staging folder filled during the install, {leave} pages left"
            check(install == done, f"{what}: {install!r}")
            filler.unlink()
            check_nothing_lost(installer, sample, game, tmp, what)
    print("staging folder filled during the install: both installs finished; originals lost: 0")


def body(installer, sample, work):
    game_on_small_disk(installer, sample, work)
    game_disk_fills_during_install(installer, sample, work)
    game_and_staging_on_one_disk(installer, sample, work)
    staging_on_small_disk(installer, sample, work)


if __name__ == "__main__":
    in_own_mount_namespace(__file__)
    main(body)
