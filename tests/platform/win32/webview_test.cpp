// Window mode of the Windows build without a working WebView2 runtime: the
// runtime missing, registered but absent, or present but failing (a stand-in
// DLL of the tests'). Each case must end with 101 and the reason on standard
// error, without a crash and without a message box (standard error is
// redirected here, so a box would hang the run until its timeout).
//
// The program runs in a Wine prefix of its own (WINEPREFIX set by the
// build); the per-user runtime key written here touches nothing else, and
// every case removes it before and after.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/wide.h"
#include "support/test_support.h"

namespace {

constexpr const wchar_t* kClientState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

void forget_runtime() {
    ::RegDeleteKeyExW(HKEY_CURRENT_USER, kClientState, KEY_WOW64_32KEY, 0);
}

void register_runtime(const std::string& folder) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kClientState, 0, nullptr, 0,
                                KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = platform::win32::to_wide(folder);
    const LONG set =
        ::RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    ASSERT_EQ(set, ERROR_SUCCESS);
}

struct Case {
    const char* name;
    const char* folder;  // registered as the runtime's folder; null for none
    const char* mode;    // HM2_STANDIN_MODE
    std::string reason;  // what standard error must say after the common prefix
};

TEST(WindowModeWithoutRuntime, EndsWith101AndTheReason) {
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
        const auto run = testing_support::run_installer({});
        forget_runtime();
        EXPECT_EQ(run.exit_code, 101);
        EXPECT_EQ(run.standard_output, "");
        const std::string prefix = std::string("running the application failed: ") + c.reason;
        EXPECT_TRUE(run.standard_error.starts_with(prefix)) << run.standard_error;
        EXPECT_TRUE(run.standard_error.ends_with("\n")) << run.standard_error;
    }
    ::SetEnvironmentVariableA("HM2_STANDIN_MODE", nullptr);
}

}  // namespace
