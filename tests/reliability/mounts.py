"""Small file systems for the reliability tests: tmpfs mounts of a fixed size
in a mount namespace of the test's own, a filler that takes their room, a
record of everything under a folder (to tell that nothing was written), and
a watch on a folder (inotify) to act at the moment a file appears there.

Mounting needs root. A test runs itself again in a private mount namespace
when `unshare` allows it, so its mounts vanish with it whatever happens;
where mounting is not permitted at all the test reports itself skipped.
"""

import ctypes
import errno
import os
import select
import shutil
import struct
import subprocess
import sys
from pathlib import Path

from harness import Failure, Skip

PAGE = os.sysconf("SC_PAGE_SIZE")
MB = 1_000_000
NO_SPACE = f"{os.strerror(errno.ENOSPC)} (os error {errno.ENOSPC})"


def pages(size: int) -> int:
    return -(-size // PAGE)


class Mount:
    """A tmpfs of `size` bytes at `where`, unmounted when the block ends."""

    def __init__(self, where: Path, size: int, mode: str = "0700", options: str = ""):
        self.where, self.size, self.mode, self.options = where, size, mode, options

    def __enter__(self):
        self.where.mkdir(parents=True, exist_ok=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o",
                               f"size={self.size},mode={self.mode}{self.options}",
                               "tmpfs", str(self.where)], capture_output=True, text=True)
        if done.returncode != 0:
            raise Skip(f"cannot mount a tmpfs here ({done.stderr.strip()}); "
                       "the full-disk cases need root and a sandbox that allows mounts")
        return self.where

    def grow(self, size: int) -> None:
        """The same file system, its size made `size` bytes."""
        subprocess.run(["mount", "-o", f"remount,size={size}", str(self.where)], check=True,
                       capture_output=True)
        self.size = size

    def __exit__(self, *exc):
        subprocess.run(["umount", "-l", str(self.where)], check=False)


def with_margin(need: int) -> int:
    """A figure of room with the installer's margin of 1 % on top."""
    return need + -(-need // 100)


def no_room(where: str, need: int, free: int) -> str:
    return (f"No hay espacio suficiente {where}: hacen falta {-(-with_margin(need) // MB)} MB "
            f"y quedan {free // MB} MB libres.")


def install_need(sample, links: bool = True, block: int = PAGE) -> int:
    """The room a first install asks for on the game's disk, every file in
    whole blocks (tmpfs: pages; FAT: clusters). Where the file system takes
    hard links (tmpfs does) each backup is a second name of its original,
    which stays on the disk: the decoded files. Where it takes none: every
    backup plus the largest decoded file, or the most the walk holds at once
    where that is more."""
    def whole(size: int) -> int:
        return -(-size // block) * block

    decoded = [whole((sample.translated / t.native).stat().st_size) for t in sample.targets]
    if links:
        return sum(decoded)
    originals = [whole(len(sample.original_bytes(t))) for t in sample.targets]
    growth = peak = 0
    for o, d in zip(originals, decoded):
        growth += o + d
        peak = max(peak, growth)
        growth -= o
    return max(sum(originals) + max(decoded), peak)


def free_bytes(folder: Path) -> int:
    """The room left to a user there, as the installer reads it (statvfs)."""
    st = os.statvfs(folder)
    return st.f_bavail * st.f_frsize


def fill(disk: Path, leave: int) -> Path:
    """Takes the room of the file system at `disk` with a new filler file,
    leaving `leave` bytes (or less, when less is left already)."""
    n = 0
    while (disk / f"filler-{n}").exists():
        n += 1
    filler = disk / f"filler-{n}"
    take = free_bytes(disk) - leave
    with open(filler, "wb") as f:
        if take > 0:
            os.posix_fallocate(f.fileno(), 0, take)
    return filler


def snapshot(*roots: Path) -> dict:
    """Every name under the folders, with each file's mode, size and
    modification time (to the nanosecond), and each folder's mode."""
    seen = {}
    for root in roots:
        if not root.exists():
            seen[str(root)] = None
            continue
        for dirpath, dirnames, filenames in os.walk(root):
            for name in dirnames + filenames:
                path = Path(dirpath) / name
                st = path.lstat()
                # A folder's own times change with the probe file that tells
                # whether it takes a new file; its contents are what count.
                seen[str(path)] = ((st.st_mode,) if path.is_dir() else
                                   (st.st_mode, st.st_size, st.st_mtime_ns))
    return seen


def in_own_mount_namespace(script: str) -> None:
    """Runs `script` again inside a private mount namespace, with the same
    arguments; when that is possible this never returns (the exit code is the
    inner run's). Otherwise it returns and the script goes on where it is."""
    if os.environ.get("HM2_MOUNT_NAMESPACE") or shutil.which("unshare") is None:
        return
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           capture_output=True)
    if probe.returncode != 0:
        return
    env = dict(os.environ, HM2_MOUNT_NAMESPACE="1")
    inner = subprocess.run(["unshare", "--mount", "--propagation", "private",
                            sys.executable, os.path.abspath(script), *sys.argv[1:]], env=env)
    sys.exit(inner.returncode)


_IN_CREATE = 0x100
_IN_MOVED_TO = 0x80
_libc = ctypes.CDLL(None, use_errno=True)


class Watch:
    """Files appearing in one folder (inotify: created or renamed into it)."""

    def __init__(self, folder: Path):
        self.fd = _libc.inotify_init1(os.O_CLOEXEC | os.O_NONBLOCK)
        if self.fd < 0:
            raise Failure(f"inotify_init1: {os.strerror(ctypes.get_errno())}")
        if _libc.inotify_add_watch(self.fd, os.fsencode(folder), _IN_CREATE | _IN_MOVED_TO) < 0:
            raise Failure(f"inotify_add_watch {folder}: {os.strerror(ctypes.get_errno())}")

    def wait(self, wanted, timeout: float) -> str:
        """The first name that appears for which `wanted(name)` holds."""
        while True:
            ready, _, _ = select.select([self.fd], [], [], timeout)
            if not ready:
                raise Failure("no file appeared in time")
            data = os.read(self.fd, 65536)
            at = 0
            while at < len(data):
                _, _, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                at += 16 + length
                if wanted(name):
                    return name

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
