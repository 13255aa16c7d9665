#pragma once
// The game folder that a file or folder dropped on the window stands for.

#include <string>
#include <string_view>

namespace location {

// The folder the player meant by dropping `path` on the window: a folder
// stands for itself, a file (or anything that is not a folder, or no longer
// exists) for the folder that holds it; a "StreamingAssets" folder, then a
// "HOLLOWMERE_2_Data" folder, for the folder above it, where the game's
// executable is (names compared without regard to ASCII case, as Windows
// does). So the game folder, its data folder, its StreamingAssets folder or
// any file in them all give the game folder. The path's own text is kept
// (no link resolved, no case changed); separators at its end are dropped
// unless it is a root. Both '/' and '\\' separate on Windows, '/' alone on
// POSIX. Reads one file attribute; changes nothing and never fails.
std::string dropped_game_folder(std::string_view path);

}  // namespace location
