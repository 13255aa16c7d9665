// Window mode of the Windows build against a stand-in for the WebView2
// runtime (a DLL of the tests', standin_runtime.cpp).
//
// Without a working runtime (missing, registered but absent, or present but
// failing before the page is shown) the installer's task dialogs take over,
// the first one telling the player why, with the reason as its detail and
// Microsoft's download address; the test closes each dialog as a player
// would (its window's close) and the run ends with 0, nothing on standard
// error, without a crash and without a message box (which would hang the
// run until its timeout). tests/platform/win32/dialogs drives the dialogs
// themselves.
//
// With the stand-in working as the runtime does, the real installer serves
// its page, injects the bridge, answers the page's calls through the
// command table on a real game folder, and closes when its window is
// closed; the stand-in logs what it saw for the checks below. The install
// it asks for lasts seconds under Wine (every decoder run starts a Windows
// process), long enough to see the window answer meanwhile, the progress
// reach the page and a close be held until the install has answered.
//
// The program runs in a Wine prefix of its own (WINEPREFIX set by the
// build) on a private X display; the runtime's keys written here (per
// machine and per user) touch nothing else, and every run removes them
// before and after.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/win32/wide.h"
#include "support/test_support.h"

namespace {

// Where the runtime's updater keeps its keys: per machine (the 32-bit view,
// reached by its explicit path) and per user.
struct Hive {
    HKEY root;
    const wchar_t* updater;
};
const Hive kMachine{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\"};
const Hive kUser{HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate\\"};
constexpr const wchar_t* kProduct = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring clients(const Hive& hive) {
    return std::wstring(hive.updater) + L"Clients\\" + kProduct;
}
std::wstring client_state(const Hive& hive) {
    return std::wstring(hive.updater) + L"ClientState\\" + kProduct;
}

void set_text(HKEY root, const std::wstring& key_path, const wchar_t* name,
              const std::string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(
        ::RegCreateKeyExW(root, key_path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const std::wstring value = platform::win32::to_wide(text);
    const LONG set =
        ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    ASSERT_EQ(set, ERROR_SUCCESS);
}

void forget_runtime() {
    for (const Hive* hive : {&kMachine, &kUser}) {
        ::RegDeleteKeyW(hive->root, clients(*hive).c_str());
        ::RegDeleteKeyW(hive->root, client_state(*hive).c_str());
    }
}

// Registers an installation in `hive`: its version (pv) and, when given,
// its versioned folder (EBWebView); null leaves a value out.
void register_in(const Hive& hive, const char* version, const char* folder) {
    if (version != nullptr) set_text(hive.root, clients(hive), L"pv", version);
    if (folder != nullptr) set_text(hive.root, client_state(hive), L"EBWebView", folder);
}

// The runtime installed per user in `folder`.
void register_runtime(const std::string& folder) {
    register_in(kUser, "120.0.2210.91", folder.c_str());
}

std::string known_folder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, 0, nullptr, &path)))
        out = platform::win32::from_wide(path);
    ::CoTaskMemFree(path);
    return out;
}

// A copy of the stand-in laid out as a runtime's versioned folder.
void copy_standin(const std::string& folder) {
    const std::string dll = "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
    testing_support::write_bytes(folder + dll,
                                 testing_support::read_bytes(HM2_TEST_STANDIN_RUNTIME + dll));
}

// The lines of a stand-in's log file, each a JSON object.
std::vector<nlohmann::json> read_log(const std::string& file) {
    std::vector<nlohmann::json> lines;
    const std::string text = testing_support::read_bytes(file);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::vector<nlohmann::json> named(const std::vector<nlohmann::json>& log, std::string_view name) {
    std::vector<nlohmann::json> found;
    for (const auto& e : log)
        if (e.is_object() && e.value("event", "") == name) found.push_back(e);
    return found;
}

// The title of the installer's windows.
const std::wstring kTitle = platform::win32::to_wide("HOLLOWMERE 2 — Parche en Español");
const std::string kDownload = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The texts of a window's controls, one a line, read through WM_GETTEXT
// (which crosses processes).
std::string control_texts(HWND window) {
    std::vector<HWND> controls;
    ::EnumChildWindows(
        window,
        [](HWND control, LPARAM found) {
            reinterpret_cast<std::vector<HWND>*>(found)->push_back(control);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&controls));
    std::string texts;
    for (const HWND control : controls) {
        wchar_t text[4096] = {};
        DWORD_PTR length = 0;
        if (::SendMessageTimeoutW(control, WM_GETTEXT, std::size(text),
                                  reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                                  &length) &&
            length > 0)
            texts += platform::win32::from_wide(text) + "\n";
    }
    return texts;
}

// A run of the installer whose web view cannot be had: every dialog of the
// installer is read and then closed (its window's close) as it appears.
struct DialogsRun {
    platform::ProcessResult run;
    std::vector<std::string> dialogs;  // each one's control texts, in order
};

DialogsRun run_closing_dialogs() {
    DialogsRun result;
    std::atomic<bool> done = false;
    std::thread watcher([&result, &done] {
        std::set<HWND> seen;
        while (!done) {
            ::Sleep(100);
            HWND window = nullptr;
            while ((window = ::FindWindowExW(nullptr, window, nullptr, kTitle.c_str())) !=
                   nullptr) {
                if (!::IsWindowVisible(window) || !seen.insert(window).second) continue;
                ::Sleep(300);  // its controls made and drawn
                result.dialogs.push_back(control_texts(window));
                ::PostMessageW(window, WM_CLOSE, 0, 0);
            }
        }
    });
    result.run = testing_support::run_installer({});
    done = true;
    watcher.join();
    return result;
}

// The dialogs took over: one dialog, closed, so exit 0 and nothing on either
// stream; it named the runtime's download and, as its detail, a reason
// starting with `reason`.
void expect_dialogs_instead(const DialogsRun& dialogs, const std::string& reason) {
    EXPECT_EQ(dialogs.run.exit_code, 0) << dialogs.run.standard_error;
    EXPECT_EQ(dialogs.run.standard_output, "");
    EXPECT_EQ(dialogs.run.standard_error, "");
    ASSERT_EQ(dialogs.dialogs.size(), 1u);
    const std::string& shown = dialogs.dialogs.front();
    EXPECT_NE(shown.find(kDownload), std::string::npos) << shown;
    EXPECT_NE(shown.find("Mientras tanto, puedes instalar o restaurar el parche"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("Detalle: " + reason), std::string::npos) << shown;
}

struct Case {
    const char* name;
    const char* folder;  // registered as the runtime's folder; null for none
    const char* mode;    // HM2_STANDIN_MODE
    std::string reason;  // what standard error must say after the common prefix
};

TEST(WindowModeWithoutRuntime, TellsWhyAndTakesTheDialogs) {
    const std::string standin = HM2_TEST_STANDIN_RUNTIME;
    const std::string nowhere = standin + "\\no-such-version";
    const Case cases[] = {
        {"not registered", nullptr, "", "the WebView2 runtime is not installed"},
        {"registered, folder gone", nowhere.c_str(), "",
         "the WebView2 runtime could not be loaded from " + nowhere +
             "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll: "},
        {"the export fails", standin.c_str(), "return-failure",
         "the WebView2 environment could not be created: "},
        {"the environment is refused", standin.c_str(), "report-failure",
         "the WebView2 environment could not be created: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_runtime();
        if (c.folder != nullptr) register_runtime(c.folder);
        ::SetEnvironmentVariableA("HM2_STANDIN_MODE", c.mode);
        const auto dialogs = run_closing_dialogs();
        forget_runtime();
        expect_dialogs_instead(dialogs, c.reason);
    }
    ::SetEnvironmentVariableA("HM2_STANDIN_MODE", nullptr);
}

// A runtime whose DLL loads but lacks the entry point is not a missing
// runtime: the player is told it could not be used, with its version, and
// the detail names its folder, its version and the entry point.
TEST(WindowModeWithUnusableRuntime, NamesTheFolderAndTheEntryPoint) {
    const testing_support::TempDir root;
    const std::string folder = root / "120.0.2210.91";
    testing_support::write_bytes(folder + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll",
                                 testing_support::read_bytes(HM2_TEST_NO_EXPORT_DLL));
    forget_runtime();
    register_runtime(folder);
    const auto dialogs = run_closing_dialogs();
    forget_runtime();
    // (The installation's usual folder is tried after it, and named too.)
    expect_dialogs_instead(dialogs, "the WebView2 runtime in " + folder +
                                        " (version 120.0.2210.91) has no "
                                        "CreateWebViewEnvironmentWithOptionsInternal");
    ASSERT_FALSE(dialogs.dialogs.empty());
    EXPECT_NE(dialogs.dialogs.front().find("instalado (versión 120.0.2210.91) no se pudo usar"),
              std::string::npos)
        << dialogs.dialogs.front();
}

// A preview channel (here Dev; Beta, Dev and Canary are Microsoft Edge's) serves when
// the WebView2 Runtime itself is not installed.
TEST(WindowModeWithPreviewChannel, UsesItWhenTheRuntimeIsMissing) {
    const testing_support::TempDir root;
    const std::string log_file = root / "standin.jsonl";
    forget_runtime();
    const std::wstring dev =
        L"Software\\Microsoft\\EdgeUpdate\\Clients\\"
        L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
    const std::wstring dev_state =
        L"Software\\Microsoft\\EdgeUpdate\\ClientState\\"
        L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
    set_text(HKEY_CURRENT_USER, dev, L"pv", "121.0.2277.4");
    set_text(HKEY_CURRENT_USER, dev_state, L"EBWebView", HM2_TEST_STANDIN_RUNTIME);
    DialogsRun dialogs;
    {
        const testing_support::ScopedEnv mode("HM2_STANDIN_MODE", "report-failure");
        const testing_support::ScopedEnv log("HM2_STANDIN_LOG", log_file.c_str());
        dialogs = run_closing_dialogs();
    }
    ::RegDeleteKeyW(HKEY_CURRENT_USER, dev.c_str());
    ::RegDeleteKeyW(HKEY_CURRENT_USER, dev_state.c_str());
    // The stand-in refuses the environment: it was the one loaded.
    expect_dialogs_instead(dialogs, "the WebView2 environment could not be created: ");
    EXPECT_EQ(named(read_log(log_file), "loaded_from").size(), 1u);
}

// A fixed-version runtime: the folder WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
// names, laid out as an installed runtime's versioned folder, is used in
// place of the installed runtime and told apart from it; a folder without
// the runtime's DLL ends as a missing runtime does, installed one or not.
TEST(WindowModeWithFixedVersionRuntime, UsesTheNamedFolderAlone) {
    const std::string standin = HM2_TEST_STANDIN_RUNTIME;
    const testing_support::TempDir root;
    const std::string empty = root.path();
    const std::string log_file = root / "standin.jsonl";
    struct FixedCase {
        const char* name;
        std::string variable;  // WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
        bool installed;        // the stand-in registered as the installed runtime too
        std::string reason;    // the dialog's detail
        int runtime_type;      // what the stand-in was told; -1 when it was not loaded
    };
    const std::string no_dll = "the WebView2 runtime could not be loaded from " + empty +
                               "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll: ";
    const std::string refused = "the WebView2 environment could not be created: ";
    const FixedCase cases[] = {
        {"the stand-in's folder", standin, false, refused, 1},
        {"the stand-in's folder with a trailing separator", standin + "\\", false, refused, 1},
        {"the stand-in's folder over an installed runtime", standin, true, refused, 1},
        {"an empty folder", empty, false, no_dll, -1},
        {"an empty folder over an installed runtime", empty, true, no_dll, -1},
        {"set but empty", "", true, refused, 0},
    };
    const testing_support::ScopedEnv mode("HM2_STANDIN_MODE", "report-failure");
    const testing_support::ScopedEnv log("HM2_STANDIN_LOG", log_file.c_str());
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        forget_runtime();
        if (c.installed) register_runtime(standin);
        testing_support::write_bytes(log_file, "");
        DialogsRun dialogs;
        {
            const testing_support::ScopedEnv folder("WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                                    c.variable.c_str());
            dialogs = run_closing_dialogs();
        }
        forget_runtime();
        expect_dialogs_instead(dialogs, c.reason);
        const std::string logged = testing_support::read_bytes(log_file);
        if (c.runtime_type < 0) {
            EXPECT_EQ(logged, "");
            continue;
        }
        const auto created = named(read_log(log_file), "create_environment");
        ASSERT_EQ(created.size(), 1u) << logged;
        EXPECT_EQ(created.front().value("runtime_type", -1), c.runtime_type) << logged;
    }
}

// The installed runtime, found as Microsoft's loader finds it: per machine
// first, then per user, each only when its version (pv) says it is
// installed; an installation whose folder does not load gives way to the
// next. Two copies of the stand-in stand for the two installations; the
// one loaded logs its path. "opens" cases run the window to its end.
TEST(WindowModeWithInstalledRuntime, FindsItInMicrosoftsOrder) {
    const testing_support::TempDir root;
    const std::string machine = root / "machine";
    const std::string user = root / "user";
    const std::string gone = root / "gone";
    copy_standin(machine);
    copy_standin(user);
    // The per-user installation's usual folder, used when none is registered.
    const std::string usual_version = "131.0.2903.146";
    const std::string usual = known_folder(FOLDERID_LocalAppData) +
                              "\\Microsoft\\EdgeWebView\\Application\\" + usual_version;
    copy_standin(usual);
    const std::string log_file = root / "standin.jsonl";
    const std::string script_file = root / "script.jsonl";
    testing_support::write_bytes(script_file, "");

    const char* v = "120.0.2210.91";
    struct RegistryCase {
        const char* name;
        const char* machine_version;
        const char* machine_folder;
        const char* user_version;
        const char* user_folder;
        std::string loaded;  // the folder loaded from; empty for none
        bool opens;          // the window runs to its end (else the environment is refused)
    };
    const RegistryCase cases[] = {
        {"per machine only", v, machine.c_str(), nullptr, nullptr, machine, false},
        {"per user only", nullptr, nullptr, v, user.c_str(), user, false},
        {"both: per machine first", v, machine.c_str(), v, user.c_str(), machine, false},
        {"per machine 0.0.0.0", "0.0.0.0", machine.c_str(), v, user.c_str(), user, false},
        {"per machine version empty", "", machine.c_str(), v, user.c_str(), user, false},
        {"per machine without a version", nullptr, machine.c_str(), v, user.c_str(), user, false},
        {"only 0.0.0.0", nullptr, nullptr, "0.0.0.0", user.c_str(), "", false},
        {"folders without versions", nullptr, machine.c_str(), nullptr, user.c_str(), "", false},
        {"a stale per-user folder beside a healthy per-machine runtime", v, machine.c_str(), v,
         gone.c_str(), machine, true},
        {"a stale per-machine folder beside a healthy per-user runtime", v, gone.c_str(), v,
         user.c_str(), user, true},
        {"both stale", v, gone.c_str(), v, gone.c_str(), "", false},
        {"per user, no folder registered: the usual one", nullptr, nullptr, usual_version.c_str(),
         nullptr, usual, false},
    };
    const testing_support::ScopedEnv log("HM2_STANDIN_LOG", log_file.c_str());
    const testing_support::ScopedEnv lines("HM2_STANDIN_SCRIPT", script_file.c_str());
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        forget_runtime();
        register_in(kMachine, c.machine_version, c.machine_folder);
        register_in(kUser, c.user_version, c.user_folder);
        testing_support::write_bytes(log_file, "");
        DialogsRun dialogs;
        {
            const testing_support::ScopedEnv mode("HM2_STANDIN_MODE",
                                                  c.opens ? "drive" : "report-failure");
            dialogs = c.opens ? DialogsRun{testing_support::run_installer({}), {}}
                              : run_closing_dialogs();
        }
        const platform::ProcessResult& run = dialogs.run;
        forget_runtime();
        const auto logged = read_log(log_file);
        const auto loaded = named(logged, "loaded_from");
        if (c.loaded.empty()) {
            EXPECT_TRUE(loaded.empty()) << loaded.front().dump();
            expect_dialogs_instead(dialogs, "the WebView2 runtime ");
            continue;
        }
        ASSERT_EQ(loaded.size(), 1u);
        const std::string expected = c.loaded + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
        EXPECT_EQ(::_stricmp(loaded.front().value("path", "").c_str(), expected.c_str()), 0)
            << loaded.front().dump() << " instead of " << expected;
        if (c.opens) {
            EXPECT_EQ(run.exit_code, 0) << run.standard_error;
            EXPECT_EQ(run.standard_error, "");
            EXPECT_TRUE(named(logged, "error").empty()) << named(logged, "error").front().dump();
        } else {
            expect_dialogs_instead(dialogs, "the WebView2 environment could not be created: ");
        }
    }
    ::DeleteFileW(
        platform::win32::to_wide(usual + "\\EBWebView\\x64\\EmbeddedBrowserWebView.dll").c_str());
}

// When the web view fails after the runtime has started: the bridge script
// cannot be added (no page is opened without it: the dialogs take over, as
// for a runtime that does not start), or a process of the web view ends
// while the window runs (the page's calls are answered until then; an
// unresponsive page or a frame's process is no reason to close: the window
// closes, exit 101 with the reason). Either way every object of the runtime
// is released, no crash.
TEST(WindowModeWhenTheWebViewFails, TellsWhyOnceTheWindowIsGone) {
    const testing_support::TempDir root;
    const std::string log_file = root / "standin.jsonl";
    const std::string script_file = root / "script.jsonl";
    const std::string call = R"({"text":"{\"id\":1,\"cmd\":\"patch_info\"}"})";
    struct FailureCase {
        const char* name;
        const char* mode;
        std::vector<std::string> script;
        // All of standard error, or with `prefix` the start of the dialogs'
        // detail (the dialogs took over).
        std::string error;
        bool prefix;
        bool navigates;           // the page was asked for
        std::vector<int> failed;  // the kinds reported, in order
        std::size_t answers;      // calls answered
    };
    const FailureCase cases[] = {
        {"the bridge script is refused",
         "drive-script-failure",
         {call},
         "the bridge script could not be added: ",
         true,
         false,
         {},
         0},
        // The page is loaded again three times; the fourth end is one too many.
        {"the content process ends again and again",
         "drive",
         {call, R"({"fail_process":2})", R"({"fail_process":3})", call, R"({"fail_process":1})",
          call, R"({"fail_process":1})", R"({"fail_process":1})", R"({"fail_process":1})", call},
         "running the application failed: the web view's content process ended unexpectedly\n",
         false,
         true,
         {2, 3, 1, 1, 1, 1},
         3},
        {"the browser process ends",
         "drive",
         {call, R"({"fail_process":0})", call},
         "running the application failed: the web view's browser process ended unexpectedly\n",
         false,
         true,
         {0},
         1},
    };
    forget_runtime();
    register_runtime(HM2_TEST_STANDIN_RUNTIME);
    const testing_support::ScopedEnv log("HM2_STANDIN_LOG", log_file.c_str());
    const testing_support::ScopedEnv lines("HM2_STANDIN_SCRIPT", script_file.c_str());
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script;
        for (const std::string& line : c.script) script += line + "\n";
        testing_support::write_bytes(script_file, script);
        testing_support::write_bytes(log_file, "");
        {
            const testing_support::ScopedEnv mode("HM2_STANDIN_MODE", c.mode);
            if (c.prefix) {
                expect_dialogs_instead(run_closing_dialogs(), c.error);
            } else {
                const auto run = testing_support::run_installer({});
                EXPECT_EQ(run.exit_code, 101);
                EXPECT_EQ(run.standard_output, "");
                EXPECT_EQ(run.standard_error, c.error);
            }
        }
        const auto logged = read_log(log_file);
        for (const char* fault :
             {"error", "unexpected_call", "slot_mismatch", "timeout", "terminated", "no_answer"})
            EXPECT_TRUE(named(logged, fault).empty()) << named(logged, fault).front().dump();
        EXPECT_EQ(named(logged, "navigate").size(), c.navigates ? 1u : 0u);
        std::vector<int> failed;
        for (const auto& e : named(logged, "process_failed")) failed.push_back(e.value("kind", -1));
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(named(logged, "posted").size(), c.answers);
        // Closed by the host, not by the stand-in's close box at the end.
        EXPECT_TRUE(named(logged, "closing").empty());
        const auto released = named(logged, "environment_released");
        ASSERT_EQ(released.size(), 1u);
        EXPECT_EQ(released.front()["others_alive"], 0);
    }
    forget_runtime();
}

// A runtime that never makes the environment: past the deadline the window
// mode gives up on it, says why and takes the dialogs, instead of a process
// that never ends.
TEST(WindowModeWhenTheRuntimeNeverAnswers, TakesTheDialogsAfterTheDeadline) {
    forget_runtime();
    register_runtime(HM2_TEST_STANDIN_RUNTIME);
    DialogsRun dialogs;
    const ULONGLONG started = ::GetTickCount64();
    {
        const testing_support::ScopedEnv mode("HM2_STANDIN_MODE", "never-complete");
        dialogs = run_closing_dialogs();
    }
    const ULONGLONG elapsed_s = (::GetTickCount64() - started) / 1000;
    forget_runtime();
    expect_dialogs_instead(dialogs, "the WebView2 runtime did not make the web view within 30 s");
    EXPECT_GE(elapsed_s, 29u);
    EXPECT_LT(elapsed_s, 90u);
}

// ---------------------------------------------------------------------------
// One run of the installer's window against the stand-in in drive mode, on
// a game folder in its original state; the tests below read its log.

using nlohmann::json;

const std::string kOrigin = "http://hollowmere2-parche.example";

// A page's asset asked for after the page itself.
struct Fetch {
    const char* path;
    int status;
    bool is_page;         // answered with the page's bytes
    bool broken = false;  // the request cannot be read: the handler fails
};
const Fetch kFetches[] = {
    {"/index.html?v=2", 200, true},  // the query does not name another asset
    {"/missing.css", 404, false},
    // A request the handler cannot answer still gets a response: without
    // one it would go on to the network.
    {"/unreadable.css", 500, false, true},
};

// kLiteral: the value is `expected`'s JSON; kReport: a report whose text
// holds each line of `expected`.
enum class Reply { kValue, kRejection, kNone, kLiteral, kReport };

// A message of the page, and the answer due.
struct Call {
    const char* what;
    json line;  // the stand-in's script line
    Reply reply;
    // kValue: the --selftest mode printing the same value; kRejection: the error.
    std::string expected;
};

json page_call(int id, json cmd, json args = nullptr) {
    json call = {{"id", id}, {"cmd", std::move(cmd)}};
    if (!args.is_null()) call["args"] = std::move(args);
    return {{"text", call.dump()}};
}

// The address the browser gives a local path: "file:///" and the path with
// '/' for '\\', each byte other than an ASCII letter, digit or one of
// "-._~/:" percent-escaped (so "ñ" is "%C3%B1", "%" is "%25").
std::string file_uri(const std::string& path) {
    std::string uri = "file:///";
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            uri += '/';
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("-._~/:").find(c) != std::string_view::npos)
            uri += c;
        else
            uri += {'%', kDigits[byte >> 4], kDigits[byte & 0xF]};
    }
    return uri;
}

