/*
 * Feeds literal text to library_folders and halve_backslashes and compares what they return, with
 * no file involved. The two sample lists serve twice, as written and through with_crlf, so both
 * line endings are tested on the same content. The first table covers line splitting, choice of
 * token, trimming and unescaping together, while the second covers unescaping alone.
 */
#include "location/library_list.h"

#include <gtest/gtest.h>

namespace location {
namespace {

using Folders = std::vector<std::string>;

// The list as Steam writes it today: one nested object per library. The
// folders use the file's own escaping (each backslash written twice).
const std::string kCurrentForm =
    "\"libraryfolders\"\n"
    "{\n"
    "\t\"0\"\n"
    "\t{\n"
    "\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n"
    "\t\t\"label\"\t\t\"\"\n"
    "\t\t\"contentid\"\t\t\"5129463926839405125\"\n"
    "\t\t\"totalsize\"\t\t\"0\"\n"
    "\t\t\"update_clean_bytes_tally\"\t\t\"17309403\"\n"
    "\t\t\"time_last_update_corruption\"\t\t\"0\"\n"
    "\t\t\"apps\"\n"
    "\t\t{\n"
    "\t\t\t\"228980\"\t\t\"366826779\"\n"
    "\t\t}\n"
    "\t}\n"
    "\t\"1\"\n"
    "\t{\n"
    "\t\t\"path\"\t\t\"D:\\\\Juegos\\\\Biblioteca Ñ\"\n"
    "\t\t\"label\"\t\t\"juegos\"\n"
    "\t\t\"contentid\"\t\t\"88\"\n"
    "\t\t\"totalsize\"\t\t\"1000202039296\"\n"
    "\t\t\"apps\"\n"
    "\t\t{\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// The list as Steam wrote it before mid-2021: numbered keys hold the folders
// themselves, so no line starts with "path".
const std::string kOldForm =
    "\"LibraryFolders\"\n"
    "{\n"
    "\t\"TimeNextStatsReport\"\t\t\"1622547811\"\n"
    "\t\"ContentStatsID\"\t\t\"-3142557318427581012\"\n"
    "\t\"1\"\t\t\"D:\\\\SteamLibrary\"\n"
    "}\n";

std::string with_crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // The CR has to go in before the LF is copied: "a\nb" becomes "a\r\nb". Text that already
        // holds CRLF would end up with two CRs, so only LF samples belong here.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

struct ListCase {
    const char* name;
    std::string bytes;
    // Expected in file order with the escaping undone: C:\\A in the bytes is C:\A here.
    Folders folders;
};

// The rows pin a rule of counting quotes within a line. The first two must enclose exactly path,
// the third opens the folder, and the fourth or the line's end closes it. So a line ending right
// after its third quote gives an empty folder, while one with only two quotes gives none. Trimming
// works on the line's end, not on the token: blanks before a closing quote stay, those of an
// unclosed folder go.
TEST(LibraryFolders, ReadsFoldersFromPathLinesOnly) {
    const Folders current = {"C:\\Program Files (x86)\\Steam", "D:\\Juegos\\Biblioteca Ñ"};
    const std::vector<ListCase> cases = {
        {"current form, LF", kCurrentForm, current},
        {"current form, CRLF", with_crlf(kCurrentForm), current},
        {"old form names nothing", kOldForm, {}},
        {"old form, CRLF", with_crlf(kOldForm), {}},
        {"empty file", "", {}},
        {"no line break at the end", "\"path\" \"/srv/steam\"", {"/srv/steam"}},
        {"POSIX folder",
         "\t\t\"path\"\t\t\"/home/ana/.local/share/Steam\"\n",
         {"/home/ana/.local/share/Steam"}},
        {"depth plays no part", "\"path\" \"A\"\n{\n{\n{\n\"path\" \"B\"\n}\n}\n}\n", {"A", "B"}},
        {"\"Path\" in capitals", "\"Path\"\t\t\"C:\\\\A\"\n\"PATH\" \"C:\\\\B\"\n", {}},
        {"first token a number", "\"1\"\t\t\"D:\\\\SteamLibrary\"\n", {}},
        {"path inside a longer token", "\"paths\" \"A\"\n\"path \" \"B\"\n\" path\" \"C\"\n", {}},
        {"path as second token", "\"label\" \"path\" \"C:\\\\A\"\n", {}},
        {"path without a second token", "\"path\"\n\"path\"\t\t\n\"path\"x\n", {}},
        {"third quote opens an empty token", "\"path\" \"\n", {""}},
        {"empty folder kept", "\"path\" \"\"\n", {""}},
        {"unclosed folder runs to the end, trimmed", "\"path\" \"C:\\\\A  \t\r\n", {"C:\\A"}},
        {"trailing no-break space trimmed", "\"path\" \"C:\\\\A\u00A0\u3000\n", {"C:\\A"}},
        {"inner white space kept", "\"path\" \" C:\\\\A B \"\n", {" C:\\A B "}},
        {"text before the first quote ignored", "  x\"path\" \"E:\\\\L\"\n", {"E:\\L"}},
        {"tokens after the second ignored", "\"path\" \"A\" \"B\" \"C\"\n", {"A"}},
        {"lone CR is no line break", "\"path\" \"A\"\r\"path\" \"B\"\n", {"A"}},
        {"CR dropped only at the end", "\"path\" \"A\r\n", {"A"}},
        {"repeats kept", "\"path\" \"A\"\n\"path\" \"A\"\n", {"A", "A"}},
        {"not UTF-8: ignored whole", "\"path\" \"C:\\\\A\"\n\"path\" \"D:\\\\Juegos\xF1\"\n", {}},
        {"overlong UTF-8: ignored whole", "\"path\" \"C:\\\\A\"\n\"label\" \"\xC0\xAF\"\n", {}},
    };
    // Whole vectors are compared, so a changed order or a lost repeat fails too.
    for (const auto& c : cases) EXPECT_EQ(library_folders(c.bytes), c.folders) << c.name;
}

// Pairs are taken without overlap and a backslash already written is not paired again: three
// become two (one pair, one left over), and four become two, not one.
TEST(HalveBackslashes, MakesEachPairOneFromTheLeft) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"C:\\\\Steam", "C:\\Steam"},
        {"\\", "\\"},
        {"\\\\\\", "\\\\"},
        {"\\\\\\\\", "\\\\"},
        {"\\\\\\\\server\\\\share", "\\\\server\\share"},
        {"a\\b", "a\\b"},
        {"C:/Steam//x", "C:/Steam//x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(halve_backslashes(in), out) << in;
}

}  // namespace
}  // namespace location
