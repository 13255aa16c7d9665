// The process-wide DLL search order that the entry point sets first: after
// restrict_library_search a DLL is no longer taken from the program's own
// folder, while a system DLL named alone still loads, from System32.
//
// The build puts planted.dll (planted_dll.cpp, which leaves a marker beside
// itself when loaded) in the folder of this test program. This program has
// one case: the order it sets lasts for the rest of the process.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/startup.h"

namespace {

std::filesystem::path program_folder() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(std::wstring(path, n)).parent_path();
}

TEST(RestrictLibrarySearch, TheProgramsFolderIsNoLongerSearched) {
    const auto marker = program_folder() / L"planted.dll.loaded";
    std::filesystem::remove(marker);

    // The standard order looks in the program's folder first.
    const HMODULE before = ::LoadLibraryW(L"planted.dll");
    ASSERT_NE(before, nullptr) << "planted.dll should lie beside " << program_folder();
    ::FreeLibrary(before);
    EXPECT_TRUE(std::filesystem::exists(marker));
    std::filesystem::remove(marker);

    platform::restrict_library_search();
    EXPECT_EQ(::LoadLibraryW(L"planted.dll"), nullptr);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(marker));

    const HMODULE system = ::LoadLibraryW(L"bcrypt.dll");
    ASSERT_NE(system, nullptr);
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(system, path, MAX_PATH);
    wchar_t system32[MAX_PATH];
    const UINT m = ::GetSystemDirectoryW(system32, MAX_PATH);
    EXPECT_EQ(std::filesystem::path(std::wstring(path, n)).parent_path(),
              std::filesystem::path(std::wstring(system32, m)));
    ::FreeLibrary(system);
}

}  // namespace