json from(json line, const char* source) {
    line["source"] = source;
    return line;
}

// The host's window probed while the call runs; with `close`, asked to close
// as soon as the call's work is under way.
json while_probed(json line, bool close) {
    line["probe"] = true;
    if (close) line["close_during"] = true;
    return line;
}

class DrivenWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<testing_support::TempDir>();
        game_ = *root_ / "HOLLOWMERE 2";
        testing_support::lay_game(game_, "original");
        const json game = {{"gamePath", game_}};
        const std::string needs_path = "» necesita el argumento «gamePath» como texto";
        calls_ = {
            {"detect_game", page_call(1, "detect_game"), Reply::kValue, "detect"},
            {"patch_info", page_call(2, "patch_info"), Reply::kValue, "info"},
            {"get_status before", page_call(3, "get_status", game), Reply::kValue, "status"},
            {"install", while_probed(page_call(4, "install", game), false), Reply::kValue,
             "install"},
            {"get_status installed", page_call(5, "get_status", game), Reply::kValue, "status"},
            {"restore", while_probed(page_call(6, "restore", game), false), Reply::kValue,
             "restore"},
            {"get_status restored", page_call(7, "get_status", game), Reply::kValue, "status"},
            {"no gamePath", page_call(8, "get_status", json::object()), Reply::kRejection,
             "el comando «get_status" + needs_path},
            {"gamePath not text", page_call(9, "install", {{"gamePath", 7}}), Reply::kRejection,
             "el comando «install" + needs_path},
            {"unknown command", page_call(10, "uninstall", game), Reply::kRejection,
             "el comando «uninstall» no existe"},
            {"command not text", page_call(11, json::array({"patch_info"})), Reply::kRejection,
             "mensaje no válido para el instalador: falta el nombre del comando"},
            {"another origin", from(page_call(12, "patch_info"), "https://example.com/index.html"),
             Reply::kNone, ""},
            {"another host that starts alike",
             from(page_call(13, "patch_info"), "http://hollowmere2-parche.example.com/index.html"),
             Reply::kNone, ""},
            {"not a string", {{"json", {{"id", 14}, {"cmd", "patch_info"}}}}, Reply::kNone, ""},
            {"no id", {{"text", R"({"cmd":"patch_info"})"}}, Reply::kNone, ""},
            {"still answering", page_call(16, "patch_info"), Reply::kValue, "info"},
            // The player's report, with the page's log, then onto the
            // clipboard by the window itself.
            {"get_report",
             page_call(20, "get_report",
                       {{"gamePath", game_},
                        {"log", json::array({"[9:05:07] Instalando…", "[9:05:09] Listo"})}}),
             Reply::kReport,
             "- Estado: Pristine\n```\n[9:05:07] Instalando…\n[9:05:09] Listo\n```\n"},
            {"get_report with a log of numbers",
             page_call(21, "get_report", {{"gamePath", game_}, {"log", json::array({1, 2})}}),
             Reply::kRejection,
             "el comando «get_report» necesita el argumento «log» como lista de hasta 40 textos "
             "de hasta 1000 bytes"},
            {"copy_text", page_call(22, "copy_text", {{"text", "Informe «ñ»\n"}}), Reply::kLiteral,
             R"({"copied":true})"},
            {"copy_text without text", page_call(23, "copy_text", json::object()),
             Reply::kRejection, "el comando «copy_text» necesita el argumento «text» como texto"},
            // A file of the game dropped on the window: the page stays, and
            // is given the game folder; nothing else takes the page away or
            // opens a window.
            {"a game file dropped",
             {{"navigate_to",
               file_uri(platform::join_path(game_, "HOLLOWMERE_2_Data\\StreamingAssets\\a036"))}},
             Reply::kNone,
             ""},
            {"another site", {{"navigate_to", "https://example.com/"}}, Reply::kNone, ""},
            {"a new window", {{"new_window", "https://example.com/"}}, Reply::kNone, ""},
            {"a dropped file in a new window", {{"new_window", file_uri(game_)}}, Reply::kNone, ""},
            // Alt+Tab away and back; minimised and restored.
            {"switched away and back", {{"switch_away", true}}, Reply::kNone, ""},
            {"minimised", {{"minimize", true}}, Reply::kNone, ""},
            // The page's process ends during an install: the page is loaded
            // again, and the install's answer reaches it as an event.
            {"an install whose page ends",
             [&] {
                 json line = page_call(30, "install", game);
                 line["fail_during"] = 1;
                 return line;
             }(),
             Reply::kNone, "install"},
            {"the reloaded page's first call", page_call(1, "patch_info"), Reply::kValue, "info"},
            {"restore on the reloaded page", page_call(2, "restore", game), Reply::kValue,
             "restore"},
            // The window as the player sees it, before it closes by itself.
            {"window", {{"window", true}}, Reply::kNone, ""},
            // A close asked for during a restore is held until it has
            // answered, and carried out at the page's next call, which is
            // not run; the game ends as it began.
            {"install again", page_call(17, "install", game), Reply::kValue, "install"},
            {"restore with a close", while_probed(page_call(18, "restore", game), true),
             Reply::kValue, "restore"},
            {"the call after it", page_call(19, "get_status", game), Reply::kNone, ""},
        };

        std::string script;
        for (const Fetch& f : kFetches)
            script += json{{"request", kOrigin + f.path}, {"broken", f.broken}}.dump() + "\n";
        for (const Call& c : calls_) {
            json line = c.line;
            if (c.reply == Reply::kNone) line["quiet"] = true;
            script += line.dump() + "\n";
        }
        const std::string script_file = *root_ / "script.jsonl";
        const std::string log_file = *root_ / "standin.jsonl";
        testing_support::write_bytes(script_file, script);
        testing_support::write_bytes(*root_ / "temp/.keep", "");

        // A DLL beside the runtime's, which it loads by its bare name.
        const std::string x64 = std::string(HM2_TEST_STANDIN_RUNTIME) + "\\EBWebView\\x64\\";
        testing_support::write_bytes(
            x64 + "hm2-standin-sibling.dll",
            testing_support::read_bytes(x64 + "EmbeddedBrowserWebView.dll"));
        forget_runtime();
        register_runtime(HM2_TEST_STANDIN_RUNTIME);
        {
            const testing_support::ScopedEnv temp(testing_support::temp_variable(),
                                                  (*root_ / "temp").c_str());
            const testing_support::ScopedEnv mode("HM2_STANDIN_MODE", "drive");
            const testing_support::ScopedEnv log("HM2_STANDIN_LOG", log_file.c_str());
            const testing_support::ScopedEnv lines("HM2_STANDIN_SCRIPT", script_file.c_str());
            run_ = testing_support::run_installer({});
            forget_runtime();
            // The same folder states again through test mode: the window's
            // run ended with the game as it began.
            // (A call the page is not answered, with a mode, ran all the same.)
            for (const Call& c : calls_)
                selftest_.push_back(
                    c.reply == Reply::kValue || (c.reply == Reply::kNone && !c.expected.empty())
                        ? testing_support::run_installer({"--selftest", c.expected, game_})
                              .standard_output
                        : "");
        }

        const std::string text = testing_support::read_bytes(log_file);
        for (std::size_t start = 0; start < text.size();) {
            const std::size_t end = text.find('\n', start);
            log_.push_back(json::parse(text.substr(start, end - start), nullptr, false));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }

    static void TearDownTestSuite() { root_.reset(); }

    static std::vector<json> events(std::string_view name) {
        std::vector<json> found;
        for (const json& e : log_)
            if (e.is_object() && e.value("event", "") == name) found.push_back(e);
        return found;
    }
    static json only(std::string_view name) {
        const auto found = events(name);
        EXPECT_EQ(found.size(), 1u) << name;
        return found.empty() ? json::object() : found.front();
    }
    // Where the first event named `name` is in the log (its size when none).
    static std::size_t position(std::string_view name) {
        for (std::size_t i = 0; i < log_.size(); ++i)
            if (log_[i].is_object() && log_[i].value("event", "") == name) return i;
        return log_.size();
    }
    // The script line of the call named `what`.
    static int step_of(std::string_view what) {
        for (std::size_t i = 0; i < calls_.size(); ++i)
            if (calls_[i].what == what) return static_cast<int>(std::size(kFetches) + i);
        ADD_FAILURE() << "no call " << what;
        return -1;
    }
    // What reached the page during one script line, in order: each answer
    // ("posted") and each event ("page_event"), with its place in the log.
    struct Delivery {
        std::size_t at;
        json logged;
        json message;
    };
    static std::vector<Delivery> deliveries(int step) {
        std::vector<Delivery> found;
        for (std::size_t i = 0; i < log_.size(); ++i) {
            const json& e = log_[i];
            if (!e.is_object() || e.value("step", -2) != step) continue;
            const std::string name = e.value("event", "");
            if (name == "posted" || name == "page_event")
                found.push_back({i, e, json::parse(e.value("json", ""), nullptr, false)});
        }
        return found;
    }
    static std::string page_hex() {
        const std::string page =
            testing_support::read_bytes(platform::join_path(HM2_TEST_SOURCE_DIR, "ui\\index.html"));
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (const char c : page) {
            out += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
            out += kDigits[static_cast<unsigned char>(c) & 0xF];
        }
        return out;
    }
    // The response the installer made for `uri`, when the stand-in asked.
    static void expect_response(const std::string& uri, int status, bool is_page) {
        SCOPED_TRACE(uri);
        std::optional<json> request;
        for (const json& e : events("request"))
            if (e.value("uri", "") == uri) request = e;
        ASSERT_TRUE(request);
        EXPECT_EQ((*request)["filtered"], true);
        EXPECT_EQ((*request)["returned"], 0);
        json response = (*request)["response"];
        ASSERT_TRUE(response.is_object()) << request->dump();
        EXPECT_EQ(response["status"], status);
        if (is_page) {
            EXPECT_EQ(response["reason"], "OK");
            const std::string headers = response["headers"];
            EXPECT_NE(
                ("\r\n" + headers + "\r\n").find("\r\nContent-Type: text/html; charset=utf-8\r\n"),
                std::string::npos)
                << headers;
            const std::string body = response.value("body", "");
            EXPECT_TRUE(body == page_hex())
                << "the body has " << body.size() / 2 << " bytes, not the page's";
        } else {
            EXPECT_TRUE(response["body"].is_null() || response["body"] == "") << response.dump();
        }
    }

    static inline std::unique_ptr<testing_support::TempDir> root_;
    static inline std::string game_;
    static inline std::vector<Call> calls_;
    static inline std::vector<std::string> selftest_;  // per call
    static inline platform::ProcessResult run_;
    static inline std::vector<json> log_;
};

