// The library list and the game-folder test on real files. The Steam root is
// given directly here; finding it is the platform's part (steam_root_test).
#include "location/detect.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/files.h"
#include "support/test_support.h"

namespace location {
namespace {

using testing_support::TempDir;

using testing_support::game_under;

// A folder as the library list writes it: each backslash twice.
std::string escaped(const std::string& folder) {
    std::string out;
    for (const char c : folder) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

// A library list in the form Steam writes today naming `folders`, with a
// stray byte that is not UTF-8 in a label when `utf8` is false.
std::string library_list(const std::vector<std::string>& folders, bool utf8 = true) {
    std::string text = "\"libraryfolders\"\r\n{\r\n";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        text += "\t\"" + std::to_string(i) + "\"\r\n\t{\r\n";
        text += "\t\t\"path\"\t\t\"" + escaped(folders[i]) + "\"\r\n";
        text += std::string("\t\t\"label\"\t\t\"") + (utf8 ? "" : "juegos \xFF") + "\"\r\n";
        text += "\t\t\"apps\"\r\n\t\t{\r\n\t\t}\r\n\t}\r\n";
    }
    return text + "}\r\n";
}

std::string list_path(const std::string& root) {
    return platform::join_path(platform::join_path(root, "steamapps"), "libraryfolders.vdf");
}

void make_game_folder(const std::string& folder) {
    ASSERT_TRUE(platform::create_directories(game_under(folder)));
}

// The folders of a test, named relative to its temporary folder; "root" is
// the Steam root.
struct Layout {
    const char* name;
    std::vector<std::string> listed;  // in the root's library list
    std::vector<std::string> games;   // hold the game folder
    std::vector<std::string> files;   // hold a file named HOLLOWMERE_2 instead
    std::string winner;               // empty: not found
    bool utf8 = true;
};

TEST(FindGame, FirstCandidateHoldingTheGameFolderWins) {
    const std::vector<Layout> cases = {
        {"game under the root", {}, {"root"}, {}, "root"},
        {"game in a library", {"libA"}, {"libA"}, {}, "libA"},
        {"two libraries: first listed wins", {"libA", "libB"}, {"libA", "libB"}, {}, "libA"},
        {"two libraries: file order, not name", {"libB", "libA"}, {"libA", "libB"}, {}, "libB"},
        {"root before every library", {"libA"}, {"libA", "root"}, {}, "root"},
        {"root listed again", {"root", "libA"}, {"libA"}, {}, "libA"},
        {"root listed again, game there", {"root", "libA"}, {"libA", "root"}, {}, "root"},
        {"a file is no game folder", {"libA", "libB"}, {"libB"}, {"libA"}, "libB"},
        {"only a file", {"libA"}, {}, {"root", "libA"}, ""},
        {"listed library without the game", {"libA"}, {}, {}, ""},
        {"unlisted library not searched", {"libA"}, {"libB"}, {}, ""},
        {"list not UTF-8: root alone", {"libA"}, {"libA"}, {}, "", false},
        {"list not UTF-8, game under root", {"libA"}, {"libA", "root"}, {}, "root", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string root = tmp / "root";
        ASSERT_TRUE(platform::create_directories(root));
        std::vector<std::string> listed;
        for (const auto& name : c.listed) listed.push_back(tmp / name);
        testing_support::write_bytes(list_path(root), library_list(listed, c.utf8));
        for (const auto& name : c.games) make_game_folder(tmp / name);
        for (const auto& name : c.files) testing_support::write_bytes(game_under(tmp / name), "x");

        const auto result = find_game(candidate_folders(root));
        EXPECT_EQ(result.found, !c.winner.empty());
        EXPECT_EQ(result.gamePath, c.winner.empty() ? "" : game_under(tmp / c.winner));
    }
}

TEST(FindGame, LibrariesOfLibrariesAreNotRead) {
    TempDir tmp;
    const std::string root = tmp / "root", lib_a = tmp / "libA", lib_b = tmp / "libB";
    testing_support::write_bytes(list_path(root), library_list({lib_a}));
    testing_support::write_bytes(list_path(lib_a), library_list({lib_b}));
    make_game_folder(lib_b);
    EXPECT_EQ(candidate_folders(root), (std::vector<std::string>{root, lib_a}));
    EXPECT_FALSE(find_game(candidate_folders(root)).found);
}

TEST(FindGame, KeepsTheRootAsWrittenAndAddsSeparatorsOnlyAtJoins) {
    TempDir tmp;
    make_game_folder(tmp / "Steam");
    // Steam records its root with forward slashes on Windows; on POSIX this
    // is the root as it stands.
    std::string root = tmp / "Steam";
    for (char& c : root)
        if (c == '\\') c = '/';
    const std::string s(1, platform::path_separator());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {root, root + s + "steamapps" + s + "common" + s + "HOLLOWMERE_2"},
        {root + "/", root + "/steamapps" + s + "common" + s + "HOLLOWMERE_2"},
    };
    for (const auto& [candidate, game_path] : cases) {
        const auto result = find_game({candidate});
        EXPECT_TRUE(result.found) << candidate;
        EXPECT_EQ(result.gamePath, game_path);
    }
}

TEST(CandidateFolders, RootFirstThenTheListInFileOrder) {
    TempDir tmp;
    const std::string root = tmp / "root";
    struct Case {
        const char* name;
        std::string list;  // written as the library list unless empty
        std::vector<std::string> candidates;
    };
    const std::vector<Case> cases = {
        {"no list", "", {root}},
        {"libraries in file order", library_list({"Z:\\b", "C:\\a"}), {root, "Z:\\b", "C:\\a"}},
        {"root listed again kept", library_list({root, "D:\\L"}), {root, root, "D:\\L"}},
        {"empty and repeated folders kept",
         library_list({"", "D:\\L", "D:\\L"}),
         {root, "", "D:\\L", "D:\\L"}},
        {"old form adds nothing", "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"D:\\\\L\"\n}\n", {root}},
        {"not UTF-8", library_list({"D:\\L"}, false), {root}},
    };
    for (const auto& c : cases) {
        static_cast<void>(platform::remove_file(list_path(root)));
        if (!c.list.empty()) testing_support::write_bytes(list_path(root), c.list);
        EXPECT_EQ(candidate_folders(root), c.candidates) << c.name;
    }

    // A list that cannot be read (here a folder of that name) counts as none.
    ASSERT_TRUE(platform::remove_file(list_path(root)));
    ASSERT_TRUE(platform::create_directories(list_path(root)));
    EXPECT_EQ(candidate_folders(root), std::vector<std::string>{root});
}

// What stands at the library list's name is read only when it is a regular
// file no larger than any list Steam writes (4 MiB): a FIFO would never end
// the read, a link to /dev/zero would fill the memory. Anything else counts
// as an unreadable list, at once, and the root alone is searched.
TEST(CandidateFolders, ReadsTheListOnlyWhenItIsARegularFileOfBoundedSize) {
    TempDir tmp;
    const std::string root = tmp / "root";
    const std::string list = library_list({"D:\\L"});
    // Blank lines after the list fill it up to a given size.
    const auto padded = [&](std::size_t size) {
        return list + std::string(size - list.size(), '\n');
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> plant;
        std::vector<std::string> candidates;
    };
    const std::vector<std::string> with_list = {root, "D:\\L"}, root_alone = {root};
    const std::vector<Case> cases = {
        {"a list of exactly 4 MiB",
         [&](const std::string& path) { testing_support::write_bytes(path, padded(4u << 20)); },
         with_list},
        {"a list one byte over 4 MiB",
         [&](const std::string& path) {
             testing_support::write_bytes(path, padded((4u << 20) + 1));
         },
         root_alone},
#ifdef HM2_TEST_POSIX
        {"a FIFO", [](const std::string& path) { testing_support::make_fifo(path); }, root_alone},
        {"a link to /dev/zero",
         [](const std::string& path) { testing_support::symbolic_link("/dev/zero", path); },
         root_alone},
        {"a link to a list",
         [&](const std::string& path) {
             testing_support::write_bytes(tmp / "elsewhere.vdf", list);
             testing_support::symbolic_link(tmp / "elsewhere.vdf", path);
         },
         with_list},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        static_cast<void>(platform::remove_file(list_path(root)));
        ASSERT_TRUE(platform::create_directories(platform::join_path(root, "steamapps")));
        c.plant(list_path(root));
        EXPECT_EQ(candidate_folders(root), c.candidates);
    }
}

}  // namespace
}  // namespace location
