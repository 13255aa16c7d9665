// What a file or folder dropped on the window stands for, on real folders
// whose names hold spaces, accents, other scripts and percent signs.
#include "location/dropped.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "support/test_support.h"

namespace location {
namespace {

using testing_support::TempDir;

TEST(DroppedGameFolder, GivesTheGameFolderForAnythingInsideIt) {
    const TempDir root;
    for (const char* name : {"HOLLOWMERE 2", "Juegos ñandú/HOLLOWMERE_2", "ゲーム 100%/HM2",
                             "%20 kein Leerzeichen/Игра"}) {
        SCOPED_TRACE(name);
        const std::string game = root / name;
        const std::string data = platform::join_path(game, "HOLLOWMERE_2_Data");
        const std::string assets = platform::join_path(data, "StreamingAssets");
        testing_support::write_bytes(platform::join_path(assets, "a036"), "x");
        testing_support::write_bytes(platform::join_path(data, "globalgamemanagers"), "x");
        testing_support::write_bytes(platform::join_path(game, "HOLLOWMERE 2.exe"), "x");
        const std::string sep(1, platform::path_separator());
        struct Case {
            const char* what;
            std::string dropped;
            std::string expected;
        };
        const Case cases[] = {
            {"the game folder", game, game},
            {"the game folder with a separator at its end", game + sep, game},
            {"a file in it", platform::join_path(game, "HOLLOWMERE 2.exe"), game},
            {"its data folder", data, game},
            {"a file in the data folder", platform::join_path(data, "globalgamemanagers"), game},
            {"StreamingAssets", assets, game},
            {"StreamingAssets with a separator at its end", assets + sep + sep, game},
            {"a game file", platform::join_path(assets, "a036"), game},
            {"a file that is gone", platform::join_path(assets, "a099"), game},
            {"the folder above the game", root / name + sep + "..", root / name + sep + ".."},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(dropped_game_folder(c.dropped), c.expected);
        }
    }
}

// Only the game's own two folder names lead upwards, in either case, and a
// folder of another name that holds them is taken as it is.
TEST(DroppedGameFolder, GoesUpOnlyFromTheGamesOwnFolders) {
    const TempDir root;
    const std::string lower = root / "game/hollowmere_2_data/streamingassets";
    const std::string other = root / "game/HOLLOWMERE_2_Data/Plugins";
    ASSERT_TRUE(platform::create_directories(lower));
    ASSERT_TRUE(platform::create_directories(other));
    EXPECT_EQ(dropped_game_folder(lower), root / "game");
    EXPECT_EQ(dropped_game_folder(other), other);
    EXPECT_EQ(dropped_game_folder(""), "");
}

#ifdef _WIN32
// Windows paths: a drive's root stays a root, a UNC share keeps its share
// and both separators count. (The files need not exist: a missing one is
// taken as a file.)
TEST(DroppedGameFolder, KeepsWindowsRootsAndShares) {
    EXPECT_EQ(dropped_game_folder("C:\\"), "C:\\");
    EXPECT_EQ(dropped_game_folder("Z:\\no such\\HOLLOWMERE_2_Data\\StreamingAssets\\a036"),
              "Z:\\no such");
    EXPECT_EQ(dropped_game_folder("Z:/no such/HOLLOWMERE_2_Data/a"), "Z:/no such");
    EXPECT_EQ(dropped_game_folder(
                  "\\\\servidor\\juegos\\HOLLOWMERE 2\\HOLLOWMERE_2_Data\\StreamingAssets"),
              "\\\\servidor\\juegos\\HOLLOWMERE 2");
    EXPECT_EQ(dropped_game_folder("\\\\servidor\\juegos\\archivo.txt"), "\\\\servidor\\juegos");
}
#endif

}  // namespace
}  // namespace location