// The runtime's DLL stays loaded until the process ends: its own threads
// may outlive the objects, so it is neither asked nor unloaded.
TEST_F(DrivenWindow, KeepsTheRuntimeLoadedUntilTheProcessEnds) {
    EXPECT_TRUE(events("can_unload_now").empty());
    for (const json& e : events("unloaded")) EXPECT_EQ(e["process_ending"], true) << e.dump();
}

// Each handler the host gave the web view is removed with its own token
// before the web view is closed.
TEST_F(DrivenWindow, RemovesItsHandlersBeforeClosingTheWebView) {
    for (const char* name : {"WebMessageReceived", "WebResourceRequested", "ProcessFailed",
                             "NavigationStarting", "NewWindowRequested"}) {
        SCOPED_TRACE(name);
        EXPECT_LT(position(std::string("add_") + name), position("navigate"));
        const json removed = only(std::string("remove_") + name);
        EXPECT_EQ(removed["matches"], true) << removed.dump();
        EXPECT_LT(position(std::string("remove_") + name), position("close"));
    }
}

// The process looks for DLLs in System32 alone; the runtime's DLL still
// finds a DLL of its own folder by name once the host has loaded it.
TEST_F(DrivenWindow, LetsTheRuntimeFindItsOwnDlls) {
    const json sibling = only("sibling_loaded");
    EXPECT_EQ(sibling["loaded"], true) << sibling.dump();
}

