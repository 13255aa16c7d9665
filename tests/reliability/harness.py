"""What the reliability tests share: the built installer in test mode, the
sample game laid into a folder, and the one check that matters most after
any fault, that no English original is lost.

Every test here drives the real executable, the real decoder and real files;
faults are caused for real (SIGKILL, a full file system, a second installer).
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

STATES = {"Pristine", "Patched", "PartiallyPatched", "OutdatedPatch", "Unrecognized", "FileMissing",
          "GamePathNotFound", "error"}
SUFFIX = ("\nSe aplicaron {} archivo(s) antes del fallo; pulsa «Restaurar original» "
          "y vuelve a intentarlo.")


def _layout_name(constant: str) -> str:
    """A file name the installer uses, as src/engine/layout.h names it."""
    header = Path(__file__).resolve().parents[2] / "src" / "engine" / "layout.h"
    found = re.search(constant + r'\s*=\s*"([^"]*)"', header.read_text(encoding="utf-8"))
    if found is None:
        raise RuntimeError(f"{constant} is not in {header}")
    return found.group(1)


BACKUP_SUFFIX = _layout_name("kBackupSuffix")
PARTIAL_SUFFIX = _layout_name("kPartialSuffix")
NEW_SUFFIX = _layout_name("kNewSuffix")
PROBE_PREFIX = _layout_name("kProbePrefix")


@dataclass(frozen=True)
class Target:
    relative: str  # as the manifest writes it, with backslashes
    key: str

    @property
    def native(self) -> str:
        return self.relative.replace("\\", "/")


class Sample:
    """The sample game of the build (DIR/game/original, DIR/game/translated,
    and DIR/game/earlier as the sample's earlier release translated it) and
    the release made from it (DIR/release/data.json)."""

    def __init__(self, sample_dir: str):
        self.dir = Path(sample_dir)
        self.original = self.dir / "game" / "original"
        self.translated = self.dir / "game" / "translated"
        self.earlier = self.dir / "game" / "earlier"
        manifest = json.loads((self.dir / "release" / "data.json").read_text(encoding="utf-8-sig"))
        self.targets = [Target(p, p.replace("\\", "/").rsplit("/", 1)[-1])
                        for p in manifest["FilesInfo"]["ListOriFiles"]]
        self._bytes = {t.key: (self.original / t.native).read_bytes() for t in self.targets}

    def original_bytes(self, target: Target) -> bytes:
        return self._bytes[target.key]

    def lay(self, game: Path) -> None:
        """`game` afresh, holding the six originals and nothing else."""
        if game.exists():
            shutil.rmtree(game)
        shutil.copytree(self.original, game)

    def lay_earlier(self, game: Path) -> None:
        """`game` afresh as the earlier release's installer leaves it: its
        translated files, each original kept beside as the backup."""
        if game.exists():
            shutil.rmtree(game)
        shutil.copytree(self.earlier, game)
        for t in self.targets:
            (game / (t.native + BACKUP_SUFFIX)).write_bytes(self.original_bytes(t))

    def originals_lost(self, game: Path) -> list[str]:
        """The keys of the targets whose file in `game` is not the original."""
        lost = []
        for t in self.targets:
            path = game / t.native
            if not path.is_file() or path.read_bytes() != self.original_bytes(t):
                lost.append(t.key)
        return lost

    def bad_backups(self, game: Path) -> list[str]:
        """The keys of the targets whose backup exists but is not the
        original: restore would put that content back."""
        bad = []
        for t in self.targets:
            backup = game / (t.native + BACKUP_SUFFIX)
            if backup.exists() and backup.read_bytes() != self.original_bytes(t):
                bad.append(t.key)
        return bad


class Installer:
    """hollowmere2-parche in test mode, with its temporary folder (and so its
    staging folder) set through TMPDIR."""

    def __init__(self, exe: str):
        self.exe = exe

    def env(self, tmpdir: Path) -> dict:
        env = dict(os.environ)
        env["TMPDIR"] = str(tmpdir)
        return env

    def run(self, mode: str, game: Path, tmpdir: Path, timeout: float = 60) -> dict:
        """One operation run to its end; its record as a dict."""
        done = subprocess.run([self.exe, "--selftest", mode, str(game)], env=self.env(tmpdir),
                              capture_output=True, timeout=timeout)
        if done.returncode != 0 or done.stderr:
            raise Failure(f"{mode} ended with {done.returncode}: {done.stderr!r}")
        return parse_record(done.stdout, mode)

    def start(self, mode: str, game: Path, tmpdir: Path) -> subprocess.Popen:
        """One operation started in a process group of its own, so that a
        kill of the group reaches the decoder it runs as well."""
        return subprocess.Popen([self.exe, "--selftest", mode, str(game)], env=self.env(tmpdir),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True)


def parse_record(stdout: bytes, mode: str) -> dict:
    text = stdout.decode("utf-8")
    if not text.endswith("\n") or "\n" in text[:-1]:
        raise Failure(f"{mode} printed no single line: {text!r}")
    record = json.loads(text)
    if mode == "status" and record.get("state") not in STATES:
        raise Failure(f"status gave an unknown state: {record!r}")
    return record


def kill_group(process: subprocess.Popen, whole_group: bool = True) -> None:
    try:
        if whole_group:
            os.killpg(process.pid, signal.SIGKILL)
        else:
            os.kill(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def timed_run(installer: Installer, mode: str, game: Path, tmpdir: Path) -> float:
    start = time.monotonic()
    installer.run(mode, game, tmpdir)
    return time.monotonic() - start


def staging_name() -> str:
    """The installer's staging folder in its temporary folder: one per user."""
    return f"{_layout_name('kStagingFolder')}-{os.geteuid()}"


class Failure(Exception):
    pass


def check(condition: bool, what: str) -> None:
    if not condition:
        raise Failure(what)


def main(body) -> None:
    """Runs `body(installer, sample, work)` with the executable and the sample
    folder from the command line and a fresh work folder; exits 0 when it
    holds, 1 with the reason when it does not, 77 when it is skipped."""
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} INSTALLER SAMPLE_DIR")
    installer = Installer(os.path.abspath(sys.argv[1]))
    sample = Sample(sys.argv[2])
    work = Path(os.environ.get("HM2_RELIABILITY_WORK") or
                Path(os.environ.get("TMPDIR", "/tmp")) / f"hm2-reliability-{os.getpid()}")
    work.mkdir(parents=True, exist_ok=True)
    try:
        body(installer, sample, work)
    except Skip as skip:
        print(f"SKIPPED: {skip}")
        sys.exit(77)
    except Failure as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


class Skip(Exception):
    pass
