#!/usr/bin/env python3
"""The game on a file system without hard links, for real: a FAT32 image
(mkfs.vfat) mounted through a loop device in a mount namespace of the
test's own, as an SD card or a USB disk formatted on Windows. Where the
kernel has no vfat, an exFAT image (mkfs.exfat) mounted through FUSE
(exfat-fuse) stands in: the other format such disks come in.

  no_links.py INSTALLER SAMPLE_DIR

1. Install there makes every backup as a copy: a file of its own holding
   the original (not a second name of the game file), and restore brings
   every original back.
2. The room install asks for there is the figure of copies (every backup
   plus the largest translated file, or the most the walk holds at once, in
   whole clusters), not that of links: with the disk filled to leave less
   than that figure (but more than the translated files' sum), install is
   refused up front with that figure in the message, and nothing is
   written; with the figure's room it installs.

Needs root and loop devices, and dosfstools with the kernel's vfat or
exfatprogs with exfat-fuse; where these are missing the test says so and
counts as skipped.
"""

import os
import shutil
import subprocess
from pathlib import Path

from harness import BACKUP_SUFFIX, Skip, check, main
from mounts import (fill, free_bytes, in_own_mount_namespace, install_need, no_room, snapshot,
                    with_margin)


class NoLinksDisk:
    """An image of `size` bytes of a file system that takes no hard links,
    mounted at `where`, gone when the block ends: FAT32 through the kernel
    where it has vfat, else exFAT through FUSE."""

    def __init__(self, image: Path, where: Path, size: int):
        self.image, self.where, self.size = image, where, size
        self.kind = None

    def _try(self, kind: str, mkfs: list[str], fstype: str) -> str | None:
        """Makes and mounts the image; None when done, else why not."""
        if shutil.which(mkfs[0]) is None:
            return f"{mkfs[0]} is not installed"
        with open(self.image, "wb") as f:
            f.truncate(self.size)
        made = subprocess.run([*mkfs, str(self.image)], capture_output=True, text=True)
        if made.returncode != 0:
            return f"{mkfs[0]} failed: {made.stderr.strip()}"
        done = subprocess.run(["mount", "-o", "loop", "-t", fstype, str(self.image),
                               str(self.where)], capture_output=True, text=True)
        if done.returncode != 0:
            return f"cannot mount {kind}: {done.stderr.strip()}"
        self.kind = kind
        return None

    def __enter__(self):
        self.where.mkdir(parents=True, exist_ok=True)
        fat32 = self._try("FAT32", ["mkfs.vfat", "-F", "32", "-s", "1"], "vfat")
        if fat32 is None:
            return self.where
        exfat = (self._try("exFAT", ["mkfs.exfat"], "exfat-fuse")
                 if shutil.which("mount.exfat-fuse") else "exfat-fuse is not installed")
        if exfat is None:
            return self.where
        raise Skip(f"no disk without links can be mounted here ({fat32}; {exfat}); the test "
                   "needs root and loop devices, with dosfstools and the kernel's vfat or "
                   "exfatprogs and exfat-fuse")

    def __exit__(self, *exc):
        subprocess.run(["umount", str(self.where)], check=False)
        self.image.unlink(missing_ok=True)


def body(installer, sample, work):
    tmp = work / "tmp"
    tmp.mkdir()
    mounted = NoLinksDisk(work / "disk.img", work / "disk", 64 << 20)
    with mounted as disk:
        kind = mounted.kind
        game = disk / "game"
        shutil.copytree(sample.original, game)
        record = installer.run("install", game, tmp)
        check(record["ok"], f"install on {kind}: {record!r}")
        for t in sample.targets:
            path, backup = game / t.native, game / (t.native + BACKUP_SUFFIX)
            check(path.read_bytes() == (sample.translated / t.native).read_bytes(),
                  f"{t.key} is not translated")
            check(backup.read_bytes() == sample.original_bytes(t), f"{t.key}: a bad backup")
            check(not os.path.samefile(path, backup), f"{t.key} is its own backup")
        check(installer.run("restore", game, tmp)["ok"], f"restore on {kind}")
        check(not sample.originals_lost(game), f"originals after restore on {kind}")
        shutil.rmtree(game)

        block = os.statvfs(disk).f_frsize
        need = install_need(sample, links=False, block=block)
        links_need = install_need(sample, links=True, block=block)
        check(links_need < need, f"the sample cannot tell the figures apart ({links_need}, {need})")
        shutil.copytree(sample.original, game)
        filler = fill(disk, with_margin(need) - 1)
        free = free_bytes(disk)
        check(with_margin(links_need) <= free < with_margin(need),
              f"the filler left {free} bytes, not between the figures")
        before = snapshot(game, tmp)
        record = installer.run("install", game, tmp)
        refused = no_room("en el disco del juego", need, free)
        check(record == {"ok": False, "message": refused},
              f"install on a nearly full {kind}: {record!r}, expected {refused!r}")
        check(snapshot(game, tmp) == before, "the refused install wrote something")
        filler.unlink()
        fill(disk, with_margin(need) + 4 * block)
        record = installer.run("install", game, tmp)
        check(record["ok"], f"install with the room it asks for: {record!r}")
    print(f"{kind}: backups made as copies and restored; install asked for {need} bytes + 1 % "
          f"(copies), not {links_need} (links), and fitted in it")


if __name__ == "__main__":
    in_own_mount_namespace(__file__)
    main(body)