TEST_F(DrivenWindow, TellsTheWebViewWhenTheWindowMoves) {
    const std::size_t moving = position("moving");
    ASSERT_LT(moving, log_.size());
    bool told = false;
    for (std::size_t i = moving; i < log_.size(); ++i)
        told = told || log_[i].value("event", "") == "NotifyParentWindowPositionChanged";
    EXPECT_TRUE(told);
}

TEST_F(DrivenWindow, EndsWithZeroWhenClosedAndLetsGoOfEverything) {
    EXPECT_EQ(run_.exit_code, 0);
    EXPECT_EQ(run_.standard_output, "");
    EXPECT_EQ(run_.standard_error, "");
    ASSERT_FALSE(log_.empty());
    for (const json& e : log_) {
        ASSERT_TRUE(e.is_object()) << "a log line is not JSON";
        for (const char* fault : {"error", "unexpected_call", "slot_mismatch", "timeout",
                                  "terminated", "no_answer", "probes_cut"})
            EXPECT_NE(e.value("event", ""), fault) << e.dump();
    }
    EXPECT_EQ(events("slots_checked").size(), 1u);

    json created = only("create_environment");
    EXPECT_EQ(created["runtime_type"], 0);  // the installed runtime
    EXPECT_TRUE(created.value("user_data_folder", "").ends_with("\\com.hollowmere2esp.patcher"))
        << created.dump();
    for (const char* delivered :
         {"environment_delivered", "controller_delivered", "add_script_completed"})
        EXPECT_EQ(only(delivered)["returned"], 0) << delivered;

    // The window exists, still hidden, once the environment is there.
    EXPECT_LT(position("environment_delivered"), position("create_controller"));
    json controller = only("create_controller");
    EXPECT_EQ(controller["is_window"], true);
    EXPECT_EQ(controller["visible"], false);

    // Closed once, by the host itself after the held close; then every
    // object is released.
    EXPECT_EQ(events("close").size(), 1u);
    EXPECT_EQ(only("environment_released")["others_alive"], 0);
    EXPECT_LT(position("close"), position("environment_released"));
}

