// «Verificar en Steam» on Windows: the address reaches the handler that the
// registry names for "steam:" through the real ShellExecuteW, as Steam's
// installer registers itself. Under Wine the handler is the tests' child
// program, which writes its arguments into a file; the keys live in the
// test's own prefix and are removed before and after.
#include "platform/url_opener.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/wide.h"
#include "support/test_support.h"

namespace platform {
namespace {

using testing_support::TempDir;

constexpr const wchar_t* kScheme = L"Software\\Classes\\steam";

void remove_scheme() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kScheme);
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kScheme);
}

void set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value) {
    HKEY k = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(
        ::RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
        ERROR_SUCCESS);
    ::RegCloseKey(k);
}

class OpenUrl : public ::testing::Test {
protected:
    OpenUrl() { remove_scheme(); }
    ~OpenUrl() override { remove_scheme(); }
    TempDir dir_;
};

TEST_F(OpenUrl, HandsTheAddressToTheRegisteredHandler) {
    // ASCII: the child opens it through the C library's narrow fopen.
    const std::string record = dir_ / "asked-steam.txt";
    // As Steam registers itself: a URL protocol whose open command takes
    // the address as "%1".
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        set_text(root, kScheme, nullptr, L"URL:steam protocol");
        set_text(root, kScheme, L"URL Protocol", L"");
        set_text(root, std::wstring(kScheme) + L"\\shell\\open\\command", nullptr,
                 L"\"" + win32::to_wide(testing_support::child_exe()) + L"\" \"argsto:" +
                     win32::to_wide(record) + L"\" \"%1\"");
    }
    const auto opened = open_url("steam://validate/1451230");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "ShellExecuteW");
    std::string written;
    for (int i = 0; i < 200; ++i) {
        written = testing_support::file_exists(record) ? testing_support::read_bytes(record) : "";
        if (written.find("steam://") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(written.find("steam://validate/1451230"), std::string::npos) << written;
}

TEST_F(OpenUrl, SaysWhyWithoutAHandler) {
    const auto opened = open_url("steam://validate/1451230");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("ShellExecuteW: ")) << opened.error();
}

}  // namespace
}  // namespace platform
