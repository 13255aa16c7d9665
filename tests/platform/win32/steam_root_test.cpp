// The registry rules against the real registry. Under Wine this program runs
// in a prefix of its own (WINEPREFIX set by the build), so the keys written
// here touch nothing else; every test removes them before and after.
#include "platform/steam_root.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <vector>

#include "location/detect.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/win32/wide.h"
#include "support/test_support.h"

namespace platform {
namespace {

using namespace std::string_literals;
using testing_support::TempDir;

// Writes values into the real registry and checks what the Steam lookup makes of them, from
// reading one value up to finding the game folder. A case lists its values; the fixture's write
// clears the four known keys, stores the list through write_value, and then the code under test
// reads the registry by itself. The registry is the state all tests share, so it is cleared around
// each test and again at each write. The last test starts the installer as a separate process,
// which sees the same keys.
struct KeyPlace {
    RegistryHive hive;
    const char* path;
    const char* parent;  // removed too when nothing else is left in it
};

// Indices into this table name the locations in the cases below.
constexpr std::array<KeyPlace, 4> kKeys = {{
    {RegistryHive::current_user, "Software\\Valve\\Steam", "Software\\Valve"},
    {RegistryHive::local_machine, "SOFTWARE\\WOW6432Node\\Valve\\Steam",
     "SOFTWARE\\WOW6432Node\\Valve"},
    {RegistryHive::local_machine, "SOFTWARE\\Valve\\Steam", "SOFTWARE\\Valve"},
    {RegistryHive::current_user, "Software\\hm2 location test", nullptr},
}};
// These must follow the order of kKeys, since write_value uses them as plain indices without a
// range check. The scratch key has no parent to remove because its parent is Software itself.
constexpr int kUser = 0, kWow = 1, kMachine = 2, kScratch = 3;

// Every value other than current_user maps to HKEY_LOCAL_MACHINE, so a new RegistryHive member
// would need its own branch here.
HKEY hive_of(RegistryHive hive) {
    return hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Value data exactly as stored, terminators included only when written.
struct Data {
    DWORD type;
    // The size goes to RegSetValueExW unchanged, which is what lets a case store a string with no
    // terminator, with several, or with half a character.
    std::vector<BYTE> bytes;
};

// Copies text.size() characters and adds no terminator: L"C:\\S" is 4 characters, so 8 bytes.
// Embedded NULs survive only if the caller passes a wstring literal with the s suffix; a plain
// literal would end at its first NUL during conversion.
Data raw(DWORD type, const std::wstring& text) {
    Data d{type, std::vector<BYTE>(text.size() * sizeof(wchar_t))};
    std::memcpy(d.bytes.data(), text.data(), d.bytes.size());
    return d;
}
// A string as programs normally store it: with its terminating NUL.
Data sz(const std::wstring& text, DWORD type = REG_SZ) {
    // Even an empty text stores one NUL, 2 bytes, which is a different case from a value with no
    // data at all.
    return raw(type, text + L'\0');
}
// For data that whole wide characters can't express, such as an odd number of bytes.
Data bytes(DWORD type, std::initializer_list<BYTE> list) {
    return {type, list};
}
Data dword(std::uint32_t n) {
    Data d{REG_DWORD, std::vector<BYTE>(sizeof n)};
    std::memcpy(d.bytes.data(), &n, sizeof n);
    return d;
}

struct Value {
    // Index into kKeys, one of the constants above.
    int key;
    const char* name;  // null: the key alone, without a value
    Data data;
};

// Several values may name the same key: RegCreateKeyExW creates a missing key with its parents and
// opens an existing one. A failed ASSERT here leaves only this function, so the calling test still
// goes on, with the failure recorded.
void write_value(const Value& v) {
    HKEY key = nullptr;
    const KeyPlace& place = kKeys[v.key];
    ASSERT_EQ(::RegCreateKeyExW(hive_of(place.hive), win32::to_wide(place.path).c_str(), 0, nullptr,
                                0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << place.path;
    // Leaves a key that opens but holds nothing, so the lookup can be tested on that as well as on
    // a key that does not exist.
    if (v.name == nullptr) {
        ::RegCloseKey(key);
        return;
    }
    // The result is kept and checked after the key is closed, because a failing ASSERT returns at
    // once and would leave the handle open.
    const LSTATUS set =
        ::RegSetValueExW(key, win32::to_wide(v.name).c_str(), 0, v.data.type, v.data.bytes.data(),
                         static_cast<DWORD>(v.data.bytes.size()));
    ::RegCloseKey(key);
    ASSERT_EQ(set, ERROR_SUCCESS) << v.name;
}

// Results are ignored on purpose: most calls find the key already gone. The child goes before its
// parent, as RegDeleteKeyW refuses a key that still has subkeys.
void remove_keys() {
    for (const KeyPlace& place : kKeys) {
        const HKEY hive = hive_of(place.hive);
        ::RegDeleteTreeW(hive, win32::to_wide(place.path).c_str());
        ::RegDeleteKeyW(hive, win32::to_wide(place.path).c_str());
        // Fails, as it should, while the parent holds anything else.
        if (place.parent != nullptr) ::RegDeleteKeyW(hive, win32::to_wide(place.parent).c_str());
    }
}

class Registry : public ::testing::Test {
protected:
    // Clearing before the test as well covers keys left by a run that ended before its TearDown.
    void SetUp() override { remove_keys(); }
    void TearDown() override { remove_keys(); }

    // Replaces the whole state instead of adding to it, so cases in one loop can't influence each
    // other. An empty list just clears the keys.
    void write(const std::vector<Value>& values) {
        remove_keys();
        for (const auto& v : values) write_value(v);
    }
};

TEST_F(Registry, ReadsStringValuesAsWritten) {
    // With its NUL this takes 10002 bytes, to make the reader cope with data larger than a modest
    // first buffer.
    const std::wstring long_text(5000, L'x');
    struct Case {
        const char* name;
        Data data;
        // nullopt means the read failed; an empty string means it succeeded and found no text. The
        // root lookup depends on this difference.
        std::optional<std::string> text;
    };
    // In the multi-string cases, inner NULs become line feeds and the trailing ones are dropped:
    // A, NUL, B, NUL, NUL reads as A, line feed, B. In the odd-size case the 5 bytes hold two
    // whole characters, "C:", and the half character left over is ignored.
    const std::vector<Case> cases = {
        {"plain string", sz(L"C:\\Program Files (x86)\\Steam"), "C:\\Program Files (x86)\\Steam"},
        {"non-ASCII", sz(L"D:\\Juegos\\\u00D1and\u00FA \u6E38\u620F"),
         "D:\\Juegos\\\u00D1and\u00FA \u6E38\u620F"},
        {"forward slashes and lower case", sz(L"c:/program files (x86)/steam"),
         "c:/program files (x86)/steam"},
        {"expandable string not expanded", sz(L"%ProgramFiles%\\Steam", REG_EXPAND_SZ),
         "%ProgramFiles%\\Steam"},
        {"multi-string joined by line feeds", raw(REG_MULTI_SZ, L"C:\\A\0D:\\B\0\0"s),
         "C:\\A\nD:\\B"},
        {"multi-string of one", raw(REG_MULTI_SZ, L"C:\\A\0\0"s), "C:\\A"},
        {"stored without its NUL", raw(REG_SZ, L"C:\\S"), "C:\\S"},
        {"several trailing NULs", raw(REG_SZ, L"C:\\S\0\0\0"s), "C:\\S"},
        {"odd size", bytes(REG_SZ, {'C', 0, ':', 0, 'x'}), "C:"},
        {"empty string", sz(L""), ""},
        {"no data at all", bytes(REG_SZ, {}), ""},
        {"longer than a first guess", sz(long_text), std::string(5000, 'x')},
        {"REG_DWORD fails", dword(1), std::nullopt},
        {"REG_BINARY fails", raw(REG_BINARY, L"C:\\S"), std::nullopt},
        {"REG_QWORD fails", bytes(REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"REG_NONE fails", bytes(REG_NONE, {}), std::nullopt},
    };
    for (const auto& c : cases) {
        write({{kScratch, "value", c.data}});
        const auto key = RegistryKey::open(RegistryHive::current_user, kKeys[kScratch].path);
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(key->read_text("value"), c.text) << c.name;
        // A missing value gives the same nullopt as one of an unsupported type, even while the key
        // holds another value.
        EXPECT_EQ(key->read_text("absent"), std::nullopt) << c.name;
    }
}

// Relies on SetUp having removed the keys; nothing is written here.
TEST_F(Registry, AbsentKeyDoesNotOpen) {
    EXPECT_FALSE(RegistryKey::open(RegistryHive::current_user, kKeys[kUser].path));
    EXPECT_FALSE(RegistryKey::open(RegistryHive::local_machine, kKeys[kWow].path));
}

TEST_F(Registry, SteamRootFromTheFirstKeyThatGivesText) {
    struct Case {
        const char* name;
        std::vector<Value> values;
        std::optional<std::string> root;
    };
    // The cases fix this order: user key, WOW6432Node, 64-bit key, and within a key InstallPath,
    // then SteamPath. SteamPath is tried only when reading InstallPath fails, being absent or not
    // text. An InstallPath that reads as empty settles its key: with user InstallPath "" and
    // SteamPath C:\S, the search moves on to the next key and never returns C:\S. Some cases list
    // values in reverse, so that the order of writing can't explain the result.
    const std::vector<Case> cases = {
        {"no keys", {}, std::nullopt},
        {"keys without values",
         {{kUser, nullptr, {}}, {kWow, nullptr, {}}, {kMachine, nullptr, {}}},
         std::nullopt},
        {"user InstallPath", {{kUser, "InstallPath", sz(L"C:\\U")}}, "C:\\U"},
        {"user SteamPath alone, machine keys not read",
         {{kUser, "SteamPath", sz(L"c:/u")},
          {kWow, "InstallPath", sz(L"C:\\W")},
          {kMachine, "InstallPath", sz(L"C:\\M")}},
         "c:/u"},
        {"InstallPath before SteamPath",
         {{kUser, "SteamPath", sz(L"C:\\S")}, {kUser, "InstallPath", sz(L"C:\\I")}},
         "C:\\I"},
        {"WOW6432Node before the 64-bit key",
         {{kMachine, "InstallPath", sz(L"C:\\M")}, {kWow, "InstallPath", sz(L"C:\\W")}},
         "C:\\W"},
        {"WOW6432Node SteamPath", {{kWow, "SteamPath", sz(L"C:\\W")}}, "C:\\W"},
        {"64-bit key last", {{kMachine, "SteamPath", sz(L"C:\\M")}}, "C:\\M"},
        {"empty InstallPath passes the key over, SteamPath unread",
         {{kUser, "InstallPath", sz(L"")},
          {kUser, "SteamPath", sz(L"C:\\S")},
          {kWow, "InstallPath", sz(L"C:\\W")}},
         "C:\\W"},
        {"empty InstallPath and nothing else",
         {{kUser, "InstallPath", sz(L"")}, {kUser, "SteamPath", sz(L"C:\\S")}},
         std::nullopt},
        {"empty SteamPath passes the key over",
         {{kUser, "SteamPath", sz(L"")}, {kMachine, "InstallPath", sz(L"C:\\M")}},
         "C:\\M"},
        {"only NULs count as empty",
         {{kUser, "InstallPath", raw(REG_SZ, L"\0\0"s)}, {kMachine, "InstallPath", sz(L"C:\\M")}},
         "C:\\M"},
        {"REG_DWORD InstallPath is a failed read",
         {{kUser, "InstallPath", dword(7)}, {kUser, "SteamPath", sz(L"C:\\S")}},
         "C:\\S"},
        {"REG_DWORD in both passes the key over",
         {{kUser, "InstallPath", dword(7)},
          {kUser, "SteamPath", dword(8)},
          {kWow, "InstallPath", sz(L"C:\\W")}},
         "C:\\W"},
        {"REG_EXPAND_SZ kept as written",
         {{kUser, "InstallPath", sz(L"%ProgramFiles%\\Steam", REG_EXPAND_SZ)}},
         "%ProgramFiles%\\Steam"},
        {"REG_MULTI_SZ joined",
         {{kWow, "InstallPath", raw(REG_MULTI_SZ, L"C:\\A\0C:\\B\0\0"s)}},
         "C:\\A\nC:\\B"},
    };
    for (const auto& c : cases) {
        write(c.values);
        EXPECT_EQ(steam_root(), c.root) << c.name;
    }
}

// For the player's report: the key and the value that gave the root.
TEST_F(Registry, SteamRootSaysWhichValueGaveIt) {
    struct Case {
        std::vector<Value> values;
        // Full hive name, key path, a comma and the value's name. The third case shows that a key
        // passed over for its empty value is not the one named.
        std::string found_by;
    };
    const std::vector<Case> cases = {
        {{{kUser, "InstallPath", sz(L"C:\\U")}},
         "HKEY_CURRENT_USER\\Software\\Valve\\Steam, InstallPath"},
        {{{kUser, "SteamPath", sz(L"c:/u")}},
         "HKEY_CURRENT_USER\\Software\\Valve\\Steam, SteamPath"},
        {{{kUser, "InstallPath", sz(L"")}, {kWow, "SteamPath", sz(L"C:\\W")}},
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Valve\\Steam, SteamPath"},
        {{{kMachine, "InstallPath", sz(L"C:\\M")}},
         "HKEY_LOCAL_MACHINE\\SOFTWARE\\Valve\\Steam, InstallPath"},
    };
    for (const auto& c : cases) {
        write(c.values);
        const auto root = find_steam_root();
        ASSERT_TRUE(root) << c.found_by;
        // Both lookups read the same registry state, so they must agree on the path.
        EXPECT_EQ(root->path, steam_root()) << c.found_by;
        EXPECT_EQ(root->found_by, c.found_by);
    }
}

// The Steam root in the form the client writes it, "c:/path/steam".
std::string with_forward_slashes(std::string path) {
    // Changes the by-value parameter, so the caller's string keeps its backslashes.
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::wstring wide(const std::string& text) {
    return win32::to_wide(text);
}

TEST_F(Registry, DetectKeepsTheRecordedRootAndJoinsWithBackslashes) {
    TempDir tmp;
    const std::string root = with_forward_slashes(tmp / "Steam");
    // Created with backslashes while the registry gets forward slashes; Windows takes both as the
    // same folder, so detection must succeed and the difference shows only in the returned text.
    ASSERT_TRUE(create_directories(tmp / "Steam\\steamapps\\common\\HOLLOWMERE_2"));
    write({{kUser, "SteamPath", sz(wide(root))}});
    const auto result = location::detect_game();
    EXPECT_TRUE(result.found);
    // The recorded part keeps its "/" and only the appended part uses "\", so the expected path is
    // mixed on purpose.
    EXPECT_EQ(result.gamePath, root + "\\steamapps\\common\\HOLLOWMERE_2");
}

TEST_F(Registry, DetectSearchesTheLibrariesOfTheRegistryRoot) {
    TempDir tmp;
    const std::string root = tmp / "Steam", library = tmp / "Biblioteca";
    // The game exists only in the second library, never under the root, so finding it requires
    // reading the library list below.
    ASSERT_TRUE(create_directories(library + "\\steamapps\\common\\HOLLOWMERE_2"));
    std::string escaped;
    // Backslashes are doubled inside the quoted strings of a VDF file: C:\Lib is written as
    // C:\\Lib.
    for (const char c : library) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    testing_support::write_bytes(root + "\\steamapps\\libraryfolders.vdf",
                                 "\"libraryfolders\"\r\n{\r\n\t\"1\"\r\n\t{\r\n\t\t\"path\"\t\t\"" +
                                     escaped + "\"\r\n\t}\r\n}\r\n");

    // The files are already in place and only the key is missing, so the success further down is
    // owed to the key.
    EXPECT_FALSE(location::detect_game().found) << "no key, no search";
    write({{kWow, "InstallPath", sz(wide(root))}});
    const auto result = location::detect_game();
    EXPECT_TRUE(result.found);
    EXPECT_EQ(result.gamePath, library + "\\steamapps\\common\\HOLLOWMERE_2");
}

TEST_F(Registry, SelftestDetectPrintsTheGameFolder) {
    TempDir tmp;
    // With forward slashes the root needs no escaping in the expected JSON; only the part the
    // installer appends does.
    const std::string root = with_forward_slashes(tmp / "Steam");
    ASSERT_TRUE(create_directories(tmp / "Steam\\steamapps\\common\\HOLLOWMERE_2"));
    // The path in JSON: each backslash escaped.
    const std::string found =
        "{\"found\":true,\"gamePath\":\"" + root + "\\\\steamapps\\\\common\\\\HOLLOWMERE_2\"}\n";
    const std::string not_found = "{\"found\":false,\"gamePath\":\"\"}\n";

    // The run without a key must come first: keys are removed only by write and the fixture, so
    // one written earlier would still be there.
    for (const bool with_key : {false, true}) {
        if (with_key) write({{kUser, "SteamPath", sz(wide(root))}});
        // The extra folder argument must not change the output, with or without a key.
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"--selftest", "detect"}, {"--selftest", "detect", tmp / "ignored"}}) {
            const auto run = testing_support::run_installer(arguments);
            // Finding no game is a normal answer, so the exit code is 0 in both passes.
            EXPECT_EQ(run.exit_code, 0);
            EXPECT_EQ(run.standard_output, with_key ? found : not_found);
        }
    }
}

}  // namespace
}  // namespace platform
