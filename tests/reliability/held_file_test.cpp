// Game files held open by another program, as the running game holds its
// data files: a helper process (hm2_hold_file) opens one with CreateFileW and
// keeps it until the test lets it go. A file held before the install or the
// restore starts is refused up front with nothing written; the installer runs
// as the player runs it, the real executable in test mode with the real
// decoder. A file taken while they run (the helper started through the
// engine's system seam, just before the file is written) still stops them
// mid-way with the system's text. The sharing rules are the system's own
// (Wine's, when these tests run under it).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "engine/install.h"
#include "engine/preflight.h"
#include "engine/restore.h"

#include "patchset/manifest.h"
#include "platform/os_error.h"
#include "platform/win32/wide.h"
#include "shell/records.h"
#include "support/engine_fixture.h"

namespace engine {
namespace {

using platform::win32::to_wide;
using platform::win32::UniqueHandle;
using testing_support::EngineTest;
using testing_support::file_exists;
using testing_support::run_installer;
using testing_support::same_content;

std::string holder_exe() {
    const std::string child = testing_support::child_exe();
    return child.substr(0, child.find_last_of('\\') + 1) + "hm2_hold_file.exe";
}

// The helper process holding `path` open; it lets go when release() is
// called or the object goes.
class Holder {
public:
    Holder(const std::string& path, const char* share) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE r = nullptr, w = nullptr;
        if (!::CreatePipe(&r, &w, &inherit, 0)) return;
        UniqueHandle child_in(r);
        input_.reset(w);
        if (!::CreatePipe(&r, &w, &inherit, 0)) return;
        UniqueHandle output(r), child_out(w);
        ::SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);

        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = child_in.get();
        si.hStdOutput = child_out.get();
        si.hStdError = child_out.get();
        std::wstring command =
            L"\"" + to_wide(holder_exe()) + L"\" \"" + to_wide(path) + L"\" " + to_wide(share);
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &si, &pi))
            return;
        process_.reset(pi.hProcess);
        ::CloseHandle(pi.hThread);
        child_in.reset();
        child_out.reset();
        char c;
        DWORD got = 0;
        // The helper's standard output is in text mode: its line ends in CR LF.
        while (::ReadFile(output.get(), &c, 1, &got, nullptr) && got == 1 && c != '\n')
            if (c != '\r') answer_ += c;
    }
    ~Holder() { release(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // "held" once the file is open.
    const std::string& answer() const { return answer_; }

    void release() {
        input_.reset();
        if (process_) ::WaitForSingleObject(process_.get(), 60000);
        process_.reset();
    }

private:
    UniqueHandle input_, process_;
    std::string answer_;
};

class HeldFile : public EngineTest {
protected:
    std::string run(const char* mode) {
        return run_installer({"--selftest", mode, game_}).standard_output;
    }
    static std::string status(engine::GameState state, const std::string& message) {
        return shell::to_json(engine::StatusResult{state, message}) + "\n";
    }
    static std::string action(bool ok, const std::string& message) {
        return shell::to_json(engine::ActionResult{ok, message}) + "\n";
    }
    static std::string key(std::size_t i) {
        return patchset::target_key(testing_support::sample_relative_paths()[i]);
    }
    // Every name under the game and temporary folders, with each file's size.
    std::set<std::string> listing() const {
        namespace fs = std::filesystem;
        std::set<std::string> out;
        for (const std::string& root : {game_, temp_}) {
            for (const auto& e : fs::recursive_directory_iterator(fs::path(root)))
                out.insert(e.path().string() + " " +
                           (e.is_regular_file() ? std::to_string(e.file_size()) : "dir"));
        }
        return out;
    }
    // Every target is its original, or translated with its original backed
    // up; the ones laid translated ('t' in `states`) are still translated.
    void expect_nothing_lost(const std::string& states = "oooooo") {
        for (std::size_t i = 0; i < 6; ++i) {
            if (states[i] == 't') {
                EXPECT_TRUE(same_content(target(i), translated(i))) << i;
                continue;
            }
            if (same_content(target(i), original(i))) continue;
            EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << i;
        }
    }
};

// The refusal of a held file, with or without the holder's name: under Wine
// the Restart Manager names nobody; on Windows it names the helper.
void expect_held_refusal(const std::string& json, const std::string& key, bool restoring) {
    const std::string unnamed = in_use_message(key, {}, restoring);
    const std::string verb = restoring ? "restaurar el original" : "instalar el parche";
    const std::string record = shell::to_json(engine::ActionResult{false, unnamed}) + "\n";
    if (json == record) return;
    EXPECT_NE(json.find("Cierra hm2_hold_file"), std::string::npos) << json;
    EXPECT_NE(json.find(" antes de " + verb + ": tiene abierto " + key + ".\""), std::string::npos)
        << json;
}

TEST_F(HeldFile, IsRefusedBeforeAnythingIsWrittenAndWorksOnceTheFileIsFree) {
    const std::string sharing = platform::os_error_text(ERROR_SHARING_VIOLATION);
    const std::string a036 = testing_support::sample_relative_paths()[0];
    struct Case {
        const char* what;
        const char* states;
        bool installed_first;
        std::size_t held;
        const char* share;
        const char* mode;
        // The exact record, or empty for a held-file refusal of the key.
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a036 held without sharing: it cannot even be read", "oooooo", false, 0, "none", "install",
         action(false, "No se pudo leer " + a036 + ": " + sharing)},
        {"a021 held by a reader that shares reading only", "oooooo", false, 1, "read", "install",
         ""},
        {"a038 held without sharing while restoring", "oooooo", true, 3, "none", "restore", ""},
        {"a translated file held: install does not touch it", "ottott", false, 1, "read", "install",
         action(true, "Parche instalado correctamente (2 archivo(s) aplicados, 4 ya lo estaban).")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay(c.states);
        if (c.installed_first) {
            ASSERT_EQ(run("install").substr(0, 10), "{\"ok\":true");
        }
        const bool refused = c.expected.empty();
        const auto before = listing();
        {
            Holder holder(target(c.held), c.share);
            ASSERT_EQ(holder.answer(), "held");
            const std::string out = run(c.mode);
            if (refused) {
                expect_held_refusal(out, key(c.held), std::string(c.mode) == "restore");
                // Nothing written anywhere, the staging folder included.
                EXPECT_EQ(listing(), before);
                if (!c.installed_first) {
                    EXPECT_FALSE(file_exists(staging()));
                }
            } else {
                EXPECT_EQ(out, c.expected);
            }
        }
        // The game has closed (and the test can read what it held).
        expect_nothing_lost(c.states);
        // Everything works again.
        EXPECT_EQ(run("install").substr(0, 10), "{\"ok\":true");
        EXPECT_EQ(run("status"),
                  status(engine::GameState::patched, "El parche en español ya está instalado."));
        EXPECT_EQ(run("restore").substr(0, 10), "{\"ok\":true");
        for (std::size_t i = 0; i < 6; ++i) {
            if (c.states[i] == 'o') {
                EXPECT_TRUE(same_content(target(i), original(i))) << i;
            }
        }
    }
}

// The engine's system calls, which start a holder on the game file the
// moment the engine is about to write it: a game started while the install
// or the restore runs, after their checks.
class HoldingSystem : public RealSystem {
public:
    HoldingSystem(std::string path, const char* share) : path_(std::move(path)), share_(share) {}

    platform::Result<void> copy_file(const std::string& from, const std::string& to) override {
        hold_if(to);
        return RealSystem::copy_file(from, to);
    }
    platform::Result<void> rename_file(const std::string& from, const std::string& to) override {
        hold_if(to);
        return RealSystem::rename_file(from, to);
    }
    bool held() const { return holder_ && holder_->answer() == "held"; }
    void release() { holder_.reset(); }

private:
    void hold_if(const std::string& to) {
        if (to == path_ && !holder_) holder_.emplace(path_, share_);
    }
    std::string path_;
    const char* share_;
    std::optional<Holder> holder_;
};

TEST_F(HeldFile, HeldMidwayStopsWithTheSystemsText) {
    struct Case {
        const char* what;
        bool installed_first;
        std::size_t held;
        const char* share;
        bool restoring;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a021 held with reading shared just before it is replaced", false, 1, "read", false,
         "No se pudo escribir " + key(1) + ": " + platform::os_error_text(ERROR_ACCESS_DENIED) +
             testing_support::install_failure_suffix(1)},
        // Restore copies the backup beside the game file, then renames the
        // copy over it: the rename is what the held file refuses.
        {"a038 held without sharing just before it is restored", true, 3, "none", true,
         "No se pudo restaurar " + key(3) + ": " + platform::os_error_text(ERROR_ACCESS_DENIED)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        if (c.installed_first) {
            ASSERT_TRUE(install(game_).ok);
        }
        HoldingSystem system(target(c.held), c.share);
        const auto r = c.restoring ? restore(game_, system) : install(game_, system);
        EXPECT_TRUE(system.held());
        system.release();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, c.message);
        if (c.restoring) {
            // The copy made beside the held file is removed.
            EXPECT_FALSE(file_exists(target(c.held) + ".new"));
        }
        expect_nothing_lost();
        EXPECT_TRUE(restore(game_).ok);
        for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(same_content(target(i), original(i))) << i;
    }
}

}  // namespace
}  // namespace engine
