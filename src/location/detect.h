#pragma once
// Finding the game's folder through Steam's own records.

#include <string>
#include <vector>

namespace location {

// Where the game was found: `found` and its folder, or neither.
struct DetectResult {
    bool found = false;
    std::string gamePath;
};

// Finds the game's folder without asking the user: the Steam root that the
// platform's records name (platform/steam_root.h: the registry on Windows,
// the home folders on Linux), then the folders of the library list under it,
// then the first of these that holds the game. Changes nothing, keeps
// nothing, reports no message and never fails: every fault on the way only
// means fewer folders to try. Without a Steam root the answer is "not found";
// no default location is tried.
DetectResult detect_game();

// The folders to search, in order: `steam_root` first, then every folder that
// the library list "steamapps/libraryfolders.vdf" under it names, in file
// order (location/library_list.h). Nothing is removed, not even a repeat or
// an empty text. A list that is missing, unreadable, not UTF-8, not a
// regular file (a FIFO, a link to a device) or larger than 4 MiB leaves the
// root alone, at once. The folders named are never asked for lists of their
// own.
std::vector<std::string> candidate_folders(const std::string& steam_root);

// The first candidate whose "steamapps/common/HOLLOWMERE_2" is a directory
// (links followed; a file of that name does not count), with `gamePath` the
// path exactly as joined (platform::join_path: separators added only at the
// joins, the candidate's own text kept). `found` false and an empty
// `gamePath` when none has it.
DetectResult find_game(const std::vector<std::string>& candidates);

}  // namespace location
