// Game files held open by another program, as the running game holds its
// data files: a helper process (hm2_hold_file) opens one with CreateFileW and
// keeps it until the test lets it go. The installer runs as the player runs
// it, the real executable in test mode with the real decoder; the sharing
// rules are the system's own (Wine's, when these tests run under it).
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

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

const std::string kSuffix =
    " archivo(s) antes del fallo; pulsa «Restaurar original» y vuelve a intentarlo.";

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
    static std::string status(const std::string& state, const std::string& message) {
        return shell::to_json(shell::StatusResult{state, message}) + "\n";
    }
    static std::string action(bool ok, const std::string& message) {
        return shell::to_json(shell::ActionResult{ok, message}) + "\n";
    }
    static std::string key(std::size_t i) {
        return patchset::target_key(testing_support::sample_relative_paths()[i]);
    }
    // Every target is its original, or translated with its original backed up.
    void expect_nothing_lost() {
        for (std::size_t i = 0; i < 6; ++i) {
            if (same_content(target(i), original(i))) continue;
            EXPECT_TRUE(same_content(target(i) + ".gamebak", original(i))) << i;
        }
    }
};

TEST_F(HeldFile, StopsWithTheSystemsTextAndWorksOnceTheFileIsFree) {
    const std::string sharing = platform::os_error_text(ERROR_SHARING_VIOLATION);
    struct Case {
        const char* what;
        bool installed_first;
        std::size_t held;
        const char* share;
        // The installer's runs while the file is held, and what each prints.
        std::vector<std::pair<const char*, std::string>> runs;
    };
    const std::string a036 = testing_support::sample_relative_paths()[0];
    const std::vector<Case> cases = {
        {"a036 held without sharing: it cannot even be read",
         false,
         0,
         "none",
         {{"status", status("error", "No se pudo leer " + a036 + ": " + sharing)},
          {"install", action(false, "No se pudo leer " + a036 + ": " + sharing)}}},
        {"a021 held by a reader that shares reading only: read, backed up and decoded, but "
         "not replaced",
         false,
         1,
         "read",
         {{"status",
           status("Pristine", "Juego en inglés original. Listo para instalar el parche.")},
          {"install", action(false, "No se pudo escribir " + key(1) + ": " +
                                        platform::os_error_text(ERROR_ACCESS_DENIED) +
                                        "\nSe aplicaron 1" + kSuffix)}}},
        // Restore copies the backup beside the game file, then renames the
        // copy over it: the rename is what the held file refuses.
        {"a038 held without sharing while restoring",
         true,
         3,
         "none",
         {{"restore", action(false, "No se pudo restaurar " + key(3) + ": " +
                                        platform::os_error_text(ERROR_ACCESS_DENIED))}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_folders();
        lay("oooooo");
        if (c.installed_first) {
            ASSERT_EQ(run("install").substr(0, 10), "{\"ok\":true");
        }
        {
            Holder holder(target(c.held), c.share);
            ASSERT_EQ(holder.answer(), "held");
            for (const auto& [mode, expected] : c.runs) EXPECT_EQ(run(mode), expected) << mode;
            // A restore that stops removes the copy it made beside the file.
            if (c.installed_first) {
                EXPECT_FALSE(file_exists(target(c.held) + ".new"));
            }
        }
        // The game has closed (and the test can read what it held).
        expect_nothing_lost();
        // Everything works again.
        EXPECT_EQ(run("install").substr(0, 10), "{\"ok\":true");
        EXPECT_EQ(run("status"), status("Patched", "El parche en español ya está instalado."));
        EXPECT_EQ(run("restore").substr(0, 10), "{\"ok\":true");
        for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(same_content(target(i), original(i))) << i;
    }
}

}  // namespace
}  // namespace engine
