// The Steam root from the home folders, and the whole search through it, on
// a fake home: HOME is pointed at a temporary folder for each case.
#include "platform/steam_root.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "location/detect.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// HOME as given (unset for nothing) for the life of the object, then as it
// was. Children started meanwhile inherit it.
class ScopedHome {
public:
    explicit ScopedHome(const std::optional<std::string>& home) {
        // The value is copied into a string before set() runs, because setenv and unsetenv may
        // invalidate the pointer getenv returned. With HOME unset, old_ stays empty and the
        // destructor unsets it again.
        if (const char* old = std::getenv("HOME")) old_ = old;
        set(home);
    }
    ~ScopedHome() { set(old_); }
    // A copy would put HOME back a second time, perhaps in the middle of another object's life.
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    // An empty string is not the same as nothing: it leaves HOME set to an empty value, a case
    // that NothingWithoutAUsableHome tries separately from an unset one.
    static void set(const std::optional<std::string>& home) {
        if (home)
            ::setenv("HOME", home->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    std::optional<std::string> old_;
};

// The path with every link resolved. It must exist already, since canonical throws otherwise.
// Expected paths go through it because the temporary folder may itself lie behind a link.
std::string real(const std::string& path) {
    return fs::canonical(path).string();
}

using testing_support::game_under;

// The six folders stand here in the order the tests expect them to be tried. The "all of them"
// case puts kRoot first, and the "before" cases fix each later neighbour.
const char* const kRoot = ".steam/root";
const char* const kSteam = ".steam/steam";
const char* const kShare = ".local/share/Steam";
const char* const kDebian = ".steam/debian-installation";
const char* const kFlatpak = ".var/app/com.valvesoftware.Steam/.local/share/Steam";
const char* const kSnap = "snap/steam/common/.local/share/Steam";

struct Link {
    std::string at;
    // A relative target counts from the folder holding the link: "../real/Steam" at .steam/root
    // leads to real/Steam in the home.
    std::string to;  // as written into the link
};

struct HomeCase {
    const char* name;
    std::vector<std::string> folders;  // relative to the fake home
    std::vector<Link> links;
    std::vector<std::string> files;
    std::string root;  // relative to the real fake home; empty: none
};

// Folders come first, then links, then files. A link may be made before its target or without one,
// which is how the cases get a dangling link and a link to a file that is written afterwards.
void lay_home(const std::string& home, const HomeCase& c) {
    for (const auto& f : c.folders) fs::create_directories(home + "/" + f);
    for (const auto& l : c.links) {
        // create_symlink does not make the folder the link goes in.
        fs::create_directories(fs::path(home + "/" + l.at).parent_path());
        fs::create_symlink(l.to, home + "/" + l.at);
    }
    for (const auto& f : c.files) testing_support::write_bytes(home + "/" + f, "x");
}

TEST(SteamRoot, FirstExistingHomeFolderWithLinksResolved) {
    // Where several folders exist, the one expected to win is listed, and so created, after those
    // it beats: neither creation order nor age can give the right answer by accident.
    const std::vector<HomeCase> cases = {
        {"~/.steam/root", {kRoot}, {}, {}, kRoot},
        {"~/.steam/steam", {kSteam}, {}, {}, kSteam},
        {"~/.local/share/Steam", {kShare}, {}, {}, kShare},
        {"~/.steam/debian-installation", {kDebian}, {}, {}, kDebian},
        {"Flatpak", {kFlatpak}, {}, {}, kFlatpak},
        {"Snap", {kSnap}, {}, {}, kSnap},
        {"all of them", {kSnap, kFlatpak, kDebian, kShare, kSteam, kRoot}, {}, {}, kRoot},
        {"steam before share", {kShare, kSteam}, {}, {}, kSteam},
        {"share before debian", {kDebian, kShare}, {}, {}, kShare},
        {"debian before Flatpak", {kFlatpak, kDebian}, {}, {}, kDebian},
        {"Flatpak before Snap", {kSnap, kFlatpak}, {}, {}, kFlatpak},
        {"root a link", {"real/Steam", kShare}, {{kRoot, "../real/Steam"}}, {}, "real/Steam"},
        {"links to links",
         {kShare},
         {{kSteam, "../.local/share/Steam"}, {kRoot, "steam"}},
         {},
         kShare},
        {"dangling link passed over", {kSteam}, {{kRoot, "../nowhere"}}, {}, kSteam},
        {"link to a file passed over", {kShare}, {{kRoot, "../file"}}, {"file"}, kShare},
        {"file passed over", {kShare}, {}, {kRoot, kSteam}, kShare},
        {"none at all", {".steam", ".local/share", "snap/steam"}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const std::string home = tmp / "home";
        fs::create_directories(home);
        lay_home(home, c);
        // Declared after tmp, so it is destroyed first: HOME stops pointing into the temporary
        // folder before tmp goes.
        ScopedHome scoped(home);
        const auto root = steam_root();
        if (c.root.empty()) {
            EXPECT_EQ(root, std::nullopt);
        } else {
            // Only the home is resolved here, and c.root is added as text. Resolving the whole
            // path would hide which folder a link is expected to end at.
            EXPECT_EQ(root, real(home) + "/" + c.root);
        }
    }
}

// For the player's report: the home folder that gave the root, as the
// player would find it, with the packaging of Steam it belongs to.
TEST(SteamRoot, SaysWhichHomeFolderFoundIt) {
    struct Case {
        HomeCase home;
        std::string found_by;
    };
    // In "root a link" the two results differ: the path is the link's target, real/Steam, while
    // found_by still names ~/.steam/root.
    const std::vector<Case> cases = {
        {{"share", {kShare}, {}, {}, kShare}, "~/.local/share/Steam (nativo)"},
        {{"root a link", {"real/Steam"}, {{kRoot, "../real/Steam"}}, {}, "real/Steam"},
         "~/.steam/root (nativo)"},
        {{"Flatpak", {kFlatpak}, {}, {}, kFlatpak},
         "~/.var/app/com.valvesoftware.Steam/.local/share/Steam (Flatpak)"},
        {{"Snap", {kSnap}, {}, {}, kSnap}, "~/snap/steam/common/.local/share/Steam (Snap)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.home.name);
        TempDir tmp;
        const std::string home = tmp / "home";
        fs::create_directories(home);
        lay_home(home, c.home);
        ScopedHome scoped(home);
        const auto root = find_steam_root();
        // Stops the test before an empty result is dereferenced below.
        ASSERT_TRUE(root);
        EXPECT_EQ(root->path, real(home) + "/" + c.home.root);
        EXPECT_EQ(root->found_by, c.found_by);
    }
}

TEST(SteamRoot, NothingWithoutAUsableHome) {
    TempDir tmp;
    fs::create_directories(tmp / "steam/.steam/root");
    // An empty HOME must not turn the home folders into folders relative to
    // the working folder, which here holds one.
    const std::vector<std::optional<std::string>> homes = {std::nullopt, "", tmp / "missing"};
    // The working folder belongs to the whole process, so it is kept here and put back before tmp
    // is destroyed.
    const fs::path was = fs::current_path();
    fs::current_path(tmp / "steam");
    for (const auto& home : homes) {
        ScopedHome scoped(home);
        // EXPECT lets the loop go on after a failure; an ASSERT would leave the test with the
        // working folder still changed.
        EXPECT_EQ(steam_root(), std::nullopt) << home.value_or("(unset)");
    }
    fs::current_path(was);
}

// Three stages on one home: a root without a game, a game in a listed library, then a second game
// in the root itself.
TEST(DetectGame, SearchesFromTheHomeRoot) {
    TempDir tmp;
    const std::string home = tmp / "home";
    fs::create_directories(home + "/real/Steam");
    fs::create_directories(home + "/.steam");
    fs::create_symlink("../real/Steam", home + "/.steam/root");
    ScopedHome scoped(home);

    EXPECT_FALSE(location::detect_game().found);

    // A library named in the list of the resolved root, written through the
    // link: library folders are used as written, only the root is resolved.
    const std::string library = home + "/.steam/root/../../games";
    fs::create_directories(game_under(home + "/games"));
    testing_support::write_bytes(home + "/real/Steam/steamapps/libraryfolders.vdf",
                                 "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" +
                                     real(home) +
                                     "/real/Steam\"\n\t}\n\t\"1\"\n\t{\n"
                                     "\t\t\"path\"\t\t\"" +
                                     library + "\"\n\t}\n}\n");
    auto result = location::detect_game();
    EXPECT_TRUE(result.found);
    // Compared with the unresolved spelling, so a search that tidied or resolved the library path
    // would fail here.
    EXPECT_EQ(result.gamePath, game_under(library));

    // The game now lies in both places, and the one in the root must win over the library.
    fs::create_directories(game_under(home + "/real/Steam"));
    result = location::detect_game();
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.gamePath, game_under(real(home) + "/real/Steam"));
}

TEST(DetectGame, OnlyTheFirstExistingHomeFolderIsSearched) {
    TempDir tmp;
    const std::string home = tmp / "home";
    fs::create_directories(home + "/" + kSteam);
    // The game sits in kShare, but the empty kSteam comes earlier and ends the choice of root, so
    // nothing is found.
    fs::create_directories(game_under(home + "/" + kShare));
    ScopedHome scoped(home);
    const auto result = location::detect_game();
    EXPECT_FALSE(result.found);
    EXPECT_EQ(result.gamePath, "");
}

// Runs the installer as a child process, which takes the fake HOME from this one, and compares its
// whole output, final newline included.
TEST(SelftestDetect, PrintsTheGameFolderFoundFromHome) {
    TempDir tmp;
    const std::string home = tmp / "home";
    fs::create_directories(home);
    const std::string not_found = "{\"found\":false,\"gamePath\":\"\"}\n";
    const std::string found =
        "{\"found\":true,\"gamePath\":\"" + game_under(real(home) + "/" + kShare) + "\"}\n";
    ASSERT_EQ(found.find('\\'), std::string::npos) << "the expected text has no escapes";

    // The run without a game has to come first, as the game folder stays once it is made.
    for (const bool with_game : {false, true}) {
        if (with_game) fs::create_directories(game_under(home + "/" + kShare));
        ScopedHome scoped(home);
        // The extra path in the second list must change nothing: both forms are held to the same
        // output.
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"--selftest", "detect"}, {"--selftest", "detect", tmp / "ignored"}}) {
            const auto run = testing_support::run_installer(arguments);
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.standard_output, with_game ? found : not_found);
            EXPECT_EQ(run.standard_error, "");
        }
    }
}

}  // namespace
}  // namespace platform
