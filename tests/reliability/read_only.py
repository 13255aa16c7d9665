#!/usr/bin/env python3
"""A game folder the player may not write into, for real: the installer runs
as an unprivileged user (nobody, through setpriv) on folders whose
permissions keep that user out.

  read_only.py INSTALLER SAMPLE_DIR

Status still reads the files ("Pristine"), and install is refused before it
writes anything, naming the first folder (in manifest order) that takes no
new file, with the system's text: "No se puede escribir en la carpeta del
juego ({folder}): Permission denied (os error 13). Comprueba sus permisos."
Nothing is written anywhere, the staging folder included. Once the folders
are writable again, install, status and restore work as that user.

Changing to another user needs root; without it the test reports itself
skipped (exit code 77).
"""

import errno
import os
import shutil
import subprocess
from pathlib import Path

from harness import Failure, Installer, Skip, check, main, parse_record, staging_name
from mounts import snapshot

NOBODY = 65534


class AsNobody(Installer):
    """The installer run as the user nobody, with no supplementary groups and
    no capabilities left."""

    def run(self, mode, game, tmpdir, timeout=60):
        done = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}",
                               "--clear-groups", "--inh-caps=-all", "--bounding-set=-all",
                               self.exe, "--selftest", mode, str(game)],
                              env=self.env(tmpdir), capture_output=True, timeout=timeout)
        if done.returncode != 0 or done.stderr:
            raise Failure(f"{mode} as nobody ended with {done.returncode}: {done.stderr!r}")
        return parse_record(done.stdout, mode)


def chown_tree(root: Path, uid: int) -> None:
    for dirpath, dirnames, filenames in os.walk(root):
        for name in [dirpath, *(os.path.join(dirpath, n) for n in dirnames + filenames)]:
            os.chown(name, uid, uid)


def body(installer, sample, work):
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        raise Skip("running the installer as another user needs root and setpriv")
    work.chmod(0o755)
    exe = work / "bin" / Path(installer.exe).name
    exe.parent.mkdir()
    shutil.copy2(installer.exe, exe)
    exe.chmod(0o755)
    probe = subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                            "id", "-u"], capture_output=True, text=True)
    if probe.returncode != 0 or probe.stdout.strip() != str(NOBODY):
        raise Skip(f"cannot run as nobody here: {probe.stderr.strip()}")
    nobody = AsNobody(str(exe))

    data = "HOLLOWMERE_2_Data"
    assets = f"{data}/StreamingAssets"
    denied = f"{os.strerror(errno.EACCES)} (os error {errno.EACCES})"
    # (what, owner of the tree, folders without write permission, the folder named)
    cases = [
        ("a game folder of another user", 0, [], assets),
        ("the data folder read-only", NOBODY, [data], data),
        ("the streaming assets read-only", NOBODY, [assets], assets),
        ("every folder read-only", NOBODY, ["", data, assets], assets),
    ]
    for n, (what, owner, read_only, named) in enumerate(cases):
        game = work / f"game-{n}"
        tmpdir = work / f"tmp-{n}"
        sample.lay(game)
        tmpdir.mkdir()
        os.chown(tmpdir, NOBODY, NOBODY)
        chown_tree(game, owner)
        for folder in read_only:
            (game / folder).chmod(0o555)

        status = nobody.run("status", game, tmpdir)
        check(status["state"] == "Pristine", f"{what}: {status!r}")
        before = snapshot(game, tmpdir)
        install = nobody.run("install", game, tmpdir)
        expected = (f"No se puede escribir en la carpeta del juego ({game / named}): {denied}. "
                    "Comprueba sus permisos.")
        check(install == {"ok": False, "message": expected},
              f"{what}: {install!r}, expected {expected!r}")
        check(snapshot(game, tmpdir) == before, f"{what}: the refused install wrote something")
        check(not (tmpdir / staging_name()).exists(), f"{what}: staging folder made")

        # The player fixes the permissions; everything works as that user.
        chown_tree(game, NOBODY)
        for folder in read_only:
            (game / folder).chmod(0o755)
        install = nobody.run("install", game, tmpdir)
        check(install["ok"], f"{what}, once writable: {install!r}")
        check(nobody.run("status", game, tmpdir)["state"] == "Patched", f"{what}: not patched")
        check(nobody.run("restore", game, tmpdir)["ok"], f"{what}: restore failed")
        lost = sample.originals_lost(game)
        check(not lost, f"{what}: originals lost: {lost}")
    print(f"read-only folders: {len(cases)} installs refused up front, naming the folder, "
          "with nothing written; each worked once the folder was writable")


if __name__ == "__main__":
    main(body)
