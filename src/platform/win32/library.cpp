/*
 * Loads DLLs with LoadLibraryExW and returns a failed load as the system's error text, so a
 * Library is only built around a non-null module.
 */
#include "platform/win32/library.h"

#include "platform/os_error.h"

namespace platform::win32 {

Result<Library> Library::system(const wchar_t* name) {
    const HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return fail(last_os_error_text());
    return Library(module);
}

Result<Library> Library::at(const std::wstring& path) {
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR needs a fully qualified path; a relative one makes the load
    // fail.
    const HMODULE module = ::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return fail(last_os_error_text());
    return Library(module);
}

}  // namespace platform::win32