TEST_F(DrivenWindow, ServesTheEmbeddedPageAndNothingElse) {
    EXPECT_EQ(only("add_filter")["uri"], kOrigin + "/*");
    EXPECT_EQ(only("navigate")["uri"], kOrigin + "/index.html");
    expect_response(kOrigin + "/index.html", 200, true);
    for (const Fetch& f : kFetches) expect_response(kOrigin + f.path, f.status, f.is_page);
}

TEST_F(DrivenWindow, InjectsTheBridgeBeforeThePageLoads) {
    const std::string script = only("add_script").value("script", "");
    EXPECT_NE(script.find("defineProperty(window, 'hollowmere2Parche'"), std::string::npos)
        << script;
    EXPECT_NE(script.find("window.chrome.webview"), std::string::npos) << script;
    EXPECT_NE(script.find("postMessage"), std::string::npos) << script;
    EXPECT_EQ(script.find("NAME"), std::string::npos) << script;
    EXPECT_EQ(script.find("TRANSPORT"), std::string::npos) << script;
    const std::size_t navigation = position("navigate");
    // The runtime adds the script asynchronously: the page is asked for
    // only once it said the script is in place.
    EXPECT_LT(position("script_in_place"), navigation);
    for (const char* before :
         {"add_script", "add_WebMessageReceived", "add_WebResourceRequested", "add_filter"})
        EXPECT_LT(position(before), navigation) << before;
}

