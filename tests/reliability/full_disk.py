#!/usr/bin/env python3
"""Installs onto file systems that are too small, for real: tmpfs mounts of a
fixed size.

  full_disk.py INSTALLER SAMPLE_DIR

1. The game folder on a file system that holds the originals and, size after
   size one page apart (HM2_FULL_DISK_STRIDE pages), room for some but not all
   of the backups and decoded files, until the install fits. Each install stops with the message of the step that met
   the full disk, naming the file and carrying the system's text for ENOSPC,
   plus the failure suffix with the files applied before it. No backup ever
   holds anything but the original, and restore brings back every target.
2. The staging folder (TMPDIR) on a file system that is full, then on one
   with room for less than the decoder, then on one with room for the
   decoder alone, which is enough: no payload is written to disk.

Mounting needs root. The test runs in a mount namespace of its own when
`unshare` allows it, so its mounts vanish with it whatever happens; where
mounting is not permitted at all it reports itself skipped (exit code 77).
"""

import errno
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from harness import SUFFIX, Failure, Skip, check, main, staging_name

PAGE = os.sysconf("SC_PAGE_SIZE")
NO_SPACE = f"{os.strerror(errno.ENOSPC)} (os error {errno.ENOSPC})"


def pages(size: int) -> int:
    return -(-size // PAGE)


class Mount:
    """A tmpfs of `size` bytes at `where`, unmounted when the block ends."""

    def __init__(self, where: Path, size: int):
        self.where, self.size = where, size

    def __enter__(self):
        self.where.mkdir(parents=True, exist_ok=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size},mode=0700",
                               "tmpfs", str(self.where)], capture_output=True, text=True)
        if done.returncode != 0:
            raise Skip(f"cannot mount a tmpfs here ({done.stderr.strip()}); "
                       "the full-disk cases need root and a sandbox that allows mounts")
        return self.where

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", str(self.where)], check=False)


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


def check_nothing_lost(installer, sample, game, tmpdir, what):
    """Before restore every target is its original or has its original in
    its backup; after restore every target is the original."""
    check(not sample.bad_backups(game), f"{what}: a backup holds something else")
    for t in sample.targets:
        path = game / t.native
        if path.read_bytes() != sample.original_bytes(t):
            check((game / (t.native + ".gamebak")).exists(),
                  f"{what}: {t.key} changed without a backup")
    restore = installer.run("restore", game, tmpdir)
    backups = sum((game / (t.native + ".gamebak")).exists() for t in sample.targets)
    if backups == 0:
        check(restore == {"ok": False,
                          "message": "No hay copias de seguridad guardadas; nada que restaurar."},
              f"{what}: restore without backups: {restore!r}")
    else:
        check(restore["ok"] and restore["message"].startswith(
            f"Juego restaurado al inglés original ({backups} archivos)."),
            f"{what}: restore: {restore!r}")
    lost = sample.originals_lost(game)
    check(not lost, f"{what}: originals lost after restore: {lost}")


