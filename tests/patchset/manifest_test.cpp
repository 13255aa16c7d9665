/*
 * Checks how the release manifest and the table of patched digests are read, and how the two are
 * joined into patch targets. JSON text goes through parse_manifest or parse_patched_digests, which
 * give a value or a description with line and column. patch_targets then pairs the manifest's
 * parallel lists by index and looks up each patched digest by the key that target_key takes from
 * the path. The manifest() builder makes most of the texts, and its fixed line layout is what the
 * expected positions count on.
 */
#include "patchset/manifest.h"

#include <gtest/gtest.h>

namespace patchset {
namespace {

// A valid manifest with `files`, `info` and `extra` spliced in.
std::string manifest(
    const std::string& files =
        R"("ListOriFiles":["D\\a","D\\S\\b"],"ListXdeltaFiles":["x\\a.xdelta","b.xdelta"],)"
        R"("ListCopyFiles":[],"ListMd5Files":["11","22"],"ListExcludeFiles":null)",
    const std::string& info = R"("PatchId":1,"PatchVersion":"1.9.5","Changelog":"c")",
    const std::string& extra = "") {
    return "{\r\n\"GuiConfig\":{\"Credits\":\"x\",\"MainBackgroundImage\":\"\",\"GameTitle\":\"t\"}"
           ",\r\n"
           "\"FilesInfo\":{" +
           files + "},\r\n\"Info\":{" + info + "},\r\n" + extra +
           "\"OutFolder\":null,\"TempFolder\":null,\"FilePath\":null,\"Platform\":1}\r\n";
}

TEST(ParseManifest, ReadsTheReleaseMembers) {
    const auto m = parse_manifest(manifest());
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->Info.PatchVersion, "1.9.5");
    // The raw JSON text holds an escaped backslash, so each path comes out with single
    // backslashes, as the C++ literals here also spell it.
    EXPECT_EQ(m->FilesInfo.ListOriFiles, (std::vector<std::string>{"D\\a", "D\\S\\b"}));
    EXPECT_EQ(m->FilesInfo.ListXdeltaFiles, (std::vector<std::string>{"x\\a.xdelta", "b.xdelta"}));
    EXPECT_EQ(m->FilesInfo.ListMd5Files, (std::vector<std::string>{"11", "22"}));
}

struct Accepted {
    const char* name;
    std::string text;
    std::size_t targets;
};

TEST(ParseManifest, AcceptsWhatItIgnores) {
    // The number of targets follows ListOriFiles alone. Two payloads and two digests for one file
    // still give one target, and filled copy or exclude lists add or remove none. Those two lists,
    // PatchId and GuiConfig's contents are not needed for a target.
    const std::vector<Accepted> cases = {
        {"extra members at top",
         manifest(R"("ListOriFiles":[],"ListXdeltaFiles":[],"ListMd5Files":[])",
                  R"("PatchVersion":"v")", R"("Unknown":[1,{"a":2}],)"),
         0},
        {"copy and exclude lists filled",
         manifest(R"("ListOriFiles":["a"],"ListXdeltaFiles":["a.xdelta"],"ListMd5Files":["1"],)"
                  R"("ListCopyFiles":["z"],"ListExcludeFiles":["y"])"),
         1},
        {"longer digest and payload lists",
         manifest(
             R"("ListOriFiles":["a"],"ListXdeltaFiles":["a.xdelta","b"],"ListMd5Files":["1","2"])"),
         1},
        {"empty file list", manifest(R"("ListOriFiles":[],"ListXdeltaFiles":[],"ListMd5Files":[])"),
         0},
        {"extra member in Info",
         manifest(R"("ListOriFiles":[],"ListXdeltaFiles":[],"ListMd5Files":[])",
                  R"("PatchVersion":"1","Other":{"PatchVersion":3})"),
         0},
        {"trailing white space", manifest() + " \r\n\t", 2},
    };
    for (const auto& c : cases) {
        const auto m = parse_manifest(c.text);
        ASSERT_TRUE(m) << c.name << ": " << m.error();
        // Only the count matters here, so the table of patched digests is left empty; a target
        // without one is still formed.
        EXPECT_EQ(patch_targets(*m, {}).size(), c.targets) << c.name;
    }
}

struct Malformed {
    const char* name;
    std::string text;
    const char* description;  // part of the reader's description
};

TEST(ParseManifest, RefusesMalformedDocumentsWithLineAndColumn) {
    const std::string files =
        R"("ListOriFiles":["a"],"ListXdeltaFiles":["a.xdelta"],"ListMd5Files":["1"])";
    // Columns count from 1 and point at the last character read. In the repeated PatchVersion
    // case, `"Info":{` takes 8 columns, the first pair and its comma end at 27, and the second
    // key's closing quote is at 41. The last line of the manifest is 64 columns long, so a NUL put
    // straight after its brace is at column 65. The texts are std::string so that the NUL and what
    // follows it are kept.
    const std::vector<Malformed> cases = {
        {"no PatchVersion", manifest(files, R"("PatchId":1)"),
         "\"PatchVersion\" is missing at line 4"},
        {"PatchVersion a number", manifest(files, R"("PatchVersion":195)"),
         "\"PatchVersion\" must be a string at line 4"},
        {"FilesInfo in lower case", "{\"filesinfo\":{},\"Info\":{\"PatchVersion\":\"1\"}}",
         "\"FilesInfo\" is missing at line 1"},
        {"list is null", manifest(R"("ListOriFiles":null,"ListXdeltaFiles":[],"ListMd5Files":[])"),
         "\"ListOriFiles\" must be an array"},
        {"entry not a string",
         manifest(R"("ListOriFiles":["a",7],"ListXdeltaFiles":[],"ListMd5Files":[])"),
         "entry 1 of \"ListOriFiles\" must be a string"},
        {"digest list shorter",
         manifest(R"("ListOriFiles":["a","b"],"ListXdeltaFiles":["a","b"],"ListMd5Files":["1"])"),
         "\"ListMd5Files\" has 1 entries, fewer than the 2"},
        {"payload list shorter",
         manifest(R"("ListOriFiles":["a"],"ListXdeltaFiles":[],"ListMd5Files":["1"])"),
         "\"ListXdeltaFiles\" has 0 entries"},
        {"repeated top member", manifest(files, R"("PatchVersion":"1")", R"("Platform":2,)"),
         "duplicate member \"Platform\" at line 5"},
        {"repeated member in Info", manifest(files, R"("PatchVersion":"1","PatchVersion":"2")"),
         "duplicate member \"PatchVersion\" at line 4, column 41"},
        {"something after the document", manifest() + "{}", "parse error at line 6, column 1"},
        // The library's reader would stop at a NUL byte and never see what
        // follows it.
        {"NUL after the document", manifest() + '\0', "parse error at line 6, column 1"},
        {"NUL and a document after white space", manifest() + " \t" + '\0' + "{\"Info\":1}",
         "parse error at line 6, column 3: syntax error while parsing value - unexpected "
         "'<U+0000>'"},
        {"NUL right after the closing brace",
         manifest().substr(0, manifest().size() - 2) + '\0' + "\r\n",
         "parse error at line 5, column 65"},
        {"syntax error", "{\n  \"Info\": {,\n}", "parse error at line 2, column 12"},
        {"not an object", "[1,2]", "the document is not an object at line 1"},
        {"empty", "", "parse error at line 1, column 1"},
        {"not UTF-8", "{\"Info\":{\"PatchVersion\":\"\xC3\x28\"}}", "parse error at line 1"},
    };
    for (const auto& c : cases) {
        const auto m = parse_manifest(c.text);
        ASSERT_FALSE(m) << c.name;
        // The description is searched for anywhere in the error, because some cases give only its
        // middle part.
        EXPECT_NE(m.error().find(c.description), std::string::npos) << c.name << ": " << m.error();
    }
}

// Inside the digest object a repeated key is allowed and the last one counts: a036 goes from AA to
// cc, leaving two entries. The enclosing object is stricter, and a second "expectedPatchedMd5" is
// refused.
TEST(ParsePatchedDigests, LaterRepeatWinsAndFaultsAreReported) {
    const auto table = parse_patched_digests(
        "{\r\n\"expectedPatchedMd5\":{\"a036\":\"AA\",\"a021\":\"bb\",\"a036\":\"cc\"},\"x\":1}"
        "\r\n");
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->size(), 2u);
    EXPECT_EQ(table->at("a036"), "cc");
    EXPECT_EQ(table->at("a021"), "bb");

