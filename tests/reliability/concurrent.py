#!/usr/bin/env python3
"""Two installers at once on the same game folder with the same staging
folder, as when a player double-clicks twice or runs the test mode from two
terminals. Nothing coordinates them.

  concurrent.py INSTALLER SAMPLE_DIR

Each round starts both on a fresh copy of the originals, the second a few
milliseconds after the first (a different overlap every round), and waits for
both. The folder must end translated, or one of them must have said why it
stopped, with one of the install's own messages; then restore must bring
back every original. HM2_CONCURRENT_ROUNDS sets the rounds (20 by default).
Every fourth round starts with an empty staging folder, so that both also
race to stage the decoder.
"""

import os
import random
import re
import time

from harness import BACKUP_SUFFIX, SUFFIX, Failure, check, main, parse_record, staging_name

# Every way an install may stop at a target, with the failure suffix.
TARGET_FAILURES = [
    r"No se pudo leer (?P<k>[^:\n]+): .+",
    r"No se pudo hacer copia de seguridad de (?P<k>[^:\n]+): .+",
    r"(?P<k>\S+) no coincide con la versión original esperada\.",
    r"No se pudo ejecutar xdelta3 para (?P<k>\S+): .+",
    r"xdelta3 falló al aplicar el parche a (?P<k>\S+)\.\n.*",
    r"No se pudo escribir (?P<k>\S+): .+",
    r"(?P<k>\S+) quedó con un hash distinto del esperado\. No lances el juego\.",
]
SUFFIX_RE = re.escape(SUFFIX.format("@")).replace("@", "[0-9]+")


def clear_failure(record: dict, keys: list) -> bool:
    message = record["message"]
    if message.startswith("No se pudo preparar xdelta3: "):
        return "\n" not in message
    for pattern in TARGET_FAILURES:
        m = re.fullmatch(pattern + SUFFIX_RE, message, re.DOTALL)
        if m and m.group("k") in keys:
            return True
    # The second may start on a folder where the first left a target that
    # failed its check: its status step refuses with the status message,
    # which has no suffix.
    return message.startswith("Estos archivos no coinciden")


def body(installer, sample, work):
    rounds = int(os.environ.get("HM2_CONCURRENT_ROUNDS", "20"))
    rng = random.Random(int(os.environ.get("HM2_CONCURRENT_SEED", "8")))
    keys = [t.key for t in sample.targets]
    game, tmpdir = work / "game", work / "tmp"
    tmpdir.mkdir()
    staging = tmpdir / staging_name()
    outcomes = {}
    for i in range(rounds):
        sample.lay(game)
        if i % 4 == 0 and staging.exists():
            for item in staging.iterdir():
                item.unlink()
        first = installer.start("install", game, tmpdir)
        time.sleep(rng.random() * 0.05)
        second = installer.start("install", game, tmpdir)
        records = [parse_record(p.communicate()[0], "install") for p in (first, second)]
        status = installer.run("status", game, tmpdir)
        what = f"round {i}: {records!r}, then {status!r}"
        failed = [r for r in records if not r["ok"]]
        for r in failed:
            check(clear_failure(r, keys), f"{what}: not a clear failure")
        if not failed:
            check(status["state"] == "Patched", f"{what}: both succeeded, folder not translated")
        check(not sample.bad_backups(game), f"{what}: a backup holds something else")
        for r in records:
            outcome = r["message"].split("\n")[0] if not r["ok"] else r["message"][:40]
            outcome = re.sub(r"\d+", "N", outcome)
            outcomes[outcome] = outcomes.get(outcome, 0) + 1
        final = "folder translated" if status["state"] == "Patched" else "folder " + status["state"]
        outcomes[final] = outcomes.get(final, 0) + 1

        restore = installer.run("restore", game, tmpdir)
        if any((game / (t.native + BACKUP_SUFFIX)).exists() for t in sample.targets):
            check(restore["ok"], f"{what}: restore: {restore!r}")
        else:
            # Both stopped before any backup stood: nothing was changed.
            check(restore["message"] == "No hay copias de seguridad guardadas; nada que "
                                        "restaurar.", f"{what}: restore: {restore!r}")
        lost = sample.originals_lost(game)
        if lost:
            raise Failure(f"{what}: originals lost after restore: {lost}")
    print(f"{rounds} rounds of two installers at once; originals lost: 0")
    for outcome, n in sorted(outcomes.items()):
        print(f"  {n:4}  {outcome}")


if __name__ == "__main__":
    main(body)