TEST_F(DrivenWindow, AnswersEachCallOfItsOwnPageOnly) {
    const int first_step = static_cast<int>(std::size(kFetches));
    std::vector<std::vector<json>> answers(calls_.size());
    for (const json& e : events("posted")) {
        const int call = e.value("step", -1) - first_step;
        ASSERT_TRUE(call >= 0 && call < static_cast<int>(calls_.size())) << e.dump();
        answers[static_cast<std::size_t>(call)].push_back(
            json::parse(e.value("json", ""), nullptr, false));
    }
    for (std::size_t i = 0; i < calls_.size(); ++i) {
        const Call& c = calls_[i];
        SCOPED_TRACE(c.what);
        if (c.reply == Reply::kNone) {
            EXPECT_TRUE(answers[i].empty()) << answers[i].front().dump();
            continue;
        }
        EXPECT_EQ(answers[i].size(), 1u);
        if (answers[i].size() != 1) continue;
        const json id = json::parse(c.line["text"].get<std::string>())["id"];
        if (c.reply == Reply::kReport) {
            const json& answer = answers[i].front();
            EXPECT_EQ(answer["ok"], true) << answer.dump();
            const std::string report = answer["value"].value("report", "");
            std::size_t start = 0;
            for (std::size_t end; (end = c.expected.find('\n', start)) != std::string::npos;
                 start = end + 1)
                EXPECT_NE(report.find(c.expected.substr(start, end + 1 - start)), std::string::npos)
                    << report;
            continue;
        }
        const bool ok = c.reply == Reply::kValue || c.reply == Reply::kLiteral;
        json expected = {{"id", id}, {"ok", ok}};
        if (c.reply == Reply::kValue)
            expected["value"] = json::parse(selftest_[i], nullptr, false);
        else if (c.reply == Reply::kLiteral)
            expected["value"] = json::parse(c.expected);
        else
            expected["error"] = c.expected;
        EXPECT_EQ(answers[i].front(), expected) << "test mode printed " << selftest_[i];
    }
    // The install really happened in between, whatever test mode says.
    const auto state_after = [&](std::string_view what) {
        for (std::size_t i = 0; i < calls_.size(); ++i)
            if (calls_[i].what == what && answers[i].size() == 1 &&
                answers[i].front()["value"].is_object())
                return answers[i].front()["value"].value("state", "");
        return std::string();
    };
    EXPECT_EQ(state_after("get_status installed"), "Patched");
    EXPECT_EQ(state_after("get_status restored"), "Pristine");
}

