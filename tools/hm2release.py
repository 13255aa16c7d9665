"""What the translators' tools share: the six game files the translation
changes, in the order the installer walks them, and their sizes in the
current release (the `full` sample game copies them).

This is the one list of the release's files. The build reads the payload
names from it (`python3 hm2release.py payload-names`, one name a line) to
check a release folder and to link the payloads into the installer, which
finds them by these names alone."""

import sys
from dataclasses import dataclass


@dataclass(frozen=True)
class GameFile:
    manifest_path: str  # relative to the game folder, "\\" between components
    patched_size: int  # bytes of the translated file in the current release
    payload_size: int  # bytes of its delta in the current release

    @property
    def key(self) -> str:
        return self.manifest_path.rsplit("\\", 1)[-1]

    @property
    def payload_name(self) -> str:
        return self.key + ".xdelta"

    @property
    def parts(self) -> list[str]:
        return self.manifest_path.split("\\")


GAME_FILES = [
    GameFile("HOLLOWMERE_2_Data\\StreamingAssets\\a036", 2_121_963, 1_420_574),
    GameFile("HOLLOWMERE_2_Data\\StreamingAssets\\a021", 73_354_877, 34_628_063),
    GameFile("HOLLOWMERE_2_Data\\StreamingAssets\\a035", 5_649_832, 2_321_823),
    GameFile("HOLLOWMERE_2_Data\\StreamingAssets\\a038", 14_793_737, 6_119_496),
    GameFile("HOLLOWMERE_2_Data\\sharedassets0.assets", 189_932_000, 781_624),
    GameFile("HOLLOWMERE_2_Data\\StreamingAssets\\a024", 1_572_248, 744_423),
]

# The installer finds its payloads by these names alone.
PAYLOAD_NAMES = [f.payload_name for f in GAME_FILES]


def values_attached(argv: list[str], options: set[str]) -> list[str]:
    """`argv` with each of `options` joined to the value after it ("--out",
    "-x" become "--out=-x"): argparse takes a separate value that starts
    with "-" for an option of its own, and a folder's name may start so."""
    out, i = [], 0
    while i < len(argv):
        if argv[i] == "--":
            return out + argv[i:]
        if argv[i] in options and i + 1 < len(argv):
            out.append(f"{argv[i]}={argv[i + 1]}")
            i += 2
        else:
            out.append(argv[i])
            i += 1
    return out

if __name__ == "__main__":
    if sys.argv[1:] != ["payload-names"]:
        sys.exit("usage: hm2release.py payload-names")
    print("\n".join(PAYLOAD_NAMES))