    for (const char* bad :
         {"{}", R"({"expectedPatchedMd5":{"a":1}})", R"({"expectedPatchedMd5":[]})",
          R"({"expectedPatchedMd5":{},"expectedPatchedMd5":{}})", "{"}) {
        EXPECT_FALSE(parse_patched_digests(bad)) << bad;
    }
    // What follows a NUL byte would never be read: the whole text is refused.
    const std::string nul_then_more = std::string(R"({"expectedPatchedMd5":{"a036":"aa"}})") +
                                      '\0' + R"({"expectedPatchedMd5":{}})";
    const auto after_nul = parse_patched_digests(nul_then_more);
    ASSERT_FALSE(after_nul);
    // The first object is 36 characters long, so the NUL after it is at column 37.
    EXPECT_NE(after_nul.error().find("parse error at line 1, column 37"), std::string::npos)
        << after_nul.error();
}

TEST(TargetKey, TakesTheLastComponent) {
    // Both slashes separate components, and so does a drive prefix: "C:file" gives "file". A
    // trailing separator or "." is dropped first. Where no name is left, as with ".." or "C:", the
    // whole path is returned. The extension is kept, so a payload's key differs from its file's.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HOLLOWMERE_2_Data\\StreamingAssets\\a036", "a036"},
        {"HOLLOWMERE_2_Data\\sharedassets0.assets", "sharedassets0.assets"},
        {"HOLLOWMERE_2_Data\\StreamingAssets\\a036.xdelta", "a036.xdelta"},
        {"dir/mixed\\name", "name"},
        {"plain", "plain"},
        {"trailing\\", "trailing"},
        {"dir\\.", "dir"},
        {"", ""},
        {"dir\\..", "dir\\.."},
        {"..", ".."},
        {"C:", "C:"},
        {"C:file", "file"},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(target_key(path), key) << path;
}

