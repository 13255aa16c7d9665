// What Steam for Windows records, against the real registry. Under Wine this
// program runs in a prefix of its own (WINEPREFIX set by the build), so the
// keys written here touch nothing else; every test removes them before and
// after. The client's process is stood in for by the tests' child program,
// copied as "steam.exe" and kept waiting on its standard input.
#include "platform/steam_client.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/registry.h"
#include "platform/win32/wide.h"
#include "support/test_support.h"

namespace platform {
namespace {

using testing_support::TempDir;
using win32::from_wide;
using win32::to_wide;
using win32::UniqueHandle;

// Both keys lie under HKEY_CURRENT_USER. This one is where the tests plant what
// steam_client_record should find.
const std::wstring kSteam = L"Software\\Valve\\Steam";
// A key apart from Steam's own, for the test that reads single values through RegistryKey.
const std::wstring kScratch = L"Software\\hm2 steam test";

// Children go before parents, since RegDeleteKeyW refuses a key that still has subkeys. Results
// are ignored: a key that is already absent is the state wanted.
void remove_keys() {
    for (const std::wstring& key : {kSteam, kScratch}) {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
        ::RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
    }
    // Fails, as it should, while it holds anything else.
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Valve");
}

// A value as stored: its type and its bytes exactly.
struct Data {
    DWORD type;
    // The length is free of the type, so a REG_DWORD can be stored with two bytes or eight.
    std::vector<BYTE> bytes;
};
// The bytes are copied in memory order, which is little-endian on Windows: 5 becomes 5, 0, 0, 0.
Data dword(std::uint32_t n) {
    Data d{REG_DWORD, std::vector<BYTE>(sizeof n)};
    std::memcpy(d.bytes.data(), &n, sizeof n);
    return d;
}
Data qword(std::uint64_t n) {
    Data d{REG_QWORD, std::vector<BYTE>(sizeof n)};
    std::memcpy(d.bytes.data(), &n, sizeof n);
    return d;
}
// The size counts the terminating zero. L"5" therefore takes two wchar_t, four bytes in all, as
// many as a DWORD, so only the type tells the two apart.
Data text(const std::wstring& s) {
    Data d{REG_SZ, std::vector<BYTE>((s.size() + 1) * sizeof(wchar_t))};
    std::memcpy(d.bytes.data(), s.c_str(), d.bytes.size());
    return d;
}
// For data that the helpers above cannot make: a type whose length does not match it, another
// type, or no bytes at all.
Data bytes(DWORD type, std::vector<BYTE> b) {
    return {type, std::move(b)};
}

struct Value {
    std::wstring key;  // under HKEY_CURRENT_USER
    std::wstring name;
    Data data;
};

// RegCreateKeyExW also makes the missing parents, so writing under Apps\1234560 creates the Steam
// key too. A failed ASSERT returns from this helper only; the calling test goes on with the
// failure recorded.
void write_value(const Value& v) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, v.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    // The result is kept and checked after the key is closed, because ASSERT_EQ returns at once on
    // failure and would leave the handle open.
    const LSTATUS set = ::RegSetValueExW(key, v.name.c_str(), 0, v.data.type, v.data.bytes.data(),
                                         static_cast<DWORD>(v.data.bytes.size()));
    ::RegCloseKey(key);
    ASSERT_EQ(set, ERROR_SUCCESS);
}

// Keys are cleared before a test as well as after it, so leftovers of a run that was cut short
// cannot change the results.
class SteamClientWin32 : public ::testing::Test {
protected:
    void SetUp() override { remove_keys(); }
    void TearDown() override { remove_keys(); }
    // Starts from nothing each time, so no case sees the values of the one before it. An empty
    // list leaves no Steam key at all.
    void write(const std::vector<Value>& values) {
        remove_keys();
        for (const auto& v : values) write_value(v);
    }
};

TEST_F(SteamClientWin32, ReadNumberTakesDwordsAndQwordsOnly) {
    struct Case {
        const char* name;
        Data data;
        std::optional<std::uint64_t> number;
    };
    // A number is expected only where type and length agree. Most of the refused cases hold a
    // plain 5, so a reader that skipped either check would return a number and fail here.
    const std::vector<Case> cases = {
        {"DWORD 0", dword(0), 0},
        {"DWORD 1234560", dword(1234560), 1234560},
        {"largest DWORD", dword(0xFFFFFFFFu), 0xFFFFFFFFu},
        {"QWORD 1", qword(1), 1},
        {"largest QWORD", qword(~std::uint64_t{0}), ~std::uint64_t{0}},
        {"a number as text", text(L"5"), std::nullopt},
        {"binary of four bytes", bytes(REG_BINARY, {5, 0, 0, 0}), std::nullopt},
        {"big-endian DWORD", bytes(REG_DWORD_BIG_ENDIAN, {0, 0, 0, 5}), std::nullopt},
        {"DWORD of two bytes", bytes(REG_DWORD, {5, 0}), std::nullopt},
        {"DWORD of eight bytes", bytes(REG_DWORD, {5, 0, 0, 0, 0, 0, 0, 0}), std::nullopt},
        {"QWORD of four bytes", bytes(REG_QWORD, {5, 0, 0, 0}), std::nullopt},
        {"QWORD of twelve bytes", bytes(REG_QWORD, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         std::nullopt},
        {"no data", bytes(REG_NONE, {}), std::nullopt},
    };
    for (const auto& c : cases) {
        write({{kScratch, L"value", c.data}});
        // Opened anew in each round, because write has just deleted the key and made it again.
        const auto key = RegistryKey::open(RegistryHive::current_user, from_wide(kScratch));
        ASSERT_TRUE(key) << c.name;
        EXPECT_EQ(key->read_number("value"), c.number) << c.name;
        EXPECT_EQ(key->read_number("absent"), std::nullopt) << c.name;
    }
}

TEST_F(SteamClientWin32, ReadsTheValuesOfTheRecord) {
    // The game's own key. Running and Updating are read from here, while RunningAppID lies in the
    // Steam key itself.
    const std::wstring app = kSteam + L"\\Apps\\1234560";
    struct Case {
        const char* name;
        std::vector<Value> values;
        std::string appid;
        bool record_found;
        std::optional<std::uint64_t> running_app_id;
        bool app_running, app_updating;
    };
    // record_found needs only the Steam key, even one made merely as a parent. The QWORD 1 << 40
    // has 32 zero low bits, so cutting it to a DWORD would read as not updating. For the malformed
    // app ids the key they would lead to does exist with Running set to 1, so false shows that the
    // id itself was refused. The id of 11 digits, 12345678901, is past the largest 32-bit number,
    // 4294967295.
    const std::vector<Case> cases = {
        {"no key", {}, "1234560", false, std::nullopt, false, false},
        {"the key alone",
         {{kSteam, L"Language", text(L"spanish")}},
         "1234560",
         true,
         std::nullopt,
         false,
         false},
        {"the game runs",
         {{kSteam, L"RunningAppID", dword(1234560)},
          {app, L"Running", dword(1)},
          {app, L"Updating", dword(0)},
          {app, L"Installed", dword(1)},
          {app, L"Name", text(L"HOLLOWMERE 2")}},
         "1234560",
         true,
         1234560,
         true,
         false},
        {"the game updates",
         {{kSteam, L"RunningAppID", dword(0)},
          {app, L"Running", dword(0)},
          {app, L"Updating", dword(1)}},
         "1234560",
         true,
         0,
         false,
         true},
        {"QWORDs count",
         {{app, L"Running", qword(1)}, {app, L"Updating", qword(1ull << 40)}},
         "1234560",
         true,
         std::nullopt,
         true,
         true},
        {"numbers as text count as absent",
         {{kSteam, L"RunningAppID", text(L"1234560")}, {app, L"Running", text(L"1")}},
         "1234560",
         true,
         std::nullopt,
         false,
         false},
        {"another game's key",
         {{kSteam + L"\\Apps\\228980", L"Updating", dword(1)}},
         "1234560",
         true,
         std::nullopt,
         false,
         false},
        {"an app id not digits",
         {{kSteam + L"\\Apps\\12a", L"Running", dword(1)}},
         "12a",
         true,
         std::nullopt,
         false,
         false},
        {"an app id with a subkey",
         {{kSteam + L"\\Apps\\1234560\\x", L"Running", dword(1)}},
         "1234560\\x",
         true,
         std::nullopt,
         false,
         false},
        {"an empty app id",
         {{kSteam + L"\\Apps", L"Running", dword(1)}},
         "",
         true,
         std::nullopt,
         false,
         false},
        {"an app id of 11 digits",
         {{kSteam + L"\\Apps\\12345678901", L"Running", dword(1)}},
         "12345678901",
         true,
         std::nullopt,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.values);
        const SteamClientRecord record = steam_client_record(c.appid);
        EXPECT_EQ(record.record_found, c.record_found);
        EXPECT_EQ(record.running_app_id, c.running_app_id);
        EXPECT_EQ(record.app_running, c.app_running);
        EXPECT_EQ(record.app_updating, c.app_updating);
        // No case here writes an ActiveProcess key, so there is no client to name.
        EXPECT_FALSE(record.client_running);
        EXPECT_EQ(record.client, "");
    }
}

// The child program, started from `exe`, waiting to read its standard input
// to the end; the test holds the other end of the pipe.
class WaitingChild {
public:
    // A constructor cannot use the ASSERT macros, so a failure is recorded and the object stays
    // without a process, with pid 0.
    explicit WaitingChild(const std::string& exe) {
        // Makes both pipe ends inheritable. The write end loses that again below: a child that
        // inherited it would itself keep the pipe open and never reach the end of its input.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE read = nullptr, write = nullptr;
        if (!::CreatePipe(&read, &write, &inheritable, 0)) {
            ADD_FAILURE() << "CreatePipe";
            return;
        }
        // Closes this program's copy of the read end on every return; the child has its own by
        // inheritance.
        const UniqueHandle child_input(read);
        input_.reset(write);
        ::SetHandleInformation(write, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read;
        // Quoted because the test's folder has spaces in its name. CreateProcessW may write to the
        // command line, so it gets a mutable buffer.
        std::wstring command = L"\"" + to_wide(exe) + L"\" in";
        PROCESS_INFORMATION info{};
        if (!::CreateProcessW(to_wide(exe).c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                              nullptr, nullptr, &startup, &info)) {
            ADD_FAILURE() << "CreateProcessW " << exe << ": " << ::GetLastError();
            return;
        }
        ::CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        pid_ = info.dwProcessId;
    }
    // A child that outlasts the wait in end is killed, so that none stays behind. For one that has
    // already exited the call changes nothing.
    ~WaitingChild() {
        end();
        if (process_) ::TerminateProcess(process_.get(), 1);
    }
    WaitingChild(const WaitingChild&) = delete;
    WaitingChild& operator=(const WaitingChild&) = delete;

    // Stays the same after end and forget.
    DWORD pid() const { return pid_; }
    // Its input closed, it reads to the end and exits; the test still holds
    // the process, so its pid names it, ended, until forget().
    void end() {
        // Must come before the wait, since the child exits only once its input ends. A second call
        // finds the input closed and the process finished, and returns at once.
        input_.reset();
        if (process_) {
            EXPECT_EQ(::WaitForSingleObject(process_.get(), 30000), WAIT_OBJECT_0);
        }
    }
    // Gives up the last hold this object has on the process, so Windows may drop it and its pid.
    // Call end first; afterwards neither end nor the destructor waits.
    void forget() { process_.reset(); }

private:
    UniqueHandle input_;
    UniqueHandle process_;
    DWORD pid_ = 0;
};

TEST_F(SteamClientWin32, ClientFromTheActiveProcessPid) {
    // Declared before the children so that it is destroyed after them: Windows does not delete the
    // file of a running program.
    TempDir tmp;
    // Windows allows no double quote in a name; an apostrophe stands in.
    const std::string folder = tmp / "Sté am 'x' ñ";
    // Each copy in a folder of its own: names that differ only in case are
    // one name here.
    int copies = 0;
    // Returns the full path of the copy. The first lands in folder 1, the second in folder 2, so
    // steam.exe and STEAM.EXE do not overwrite each other.
    const auto copy = [&](const std::string& name) {
        const std::string to = join_path(join_path(folder, std::to_string(++copies)), name);
        EXPECT_TRUE(create_directories(join_path(folder, std::to_string(copies))));
        EXPECT_TRUE(copy_file(testing_support::child_exe(), to)) << to;
        return to;
    };
    const std::string steam_exe = copy("steam.exe");
    WaitingChild steam(steam_exe);
    WaitingChild upper(copy("STEAM.EXE"));
    WaitingChild other(testing_support::child_exe());
    WaitingChild longer(copy("steam.exe.exe"));
    WaitingChild prefixed(copy("xsteam.exe"));
    // Runs the same file as the live client, so only its having ended can make the answer differ.
    WaitingChild ended(steam_exe);
    ended.end();
    DWORD gone_pid;
    {
        // Ended and then released, unlike the one above, whose handle stays open through all the
        // cases.
        WaitingChild gone(steam_exe);
        gone_pid = gone.pid();
        gone.end();
        gone.forget();
    }

    const std::wstring active = kSteam + L"\\ActiveProcess";
    // The expected text names the key and the pid in decimal, and is given even when the pid
    // belongs to no running client.
    const std::string shown = "HKCU\\Software\\Valve\\Steam\\ActiveProcess pid ";
    struct Case {
        const char* name;
        std::optional<Data> pid;  // nothing: no ActiveProcess key
        bool running;
        std::string client;
    };
    // The pid past 32 bits is the live client's plus 4294967296. With a pid of 4242 that is
    // 4294971538, which cut to a DWORD would be 4242 again and wrongly count as running. Zero,
    // text and a missing value all leave the client text empty.
    const std::vector<Case> cases = {
        {"the live client", dword(steam.pid()), true, shown + std::to_string(steam.pid())},
        {"as a QWORD", qword(steam.pid()), true, shown + std::to_string(steam.pid())},
        {"its name in capitals", dword(upper.pid()), true, shown + std::to_string(upper.pid())},
        {"a process of another name", dword(other.pid()), false,
         shown + std::to_string(other.pid())},
        {"a name that only starts like it", dword(longer.pid()), false,
         shown + std::to_string(longer.pid())},
        {"a name that only ends like it", dword(prefixed.pid()), false,
         shown + std::to_string(prefixed.pid())},
        {"a process that ended, still held", dword(ended.pid()), false,
         shown + std::to_string(ended.pid())},
        {"a process that ended and is gone", dword(gone_pid), false,
         shown + std::to_string(gone_pid)},
        {"past any pid", qword((1ull << 32) + steam.pid()), false,
         shown + std::to_string((1ull << 32) + steam.pid())},
        {"pid 0", dword(0), false, ""},
        {"pid as text", text(std::to_wstring(steam.pid())), false, ""},
        {"no pid", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written in every case, so the record is found even when there is no ActiveProcess key.
        std::vector<Value> values = {{kSteam, L"RunningAppID", dword(1234560)}};
        if (c.pid) values.push_back({active, L"pid", *c.pid});
        write(values);
        const SteamClientRecord record = steam_client_record("1234560");
        EXPECT_EQ(record.client_running, c.running);
        EXPECT_EQ(record.client, c.client);
        EXPECT_TRUE(record.record_found);
        // The recorded app id is reported as stored, whether or not the client runs.
        EXPECT_EQ(record.running_app_id, 1234560u);
    }
}

}  // namespace
}  // namespace platform