def game_on_small_disk(installer, sample, work):
    keys = [t.key for t in sample.targets]
    key = "(?P<name>" + "|".join(map(re.escape, keys)) + ")"
    suffix = re.escape(SUFFIX.format("@")).replace("@", "(?P<applied>[0-9]+)")
    patterns = {
        "backup": f"No se pudo hacer copia de seguridad de {key}: {re.escape(NO_SPACE)}{suffix}",
        # The installer writes the decoder's output into the decoded file.
        "decoded file": f"No se pudo escribir {key}: {re.escape(NO_SPACE)}{suffix}",
    }
    originals = sum(pages(len(sample.original_bytes(t))) for t in sample.targets)
    translated = sum(pages((sample.translated / t.native).stat().st_size) for t in sample.targets)
    # Room for everything: the originals, their backups and the translated
    # files, which replace the originals one by one.
    enough = originals + translated + originals
    tmpdir = work / "tmp"
    tmpdir.mkdir(exist_ok=True)
    kinds = {}
    fitted = None
    stride = int(os.environ.get("HM2_FULL_DISK_STRIDE", "1"))
    for extra in [*range(0, enough - originals, stride), enough - originals]:
        with Mount(work / "small", (originals + extra) * PAGE) as disk:
            game = disk / "game"
            shutil.copytree(sample.original, game)
            install = installer.run("install", game, tmpdir)
            what = f"game folder with {extra} pages to spare"
            if install["ok"]:
                fitted = extra
                status = installer.run("status", game, tmpdir)
                check(status["state"] == "Patched", f"{what}: {status!r}")
                check_nothing_lost(installer, sample, game, tmpdir, what)
                break
            kind, name = expect_failure(install["message"], patterns, keys)
            kinds.setdefault(kind, []).append(name)
            check_nothing_lost(installer, sample, game, tmpdir, what)
    check(fitted is not None, "the install never fitted, even with room for everything")
    check(set(kinds) == set(patterns), f"not every step met the full disk: {kinds}")
    print(f"game folder: {sum(map(len, kinds.values()))} installs failed on a full disk "
          f"({', '.join(f'{k} {len(v)}' for k, v in sorted(kinds.items()))}), "
          f"the install fitted with {fitted} pages to spare; originals lost: 0")


def staging_on_small_disk(installer, sample, work):
    game, tmpdir = work / "game", work / "roomy"
    shutil.copytree(sample.original, game)
    installer.run("install", game, tmpdir)
    staged = list((tmpdir / staging_name()).iterdir())
    check([p.name for p in staged] == ["xdelta3"], f"the staging folder holds {staged}")
    decoder_size = staged[0].stat().st_size

    # (what, size of the file system, bytes of a filler taking space first,
    #  the exact record expected). The payloads go from the executable to the
    # decoder through a pipe, so room for the decoder is room enough.
    done = {"ok": True, "message": "Parche instalado correctamente (6 archivos). "
                                   "¡Ya puedes lanzar el juego en español!"}
    cases = [("a full file system", PAGE, PAGE,
              {"ok": False, "message": f"No se pudo preparar xdelta3: {NO_SPACE}"}),
             ("no room for the whole decoder", pages(decoder_size) * PAGE - PAGE, 0,
              {"ok": False, "message": f"No se pudo preparar xdelta3: {NO_SPACE}"}),
             ("room for the decoder alone", pages(decoder_size) * PAGE + PAGE, 0, done)]
    for what, size, filler, expected in cases:
        shutil.rmtree(game)
        shutil.copytree(sample.original, game)
        with Mount(work / "small-tmp", size) as tmp:
            if filler:
                # Writing until the file system refuses: whatever is left
                # after that is not enough for any file.
                try:
                    with open(tmp / "filler", "wb") as f:
                        f.write(b"\0" * filler)
                except OSError as e:
                    check(e.errno == errno.ENOSPC, f"filler: {e}")
            install = installer.run("install", game, tmp)
            check(install == expected, f"staging on {what}: {install!r}, expected {expected!r}")
            check_nothing_lost(installer, sample, game, tmp, f"staging on {what}")
    print(f"staging folder: {len(cases)} installs on a small file system, "
          f"each with the exact record; originals lost: 0")


def body(installer, sample, work):
    game_on_small_disk(installer, sample, work)
    staging_on_small_disk(installer, sample, work)


def in_own_mount_namespace() -> bool:
    """Runs this script again inside a private mount namespace; True when
    that was possible (the exit code is then the inner run's)."""
    if os.environ.get("HM2_MOUNT_NAMESPACE") or shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        return False
    env = dict(os.environ, HM2_MOUNT_NAMESPACE="1")
    inner = subprocess.run(["unshare", "--mount", "--propagation", "private",
                            sys.executable, os.path.abspath(__file__), *sys.argv[1:]], env=env)
    sys.exit(inner.returncode)


if __name__ == "__main__":
    in_own_mount_namespace()
    main(body)