TEST(PatchTargets, FormsOneTargetPerFileInOrder) {
    PatchManifest m;
    m.FilesInfo.ListOriFiles = {"D\\S\\a036", "D\\sharedassets0.assets"};
    m.FilesInfo.ListXdeltaFiles = {"x\\y\\a036.xdelta", "sharedassets0.assets.xdelta", "extra"};
    m.FilesInfo.ListMd5Files = {"m1", "m2", "m3"};
    // The lists are longer than the two files, and "extra" and "m3" must produce no third target.
    // The table's "A036" and "other" match no key, so they are ignored.
    const auto targets = patch_targets(m, {{"a036", "p1"}, {"A036", "no"}, {"other", "p3"}});
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].key, "a036");
    EXPECT_EQ(targets[0].relative_path, "D\\S\\a036");
    EXPECT_EQ(targets[0].original_digest, "m1");
    EXPECT_EQ(targets[0].patched_digest, "p1");
    EXPECT_EQ(targets[0].payload_name, "a036.xdelta");
    EXPECT_EQ(targets[1].key, "sharedassets0.assets");
    // A file without a patched digest still becomes a target, with the digest left empty.
    EXPECT_FALSE(targets[1].patched_digest.has_value());  // lookup is exact
    EXPECT_EQ(targets[1].payload_name, "sharedassets0.assets.xdelta");
}

}  // namespace
}  // namespace patchset
