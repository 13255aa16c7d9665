/*
 * Checks how Steam's record of one installed game is read, found from a game folder, and turned
 * into an update state and into Spanish text. Sample manifests held as strings go straight to the
 * parser, or are written into a temporary library tree that the search then walks from the game
 * path back to its steamapps folder. The search accepts a manifest when its file name, its appid
 * and its installdir agree with each other and with the game folder, and gives nothing when two
 * manifests claim that folder. The later tests need no files: they feed plain numbers to the
 * functions that interpret flags, byte counts and times.
 */
#include "location/app_manifest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/test_support.h"

namespace location {
namespace {

using testing_support::TempDir;

// A manifest as Steam for Windows writes it: LF line ends, tabs, every
// member, the blocks of depots and configuration.
const std::string kWindowsManifest =
    "\"AppState\"\n"
    "{\n"
    "\t\"appid\"\t\t\"1234560\"\n"
    "\t\"Universe\"\t\t\"1\"\n"
    "\t\"LauncherPath\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\\\\steam.exe\"\n"
    "\t\"name\"\t\t\"HOLLOWMERE 2\"\n"
    "\t\"StateFlags\"\t\t\"4\"\n"
    "\t\"installdir\"\t\t\"HOLLOWMERE_2\"\n"
    "\t\"LastUpdated\"\t\t\"1797595200\"\n"
    "\t\"LastPlayed\"\t\t\"1797600000\"\n"
    "\t\"SizeOnDisk\"\t\t\"4294967296\"\n"
    "\t\"StagingSize\"\t\t\"0\"\n"
    "\t\"buildid\"\t\t\"15263748\"\n"
    "\t\"LastOwner\"\t\t\"76561198000000000\"\n"
    "\t\"UpdateResult\"\t\t\"0\"\n"
    "\t\"BytesToDownload\"\t\t\"0\"\n"
    "\t\"BytesDownloaded\"\t\t\"0\"\n"
    "\t\"BytesToStage\"\t\t\"0\"\n"
    "\t\"BytesStaged\"\t\t\"0\"\n"
    "\t\"TargetBuildID\"\t\t\"0\"\n"
    "\t\"AutoUpdateBehavior\"\t\t\"0\"\n"
    "\t\"AllowOtherDownloadsWhileRunning\"\t\t\"0\"\n"
    "\t\"ScheduledAutoUpdate\"\t\t\"0\"\n"
    "\t\"InstalledDepots\"\n"
    "\t{\n"
    "\t\t\"1234561\"\n"
    "\t\t{\n"
    "\t\t\t\"manifest\"\t\t\"5094387912476372841\"\n"
    "\t\t\t\"size\"\t\t\"4294967296\"\n"
    "\t\t}\n"
    "\t\t\"1234562\"\n"
    "\t\t{\n"
    "\t\t\t\"manifest\"\t\t\"1187226339214418090\"\n"
    "\t\t\t\"size\"\t\t\"1048576\"\n"
    "\t\t\t\"dlcappid\"\t\t\"1234570\"\n"
    "\t\t}\n"
    "\t}\n"
    "\t\"SharedDepots\"\n"
    "\t{\n"
    "\t\t\"228988\"\t\t\"228980\"\n"
    "\t\t\"228990\"\t\t\"228980\"\n"
    "\t}\n"
    "\t\"UserConfig\"\n"
    "\t{\n"
    "\t\t\"language\"\t\t\"english\"\n"
    "\t}\n"
    "\t\"MountedConfig\"\n"
    "\t{\n"
    "\t\t\"language\"\t\t\"english\"\n"
    "\t}\n"
    "}\n";

// The same game as Steam for Linux records it while an update is staged:
// fewer members, a target build, bytes still to stage.
const std::string kLinuxManifest =
    "\"AppState\"\n"
    "{\n"
    "\t\"appid\"\t\t\"1234560\"\n"
    "\t\"Universe\"\t\t\"1\"\n"
    "\t\"name\"\t\t\"HOLLOWMERE 2\"\n"
    "\t\"StateFlags\"\t\t\"2097158\"\n"
    "\t\"installdir\"\t\t\"HOLLOWMERE_2\"\n"
    "\t\"LastUpdated\"\t\t\"1709251200\"\n"
    "\t\"SizeOnDisk\"\t\t\"4294967296\"\n"
    "\t\"buildid\"\t\t\"15263748\"\n"
    "\t\"LastOwner\"\t\t\"76561198000000000\"\n"
    "\t\"BytesToDownload\"\t\t\"52428800\"\n"
    "\t\"BytesDownloaded\"\t\t\"52428800\"\n"
    "\t\"BytesToStage\"\t\t\"104857600\"\n"
    "\t\"BytesStaged\"\t\t\"31457280\"\n"
    "\t\"TargetBuildID\"\t\t\"15300001\"\n"
    "\t\"InstalledDepots\"\n"
    "\t{\n"
    "\t\t\"1234563\"\n"
    "\t\t{\n"
    "\t\t\t\"manifest\"\t\t\"3352199120788822231\"\n"
    "\t\t\t\"size\"\t\t\"4294967296\"\n"
    "\t\t}\n"
    "\t}\n"
    "\t\"UserConfig\"\n"
    "\t{\n"
    "\t}\n"
    "\t\"MountedConfig\"\n"
    "\t{\n"
    "\t}\n"
    "}\n";

// Puts a carriage return before each line feed without looking at what precedes it, so the input
// must have plain LF line ends; text already in CRLF form would come out with two carriage
// returns.
std::string with_crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A small manifest of one game.
std::string manifest(const std::string& appid, const std::string& installdir,
                     const std::string& more = "") {
    // The arguments go in as they are, with no escaping: a quote or backslash inside a value must
    // already be written as the file would hold it. The extra text lands inside the AppState block
    // after installdir and must bring its own line end.
    return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + appid + "\"\n\t\"installdir\"\t\t\"" +
           installdir + "\"\n" + more + "}\n";
}

TEST(ParseAppManifest, ReadsTheMembersSteamWrites) {
    const auto windows = parse_app_manifest(kWindowsManifest);
    ASSERT_TRUE(windows) << windows.error();
    // The parser sees text and no file, so the path stays empty here; the search tests below
    // expect it filled in.
    EXPECT_EQ(windows->path, "");
    EXPECT_EQ(windows->appid, "1234560");
    EXPECT_EQ(windows->installdir, "HOLLOWMERE_2");
    EXPECT_EQ(windows->buildid, "15263748");
    EXPECT_EQ(windows->last_updated, 1797595200);
    EXPECT_EQ(windows->state_flags, 4u);
    EXPECT_EQ(windows->target_build_id, "0");
    EXPECT_EQ(windows->bytes_to_download, 0u);
    EXPECT_EQ(windows->bytes_staged, 0u);

    // The second sample goes through the CRLF conversion, so one call covers both the shorter set
    // of members and the other line ends. A carriage return left on a value would break the number
    // checks below.
    const auto linux_form = parse_app_manifest(with_crlf(kLinuxManifest));
    ASSERT_TRUE(linux_form) << linux_form.error();
    // 2097158 is 2097152 + 4 + 2, three flags at once, which shows that the number is kept whole
    // and not reduced to one state.
    EXPECT_EQ(linux_form->state_flags, 2097158u);
    EXPECT_EQ(linux_form->last_updated, 1709251200);
    EXPECT_EQ(linux_form->target_build_id, "15300001");
    EXPECT_EQ(linux_form->bytes_to_download, 52428800u);
    EXPECT_EQ(linux_form->bytes_downloaded, 52428800u);
    EXPECT_EQ(linux_form->bytes_to_stage, 104857600u);
    EXPECT_EQ(linux_form->bytes_staged, 31457280u);

    // Only what is required: every other member takes its empty value.
    const auto bare = parse_app_manifest(manifest("7", "Juego Ñandú \\\"x\\\""));
    ASSERT_TRUE(bare) << bare.error();
    // The text holds a backslash before each inner quote; the value comes back with the
    // backslashes gone and the accented letters untouched.
    EXPECT_EQ(bare->installdir, "Juego Ñandú \"x\"");
    EXPECT_EQ(bare->buildid, "");
    // A missing time has to differ from zero, because zero is a real moment, 1 January 1970. The
    // counts and flags have no such need and fall back to 0.
    EXPECT_EQ(bare->last_updated, std::nullopt);
    EXPECT_EQ(bare->state_flags, 0u);
    EXPECT_EQ(bare->target_build_id, "");
    EXPECT_EQ(bare->bytes_to_stage, 0u);
}

// Each row is a whole document and whether it must be accepted. One bad value in a member that is
// read rejects the whole manifest, while a member that is not read may hold nonsense.
TEST(ParseAppManifest, ChecksTheMembersItReads) {
    struct Case {
        const char* name;
        std::string text;
        bool good;
    };
    // Adds a single member to an otherwise good manifest, so a refusal can come from that member
    // alone.
    const auto with = [](const std::string& member) {
        return manifest("1234560", "HOLLOWMERE_2", "\t" + member + "\n");
    };
    // The limits sit one step apart: flags may reach 18446744073709551615, which is 2^64 - 1, and
    // the time 9223372036854775807, which is 2^63 - 1, because the time is signed. Numbers are
    // bare decimal digits, so a sign, a 0x prefix or a trailing space is refused. An empty buildid
    // is an error although a missing one is not.
    const std::vector<Case> cases = {
        {"keys in other letter case",
         "\"appstate\" { \"APPID\" \"5\" \"InstallDir\" \"G\" \"STATEFLAGS\" \"6\" }", true},
        {"largest 64-bit flags", with("\"StateFlags\" \"18446744073709551615\""), true},
        {"flags past 64 bits", with("\"StateFlags\" \"18446744073709551616\""), false},
        {"largest time", with("\"LastUpdated\" \"9223372036854775807\""), true},
        {"time past 63 bits", with("\"LastUpdated\" \"9223372036854775808\""), false},
        {"negative time", with("\"LastUpdated\" \"-1\""), false},
        {"signed count", with("\"BytesToStage\" \"+5\""), false},
        {"hexadecimal flags", with("\"StateFlags\" \"0x4\""), false},
        {"space after a number", with("\"BytesStaged\" \"4 \""), false},
        {"empty build id", with("\"buildid\" \"\""), false},
        {"build id not digits", with("\"buildid\" \"15263748b\""), false},
        {"target build id as a block", with("\"TargetBuildID\" { }"), false},
        {"a member not read may be anything", with("\"SizeOnDisk\" \"-1\""), true},
        {"appid of 10 digits", manifest("4294967295", "G"), true},
        {"appid of 11 digits", manifest("12345678901", "G"), false},
        {"appid not digits", manifest("12a", "G"), false},
        {"appid empty", manifest("", "G"), false},
        {"no appid", "\"AppState\" { \"installdir\" \"G\" }", false},
        {"appid as a block", "\"AppState\" { \"appid\" { } \"installdir\" \"G\" }", false},
        {"installdir empty", manifest("5", ""), false},
        {"no installdir", "\"AppState\" { \"appid\" \"5\" }", false},
        {"another root", "\"AppStatus\" { \"appid\" \"5\" \"installdir\" \"G\" }", false},
        {"AppState as a text", "\"AppState\" \"5\"", false},
        {"empty file", "", false},
        {"cut short", kWindowsManifest.substr(0, kWindowsManifest.size() / 2), false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_app_manifest(c.text);
        EXPECT_EQ(parsed.has_value(), c.good) << c.name;
        // The error is read only when there is one. If a bad document is wrongly accepted, the
        // check above reports it and the loop goes on to the next row.
        if (!c.good && !parsed) {
            EXPECT_FALSE(parsed.error().empty()) << c.name;
        }
    }
}

// A library folder whose path holds spaces, accents and, where the system
// allows one in a name, a double quote.
std::string library_name() {
#ifdef HM2_TEST_POSIX
    // The double quote and the spaces make sure that the path is handled as plain text from end to
    // end; Windows forbids that quote in names, hence the single quotes in the other branch.
    return "Biblioteca \"Ñandú\" de José";
#else
    return "Biblioteca 'Ñandú' de José";
#endif
}

struct LibraryFile {
    std::string name;  // in the library's steamapps folder
    std::string bytes;
};

// One library layout and the result wanted from it. An empty optional means that the search must
// find nothing, which is a normal outcome and not an error.
struct FindCase {
    const char* name;
    std::vector<LibraryFile> files;
    std::optional<std::string> found;  // the manifest's file name
};

// Builds a fresh library for the case, so no manifest from an earlier row can be found or counted
// as a second match.
void check_find(const FindCase& c) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const std::string library = tmp / library_name();
    const std::string game = testing_support::game_under(library);
    // The game folder lies below steamapps, so creating it also creates the folder that the
    // manifests are written into.
    ASSERT_TRUE(platform::create_directories(game));
    const std::string steamapps = library + platform::path_separator() + "steamapps";
    for (const auto& f : c.files) testing_support::write_bytes(steamapps + "/" + f.name, f.bytes);
    const auto found = find_app_manifest(game);
    if (!c.found) {
        EXPECT_EQ(found, std::nullopt);
        return;
    }
    ASSERT_TRUE(found);
    // The path must be spelled with the system's own separator, although the files above were
    // written with a forward slash.
    EXPECT_EQ(found->path, steamapps + platform::path_separator() + *c.found);
    EXPECT_EQ(found->installdir, "HOLLOWMERE_2");
}

TEST(FindAppManifest, KeepsTheOneManifestOfTheGameFolder) {
    const std::string ours = "appmanifest_1234560.acf";
    const std::string other = manifest("228980", "Steamworks Shared");
    // Pads a good manifest with a trailing line comment up to the size limit. The 3 taken off is
    // the length of the comment's opening, two slashes and a space, so the total is 1048576 bytes.
    const std::string oversized =
        kWindowsManifest + "// " + std::string((1u << 20) - kWindowsManifest.size() - 3, 'x');
    // Guards the sum above: the boundary rows mean something only if this text is exactly at the
    // limit, where one more byte makes the file too large.
    ASSERT_EQ(oversized.size(), 1u << 20);
    // The digits in the file name must equal the appid as text, so 01234560 does not stand for
    // 1234560. Two good manifests for the same folder give no result instead of a guess, but a
    // malformed neighbour does not spoil the good one, even when it names the same folder.
    const std::vector<FindCase> cases = {
        {"as Steam for Windows writes it", {{ours, kWindowsManifest}}, ours},
        {"with CRLF line ends", {{ours, with_crlf(kWindowsManifest)}}, ours},
        {"as Steam for Linux writes it", {{ours, kLinuxManifest}}, ours},
        {"another game's beside it",
         {{"appmanifest_228980.acf", other}, {ours, kWindowsManifest}},
         ours},
        {"only another game's", {{"appmanifest_228980.acf", other}}, std::nullopt},
        {"naming another folder", {{ours, manifest("1234560", "HOLLOWMERE")}}, std::nullopt},
        {"two naming the game folder",
         {{ours, kWindowsManifest},
          {"appmanifest_1234599.acf", manifest("1234599", "HOLLOWMERE_2")}},
         std::nullopt},
        {"appid other than the file name's",
         {{"appmanifest_1234561.acf", kWindowsManifest}},
         std::nullopt},
        {"file name's digits with a leading zero",
         {{"appmanifest_01234560.acf", kWindowsManifest}},
         std::nullopt},
        {"malformed", {{ours, "\"AppState\"\n{\n\t\"appid\"\t\t\"1234560\"\n"}}, std::nullopt},
        {"malformed beside the good one",
         {{"appmanifest_1234599.acf", "\"AppState\" { \"installdir\" \"HOLLOWMERE_2\""},
          {ours, kWindowsManifest}},
         ours},
        {"not UTF-8",
         {{ours, manifest("1234560", "HOLLOWMERE_2", "\"name\" \"\xFF\"\n")}},
         std::nullopt},
        {"exactly 1 MiB", {{ours, oversized}}, ours},
        {"over 1 MiB", {{ours, oversized + "x"}}, std::nullopt},
        {"none at all", {}, std::nullopt},
        {"names that are not a manifest's",
         {{"appmanifest_1234560.acf.bak", kWindowsManifest},
          {"appmanifest_.acf", kWindowsManifest},
          {"appmanifest_1234560.vdf", kWindowsManifest},
          {"appmanifest_12345x.acf", kWindowsManifest},
          {"xappmanifest_1234560.acf", kWindowsManifest},
          {"appmanifest_1234560", kWindowsManifest}},
         std::nullopt},
        {"a manifest elsewhere in the library",
         {{"common/" + ours, kWindowsManifest}, {"downloading/" + ours, kWindowsManifest}},
         std::nullopt},
    };
    for (const auto& c : cases) check_find(c);
}

TEST(FindAppManifest, FolderNamedLikeAManifestIsPassedOver) {
    TempDir tmp;
    const std::string library = tmp / library_name();
    const std::string game = testing_support::game_under(library);
    ASSERT_TRUE(platform::create_directories(game));
    // A directory carries the exact name of a manifest, so a search that goes by names alone would
    // try to read it.
    ASSERT_TRUE(platform::create_directories(library + "/steamapps/appmanifest_1234560.acf"));
    EXPECT_EQ(find_app_manifest(game), std::nullopt);
    // With the directory still in place, a real manifest beside it must be found: the odd entry is
    // skipped and does not end the search.
    testing_support::write_bytes(library + "/steamapps/appmanifest_1234561.acf",
                                 manifest("1234561", "HOLLOWMERE_2"));
    const auto found = find_app_manifest(game);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->appid, "1234561");
}

#ifdef HM2_TEST_POSIX
// A FIFO would block the first read for ever; a link is Steam's to make, not
// a manifest's form, and may lead anywhere.
TEST(FindAppManifest, SpecialFilesAndLinksAreNeverOpened) {
    TempDir tmp;
    const std::string library = tmp / library_name();
    const std::string game = testing_support::game_under(library);
    const std::string steamapps = library + "/steamapps/";
    ASSERT_TRUE(platform::create_directories(game));
    // Opening a FIFO for reading waits for a writer, and none comes here, so the type must be
    // known before the file is opened in the ordinary way.
    testing_support::make_fifo(steamapps + "appmanifest_1234560.acf");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(find_app_manifest(game), std::nullopt);

    // The link's target is a good manifest whose appid fits the link's name. Following the link
    // would therefore give a result, and the expected empty one proves that it was not followed.
    testing_support::write_bytes(tmp / "elsewhere.acf", manifest("1234561", "HOLLOWMERE_2"));
    testing_support::symbolic_link(tmp / "elsewhere.acf", steamapps + "appmanifest_1234561.acf");
    // This device delivers bytes without end, so reading it to the end of the file would not
    // finish.
    testing_support::symbolic_link("/dev/zero", steamapps + "appmanifest_1234562.acf");
    EXPECT_EQ(find_app_manifest(game), std::nullopt);

    // The regular file is the only one that may count. If the link to the good manifest were
    // followed as well, two manifests would name the game folder and the search would give
    // nothing.
    testing_support::write_bytes(steamapps + "appmanifest_1234563.acf",
                                 manifest("1234563", "HOLLOWMERE_2"));
    const auto found = find_app_manifest(game);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->appid, "1234563");
    // Covers the three searches together and catches a slow one; a search blocked for good would
    // hang before reaching this line.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}
#endif

// The game path in the forms a player or the detection gives it, and in
// forms that are no Steam library's game folder.
TEST(FindAppManifest, GamePathForms) {
    TempDir tmp;
    const std::string library = tmp / library_name();
    const std::string s(1, platform::path_separator());
    const std::string game = testing_support::game_under(library);
    ASSERT_TRUE(platform::create_directories(game));
    testing_support::write_bytes(library + s + "steamapps" + s + "appmanifest_1234560.acf",
                                 kWindowsManifest);
    // Folders beside it with the same manifest's name, that are not a
    // library's steamapps/common.
    for (const std::string& folder : std::vector<std::string>{
             "games" + s + "common", "steamapps" + s + "juegos", "common", "steamapps"}) {
        ASSERT_TRUE(platform::create_directories(library + s + folder + s + "HOLLOWMERE_2"));
        // On the last turn the folder is steamapps itself, so this rewrites the real manifest with
        // the same bytes and the good rows below still hold.
        testing_support::write_bytes(library + s + folder + s + "appmanifest_1234560.acf",
                                     kWindowsManifest);
    }
    // Differently spelled names of the same folders.
    const bool ignore_case =
#ifdef HM2_TEST_POSIX
        false;
#else
        // Decides the row that spells the folders as SteamApps, Common and hollowmere_2: it names
        // the same folder here and a different one on a system that minds letter case.
        true;
#endif
    struct Case {
        std::string path;
        bool found;
    };
    // Separators at the end or doubled in the middle do not matter, but the two parents must be
    // steamapps and common. The bare name, the empty path and the lone separator have too few
    // parts to hold those parents and must give nothing without failing.
    const std::vector<Case> cases = {
        {game, true},
        {game + s, true},
        {game + s + s, true},
        {library + s + "steamapps" + s + s + "common" + s + "HOLLOWMERE_2", true},
        {library + s + "games" + s + "common" + s + "HOLLOWMERE_2", false},
        {library + s + "steamapps" + s + "juegos" + s + "HOLLOWMERE_2", false},
        {library + s + "common" + s + "HOLLOWMERE_2", false},
        {library + s + "steamapps" + s + "HOLLOWMERE_2", false},
        {library + s + "steamapps" + s + "common" + s + "HOLLOWMERE", false},
        {library + s + "steamapps" + s + "common", false},
        {"HOLLOWMERE_2", false},
        {"", false},
        {s, false},
        {library + s + "SteamApps" + s + "Common" + s + "hollowmere_2", ignore_case},
#ifndef HM2_TEST_POSIX
        {testing_support::game_under(library) + "/", true},
        {[&] {
             // Turns every backslash of the game path into a forward slash, the other form of
             // separator that Windows accepts.
             std::string forward = game;
             for (char& c : forward)
                 if (c == '\\') c = '/';
             return forward;
         }(),
         true},
#endif
    };
    for (const auto& c : cases) {
        const auto found = find_app_manifest(c.path);
        EXPECT_EQ(found.has_value(), c.found) << c.path;
        // Reads the result only if there is one, so a wrong outcome is reported above and the
        // remaining rows still run.
        if (found) {
            EXPECT_EQ(found->appid, "1234560");
        }
    }
}

// Both the manifest's file name and its installdir are in another letter case than expected, so
// this covers two comparisons.
TEST(FindAppManifest, NamesCompareAsTheFileSystemDoes) {
    TempDir tmp;
    const std::string library = tmp / library_name();
    const std::string game = testing_support::game_under(library);
    ASSERT_TRUE(platform::create_directories(game));
    const std::string steamapps = library + platform::path_separator() + "steamapps";
    testing_support::write_bytes(steamapps + "/AppManifest_1234560.ACF",
                                 manifest("1234560", "hollowmere_2"));
#ifdef HM2_TEST_POSIX
    // Here the file name alone already rules the manifest out, so it says nothing yet about
    // installdir. The next file has a proper name and leaves installdir as the only difference.
    EXPECT_EQ(find_app_manifest(game), std::nullopt);
    testing_support::write_bytes(steamapps + "/appmanifest_1234561.acf",
                                 manifest("1234561", "hollowmere_2"));
    EXPECT_EQ(find_app_manifest(game), std::nullopt) << "installdir in another case";
#else
    const auto found = find_app_manifest(game);
    ASSERT_TRUE(found);
    // The path keeps the spelling found on disk, not the lower-case pattern it was matched
    // against.
    EXPECT_EQ(found->path, steamapps + "\\AppManifest_1234560.ACF");
#endif
}

// The strongest sign wins. An update is under way if one of the bits 1024, 2097152 or 4194304 is
// set, or if bytes are left for a new target. Otherwise it is pending if bit 2 is set or there is
// a new target. A target is new when it is not empty, not 0 and not the installed build.
TEST(UpdateState, FromTheFlagsAndTheByteCounts) {
    struct Case {
        const char* name;
        std::uint64_t flags;
        std::string buildid, target;
        std::uint64_t to_download, downloaded, to_stage, staged;
        SteamUpdate state;
    };
    const auto none = SteamUpdate::none, pending = SteamUpdate::pending,
               under_way = SteamUpdate::under_way;
    // For example, flags 6 are 4 + 2, installed and update required. With target 0 the 6 bytes
    // left of 9 are ignored, and bit 2 gives pending; with target 16 and 6 bytes left to stage,
    // the same flags give under way. In the row with 9 downloaded of 3, an unsigned 3 - 9 would
    // wrap to a huge number and look like bytes left, so the counts must be compared and not
    // subtracted.
    const std::vector<Case> cases = {
        {"installed", 4, "15", "0", 0, 0, 0, 0, none},
        {"installed, no target", 4, "15", "", 0, 0, 0, 0, none},
        {"no flags at all", 0, "", "", 0, 0, 0, 0, none},
        {"target the installed build", 4, "15", "15", 0, 0, 0, 0, none},
        {"update required", 6, "15", "0", 0, 0, 0, 0, pending},
        {"a new target, nothing fetched yet", 4, "15", "16", 0, 0, 0, 0, pending},
        {"a new target, all fetched and staged", 4, "15", "16", 9, 9, 9, 9, pending},
        {"update started", 1028, "15", "16", 0, 0, 0, 0, under_way},
        {"update started without a target", 1024, "15", "", 0, 0, 0, 0, under_way},
        {"staging", 2097156, "15", "16", 9, 9, 9, 3, under_way},
        {"committing", 4194308, "15", "16", 9, 9, 9, 9, under_way},
        {"bytes still to download", 4, "15", "16", 9, 3, 0, 0, under_way},
        {"bytes still to stage", 6, "15", "16", 9, 9, 9, 3, under_way},
        {"bytes left but target 0", 4, "15", "0", 9, 3, 9, 3, none},
        {"bytes left but no target", 4, "15", "", 9, 3, 9, 3, none},
        {"bytes left but target the build", 4, "15", "15", 9, 3, 9, 3, none},
        {"bytes left, target 0, update required", 6, "15", "0", 9, 3, 0, 0, pending},
        {"more downloaded than asked", 4, "15", "16", 3, 9, 0, 0, pending},
        {"unknown bits alone", 512 | 4, "15", "0", 0, 0, 0, 0, none},
        {"every bit", ~std::uint64_t{0}, "15", "0", 0, 0, 0, 0, under_way},
    };
    for (const auto& c : cases) {
        AppManifest m;
        // Path, appid and installdir stay at their defaults, as the state depends on the flags,
        // the builds and the counts.
        m.state_flags = c.flags;
        m.buildid = c.buildid;
        m.target_build_id = c.target;
        m.bytes_to_download = c.to_download;
        m.bytes_downloaded = c.downloaded;
        m.bytes_to_stage = c.to_stage;
        m.bytes_staged = c.staged;
        EXPECT_EQ(update_state(m), c.state) << c.name;
    }
}

// Words are joined from the lowest bit up, whatever order the flags were combined in: 1026 is 1024
// + 2 and gives the words for 2 first. A bit without a word is shown by its value, so nothing in
// the number is lost, and zero has a word of its own.
TEST(StateFlagsWords, NamesEachBitLowestFirst) {
    struct Case {
        std::uint64_t flags;
        std::string words;
    };
    const std::vector<Case> cases = {
        {0, "ninguno"},
        {4, "instalado"},
        {2, "actualización pendiente"},
        {6, "actualización pendiente, instalado"},
        {1024, "actualización iniciada"},
        {2097152, "preparando archivos"},
        {4194304, "aplicando archivos"},
        {4 | 1024 | 2097152 | 4194304,
         "instalado, actualización iniciada, preparando archivos, aplicando archivos"},
        {1, "bit 1"},
        {512 | 4, "instalado, bit 512"},
        {1026, "actualización pendiente, actualización iniciada"},
        {std::uint64_t{1} << 63, "bit 9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(state_flags_words(c.flags), c.words) << c.flags;
}

// A time in seconds since 1970 becomes a day in UTC, whatever the time zone of the machine running
// the test.
TEST(SpanishDate, InUtc) {
    struct Case {
        std::int64_t time;
        std::string date;
    };
    // 1797552000 is midnight, so one second less falls on the day before. Times below zero must
    // round down: -1 is in the last day of 1969, while division that drops the fraction would give
    // day 0. The year 2000 has a 29 February and 2100 has none. The two extremes of the type must
    // come out without overflow, the lowest with a negative year.
    const std::vector<Case> cases = {
        {0, "1 de enero de 1970"},
        {-1, "31 de diciembre de 1969"},
        {1797595200, "18 de diciembre de 2026"},
        {1797551999, "17 de diciembre de 2026"},
        {1797552000, "18 de diciembre de 2026"},
        {951782400, "29 de febrero de 2000"},
        {4107542399, "28 de febrero de 2100"},
        {4107542400, "1 de marzo de 2100"},
        {1709251200 - 1, "29 de febrero de 2024"},
        {-2208988800, "1 de enero de 1900"},
        {-62135596800, "1 de enero de 1"},
        {253402300799, "31 de diciembre de 9999"},
        {std::numeric_limits<std::int64_t>::max(), "4 de diciembre de 292277026596"},
        {std::numeric_limits<std::int64_t>::min(), "27 de enero de -292277022657"},
    };
    for (const auto& c : cases) EXPECT_EQ(spanish_date(c.time), c.date) << c.time;
    const std::string months[] = {"enero",      "febrero", "marzo",     "abril",
                                  "mayo",       "junio",   "julio",     "agosto",
                                  "septiembre", "octubre", "noviembre", "diciembre"};
    // The 15th of each month of 2026.
    const std::int64_t days_before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // 1767225600 is the start of 1 January 2026, and 14 more days lead from the 1st to the 15th.
    // For February that is 31 + 14 = 45 days. The table of days holds for a year without a leap
    // day, which 2026 is.
    for (int m = 0; m < 12; ++m)
        EXPECT_EQ(spanish_date(1767225600 + (days_before[m] + 14) * 86400),
                  "15 de " + months[m] + " de 2026");
}

}  // namespace
}  // namespace location