TEST_F(DrivenWindow, TurnsOffWhatThePlayerHasNoUseFor) {
    std::map<std::string, bool> settings;
    for (const json& e : events("setting")) settings[e["name"]] = e["value"];
    const std::map<std::string, bool> expected = {
        {"IsScriptEnabled", true},
        {"IsWebMessageEnabled", true},
        {"IsStatusBarEnabled", false},
        {"AreDevToolsEnabled", false},
        {"AreDefaultContextMenusEnabled", false},
        {"AreHostObjectsAllowed", false},
        {"IsZoomControlEnabled", false},
        {"AreBrowserAcceleratorKeysEnabled", false},
    };
    EXPECT_EQ(settings, expected);
}

TEST_F(DrivenWindow, ShowsAFixedSizeWindowCentredWithTitleAndIcon) {
    json window = only("window");
    ASSERT_TRUE(window.contains("outer")) << "the stand-in saw no window";
    const int dpi = window.value("dpi", 0);
    ASSERT_GT(dpi, 0);
    const int width = ::MulDiv(620, dpi, 96);
    const int height = ::MulDiv(600, dpi, 96);
    EXPECT_EQ(window["client"], json::array({width, height})) << "at " << dpi << " DPI";
    EXPECT_EQ(window["visible"], true);
    EXPECT_EQ(window["title"], "HOLLOWMERE 2 — Parche en Español");
    EXPECT_EQ(window["small_icon"], 16);
    const auto style = window.value("style", 0u);
    EXPECT_EQ(style & WS_THICKFRAME, 0u);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0u);
    EXPECT_EQ(style & WS_MINIMIZEBOX, static_cast<unsigned>(WS_MINIMIZEBOX));
    EXPECT_EQ(style & WS_CAPTION, static_cast<unsigned>(WS_CAPTION));
    const json& outer = window["outer"];
    const json& work = window["work_area"];
    const int dx =
        outer[0].get<int>() + outer[2].get<int>() - work[0].get<int>() - work[2].get<int>();
    const int dy =
        outer[1].get<int>() + outer[3].get<int>() - work[1].get<int>() - work[3].get<int>();
    EXPECT_LE(std::abs(dx), 1) << window.dump();
    EXPECT_LE(std::abs(dy), 1) << window.dump();

    // The web view fills the content area, shown and focused.
    const auto bounds = events("put_Bounds");
    ASSERT_FALSE(bounds.empty());
    EXPECT_EQ(bounds.back()["rect"], json::array({0, 0, width, height}));
    const auto visible = events("put_IsVisible");
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible.front()["value"], true);
}

// The keyboard goes into the web view once the window is shown (not while
// it is hidden, when it cannot take it) and again each time the window is
// activated, so that keys reach the page without a click.
TEST_F(DrivenWindow, GivesTheKeyboardToThePageWhenShownAndActivated) {
    const auto focus = events("MoveFocus");
    ASSERT_FALSE(focus.empty());
    for (const json& e : focus) {
        EXPECT_EQ(e["reason"], 0) << e.dump();  // programmatic
        EXPECT_EQ(e["window_visible"], true) << e.dump();
    }
    const std::size_t back = position("switched_back");
    ASSERT_LT(back, log_.size());
    EXPECT_EQ(log_[back]["active_is_host"], true);
    EXPECT_EQ(only("switched_away")["active_is_host"], false);
    bool refocused = false;
    for (std::size_t i = position("switched_away"); i < log_.size() && !refocused; ++i)
        refocused = log_[i].value("event", "") == "MoveFocus";
    EXPECT_TRUE(refocused) << "no MoveFocus after the window was activated again";
}

// Minimised, the web view is told it is hidden; restored, shown.
TEST_F(DrivenWindow, HidesTheWebViewWhileMinimised) {
    std::vector<json> between;  // put_IsVisible from the minimising on
    for (std::size_t i = position("minimizing"); i < position("restored") && i < log_.size(); ++i)
        if (log_[i].value("event", "") == "put_IsVisible") between.push_back(log_[i]["value"]);
    EXPECT_EQ(between, (std::vector<json>{false, true}));
}

// A file or folder dropped on the window (a navigation to its file: address)
// is refused, the page stays and gets the game folder; every other page and
// every new window is refused; the page's own loads are not.
TEST_F(DrivenWindow, ShowsItsOwnPageAloneAndTakesADroppedFolder) {
    EXPECT_TRUE(events("page_left").empty());
    for (const json& e : events("navigation_starting")) {
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e["handled"], true);
        EXPECT_EQ(e["cancelled"], e["why"] == "script");
    }
    for (const char* what : {"a game file dropped", "another site"})
        EXPECT_EQ(deliveries(step_of(what)).empty(), std::string(what) == "another site") << what;
    const auto dropped = deliveries(step_of("a game file dropped"));
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.front().message,
              (json{{"event", {{"type", "dropped"}, {"gamePath", game_}}}}));
    const auto windows = events("new_window");
    ASSERT_EQ(windows.size(), 2u);
    for (const json& e : windows) EXPECT_EQ(e["handled"], true) << e.dump();
    const auto in_window = deliveries(step_of("a dropped file in a new window"));
    ASSERT_EQ(in_window.size(), 1u);
    EXPECT_EQ(in_window.front().message["event"]["type"], "dropped");
}

