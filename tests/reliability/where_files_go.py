#!/usr/bin/env python3
"""Where the installer's files go, for real: the temporary folder on a
noexec file system, a data folder that is a link to another, nearly full
disk, a staged decoder without its execute bit, game files with unusual
permission bits, and the system's error texts in the user's language.

  where_files_go.py INSTALLER SAMPLE_DIR

Each case runs the built installer in test mode on real tmpfs mounts (in a
private mount namespace) and checks the answer and what is on disk after it.
"""

import os
import shutil
import stat
import subprocess
import tempfile
from pathlib import Path

from harness import BACKUP_SUFFIX, Installer, Skip, check, main, parse_record, staging_name
from mounts import MB, PAGE, Mount, in_own_mount_namespace, pages, snapshot


def noexec_temporary_folder(installer, sample, work):
    """A temporary folder mounted noexec (a common hardening of /tmp): install
    refuses before it writes anything, naming the folder and pointing to
    TMPDIR; pointed elsewhere, it installs."""
    game, tmp = work / "noexec" / "game", work / "noexec" / "tmp"
    sample.lay(game)
    with Mount(tmp, 64 * MB, options=",noexec"):
        before = snapshot(game, tmp)
        record = installer.run("install", game, tmp)
        check(not record["ok"], f"noexec TMPDIR: install went on: {record!r}")
        check(record["message"] ==
              f"No se puede ejecutar xdelta3 desde la carpeta temporal ({tmp}): no permite "
              "ejecutar programas. Elige otra carpeta temporal con la variable TMPDIR y vuelve "
              "a intentarlo.", f"noexec TMPDIR: {record!r}")
        check(snapshot(game, tmp) == before, "noexec TMPDIR: something was written")
    other = work / "noexec" / "other"
    other.mkdir()
    record = installer.run("install", game, other)
    check(record["ok"], f"TMPDIR elsewhere: {record!r}")
    print("noexec temporary folder: refused up front, nothing written; elsewhere installed")


def data_folder_on_another_disk(installer, sample, work):
    """The folder holding most targets is a link to another disk with room
    for the originals but not for their backups: refused up front, nothing
    written, though the game folder's own disk is roomy."""
    base = work / "split"
    game = base / "game"
    sample.lay(game)
    folders = sorted({Path(t.native).parts[0] for t in sample.targets
                      if len(Path(t.native).parts) > 1})
    check(bool(folders), "the sample game has no sub-folder to move")
    data = folders[0]
    moved = [t for t in sample.targets if Path(t.native).parts[0] == data]
    held = sum(pages((game / t.native).stat().st_size) for t in moved)
    small = base / "small"
    with Mount(base / "big", 512 * MB) as big, Mount(small, (held + 3) * PAGE):
        shutil.move(str(game), big / "game")
        game = big / "game"
        shutil.move(str(game / data), small / data)
        (game / data).symlink_to(small / data)
        tmp = big / "tmp"
        tmp.mkdir()
        before = snapshot(game, small, tmp)
        record = installer.run("install", game, tmp)
        check(not record["ok"] and record["message"].startswith(
            "No hay espacio suficiente en el disco del juego: "),
            f"split disks: {record!r}")
        check(snapshot(game, small, tmp) == before, "split disks: something was written")
        check(not sample.originals_lost(game), "split disks: an original changed")
    print(f"data folder on another disk ({len(moved)} targets): refused up front, nothing "
          f"written: {record['message']}")


def decoder_without_execute_bit(installer, sample, work):
    """A staged decoder of the right bytes whose execute bit is gone is put
    right, not run as it is (which would fail every decode)."""
    game, tmp = work / "xbit" / "game", work / "xbit" / "tmp"
    tmp.mkdir(parents=True)
    sample.lay(game)
    check(installer.run("install", game, tmp)["ok"], "first install")
    check(installer.run("restore", game, tmp)["ok"], "restore")
    for t in sample.targets:
        (game / (t.native + BACKUP_SUFFIX)).unlink()
    decoder = tmp / staging_name() / "xdelta3"
    decoder.chmod(0o600)
    record = installer.run("install", game, tmp)
    check(record["ok"], f"decoder without execute bit: {record!r}")
    check(decoder.stat().st_mode & stat.S_IXUSR, "the staged decoder is still not runnable")
    print("staged decoder without its execute bit: put right, install done")


def permission_bits_kept(installer, sample, work):
    """A game file's permission bits (0755, 0444) survive install and restore."""
    game, tmp = work / "modes" / "game", work / "modes" / "tmp"
    tmp.mkdir(parents=True)
    sample.lay(game)
    modes = [0o755, 0o444, 0o640, 0o600, 0o644, 0o700]
    for t, mode in zip(sample.targets, modes):
        (game / t.native).chmod(mode)
    for mode_name in ("install", "restore"):
        record = installer.run(mode_name, game, tmp)
        check(record["ok"], f"{mode_name}: {record!r}")
        got = [stat.S_IMODE((game / t.native).stat().st_mode) for t in sample.targets]
        check(got == modes, f"after {mode_name}: modes {[oct(m) for m in got]}")
    print("permission bits 0755, 0444, 0640, 0600, 0644, 0700 kept by install and restore")


def errors_in_the_users_language(installer, sample, work):
    """The system's description of an error follows LC_MESSAGES, in English
    where that language is not installed."""
    locales = work / "locales"
    locales.mkdir()
    made = subprocess.run(["localedef", "-i", "es_ES", "-f", "UTF-8",
                           str(locales / "es_ES.UTF-8")], capture_output=True)
    if made.returncode != 0 and not (locales / "es_ES.UTF-8").exists():
        raise Skip(f"localedef cannot make es_ES.UTF-8 here: {made.stderr!r}")
    game, tmp = work / "lang" / "game", work / "lang" / "tmp"
    tmp.mkdir(parents=True)
    sample.lay(game)
    first = game / sample.targets[0].native
    first.unlink()
    first.mkdir()
    cases = [
        ({"LC_ALL": "es_ES.UTF-8"}, "Es un directorio (os error 21)"),
        ({"LC_ALL": "", "LC_MESSAGES": "es_ES.UTF-8", "LANG": "C"},
         "Es un directorio (os error 21)"),
        ({"LC_ALL": "", "LC_MESSAGES": "", "LANG": "es_ES.UTF-8"},
         "Es un directorio (os error 21)"),
        ({"LC_ALL": "C"}, "Is a directory (os error 21)"),
        ({"LC_ALL": "xx_YY.UTF-8"}, "Is a directory (os error 21)"),
    ]
    for env, text in cases:
        full = dict(os.environ, TMPDIR=str(tmp), LOCPATH=str(locales), **env)
        done = subprocess.run([installer.exe, "--selftest", "status", str(game)], env=full,
                              capture_output=True, timeout=60)
        record = parse_record(done.stdout, "status")
        check(record["message"] == f"No se pudo leer {sample.targets[0].relative}: {text}",
              f"{env}: {record!r}")
    print(f"error texts in the user's language: {len(cases)} locale settings")


def body(installer, sample, work):
    noexec_temporary_folder(installer, sample, work)
    data_folder_on_another_disk(installer, sample, work)
    decoder_without_execute_bit(installer, sample, work)
    permission_bits_kept(installer, sample, work)
    errors_in_the_users_language(installer, sample, work)


if __name__ == "__main__":
    in_own_mount_namespace(__file__)
    main(body)