// The page's process ended during an install: the page is loaded again (and
// served), the install goes on, and its answer reaches the new page as an
// event once that page calls, never as an answer to the new page's calls.
TEST_F(DrivenWindow, ReloadsACrashedPageAndTellsItTheInstallsAnswer) {
    const int crashed = step_of("an install whose page ends");
    const auto failed = events("process_failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed.front()["kind"], 1);
    EXPECT_EQ(failed.front()["step"], crashed);
    EXPECT_EQ(failed.front()["window_exists"], true);
    EXPECT_EQ(events("reload").size(), 1u);
    std::optional<json> reloaded;
    for (const json& e : events("request"))
        if (e.value("why", "") == "reload") reloaded = e;
    ASSERT_TRUE(reloaded) << "the page was not asked for again";
    EXPECT_EQ((*reloaded)["response"].value("status", 0), 200);

    std::vector<json> answers;
    for (const json& e : events("page_event")) {
        const json event = json::parse(e.value("json", ""), nullptr, false)["event"];
        if (event.value("type", "") == "answer") answers.push_back(event);
    }
    ASSERT_EQ(answers.size(), 1u);
    const auto i = static_cast<std::size_t>(crashed - static_cast<int>(std::size(kFetches)));
    EXPECT_EQ(answers.front(), (json{{"type", "answer"},
                                     {"command", "install"},
                                     {"reply", json::parse(selftest_[i], nullptr, false)}}));
    // It came before the answer of the new page's first call (the install's
    // last progress reports may come first; the page shows them not).
    const auto first = deliveries(step_of("the reloaded page's first call"));
    ASSERT_FALSE(first.empty());
    std::size_t answer_at = first.size();
    for (std::size_t i = 0; i < first.size() && answer_at == first.size(); ++i)
        if (first[i].message["event"].value("type", "") == "answer") answer_at = i;
    EXPECT_LT(answer_at, first.size() - 1);
    EXPECT_EQ(first.back().logged.value("event", ""), "posted");
}

TEST_F(DrivenWindow, KeepsAnsweringTheSystemWhileItWorks) {
    for (const char* what : {"install", "restore"}) {
        SCOPED_TRACE(what);
        std::optional<json> answer;
        for (const Delivery& d : deliveries(step_of(what)))
            if (d.logged.value("event", "") == "posted") answer = d.logged;
        ASSERT_TRUE(answer);
        ASSERT_TRUE((*answer)["probes"].is_object()) << answer->dump();
        const json& probes = (*answer)["probes"];
        // Every WM_NULL sent from the first moment of the call to its answer
        // was answered within 100 ms, and they covered the call (one every
        // 20 ms plus the answer's own time).
        EXPECT_EQ(probes.value("unanswered", -1), 0) << answer->dump();
        const auto elapsed = answer->value("elapsed_ms", 0);
        EXPECT_GE(probes.value("count", 0), std::max(1, elapsed / 120)) << answer->dump();
        std::cout << what << ": " << elapsed << " ms, " << probes.value("count", 0)
                  << " probes, slowest " << probes.value("slowest_ms", 0.0) << " ms\n";
    }
}

TEST_F(DrivenWindow, SendsProgressInOrderAndTheAnswerOnce) {
    std::vector<std::string> keys;
    for (const std::string& relative : testing_support::sample_relative_paths())
        keys.push_back(relative.substr(relative.find_last_of("\\/") + 1));
    struct Run {
        const char* what;
        std::set<std::string> steps;  // those each file goes through
    };
    const Run runs[] = {
        {"install", {"checking", "backup", "applying", "verifying"}},
        {"restore", {"restoring"}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        const auto delivered = deliveries(step_of(run.what));
        std::vector<json> progress;
        int answers = 0;
        for (const Delivery& d : delivered) {
            ASSERT_TRUE(d.message.is_object()) << d.logged.dump();
            if (d.logged.value("event", "") == "posted") {
                ++answers;
                continue;
            }
            EXPECT_EQ(answers, 0) << "an event after the answer: " << d.logged.dump();
            const json& event = d.message["event"];
            if (event.value("type", "") == "progress") progress.push_back(event);
        }
        EXPECT_EQ(answers, 1);
        ASSERT_FALSE(progress.empty());

        std::map<std::string, std::set<std::string>> seen;  // key -> steps
        double before = 0;
        for (const json& p : progress) {
            SCOPED_TRACE(p.dump());
            EXPECT_EQ(p.value("count", 0), 6);
            const int number = p.value("number", 0);
            ASSERT_TRUE(number >= 1 && number <= 6);
            EXPECT_EQ(p.value("key", ""), keys[static_cast<std::size_t>(number - 1)]);
            EXPECT_TRUE(run.steps.contains(p.value("step", ""))) << "an unexpected step";
            const double fraction = p.value("fraction", -1.0);
            EXPECT_GE(fraction, before) << "the bar went back";
            EXPECT_LE(fraction, 1.0);
            before = fraction;
            seen[p.value("key", "")].insert(p.value("step", ""));
        }
        // Each file went through each step, and the last report is the end.
        for (const std::string& key : keys) EXPECT_EQ(seen[key], run.steps) << key;
        EXPECT_EQ(progress.back().value("fraction", 0.0), 1.0);
        EXPECT_EQ(progress.back().value("number", 0), 6);
    }
}

TEST_F(DrivenWindow, HoldsACloseWhileItWorksAndClosesOnceItHasAnswered) {
    const int restore = step_of("restore with a close");
    const auto requested = events("close_requested");
    ASSERT_EQ(requested.size(), 1u);
    EXPECT_EQ(requested.front().value("step", -1), restore);
    const std::size_t asked = position("close_requested");

    // The page is told why, before the restore's answer; the window stays.
    std::optional<std::size_t> held;
    std::optional<Delivery> answer;
    for (const Delivery& d : deliveries(restore)) {
        if (d.logged.value("event", "") == "posted")
            answer = d;
        else if (d.message["event"] == json{{"type", "closeHeld"}})
            held = d.at;
    }
    ASSERT_TRUE(held) << "no closeHeld event";
    ASSERT_TRUE(answer);
    EXPECT_LT(asked, *held);
    EXPECT_LT(*held, answer->at);
    EXPECT_EQ(answer->logged.value("window_visible", false), true);
    // The restore went on to its own end (the answer test compares it with
    // test mode); the page's next call closed the window, unanswered, and
    // the stand-in never had to ask again.
    EXPECT_LT(answer->at, position("close"));
    EXPECT_TRUE(deliveries(step_of("the call after it")).empty());
    EXPECT_TRUE(events("closing").empty());
}

TEST_F(DrivenWindow, ShowsThePageGroundBeforeThePage) {
    // #12171A: under the web view until the page paints, and in the window
    // itself before the web view does.
    const json ground = json::array({0x12, 0x17, 0x1A});
    const json colour = only("put_DefaultBackgroundColor");
    EXPECT_EQ(colour["argb"], json::array({0xFF, 0x12, 0x17, 0x1A}));
    EXPECT_LT(position("put_DefaultBackgroundColor"), position("put_IsVisible"));
    EXPECT_LT(position("put_DefaultBackgroundColor"), position("navigate"));
    EXPECT_EQ(only("window")["background"], ground);
}

}  // namespace
