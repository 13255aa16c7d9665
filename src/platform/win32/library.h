#pragma once
// A DLL the program loads at run time instead of importing it, and takes
// entry points from. A module loaded here is never freed: the entry points
// taken from it stay valid until the process ends, and a library that runs
// threads of its own (the web view runtime) is never unloaded under them.
//
// Where a DLL is looked for matters: an imported DLL that is not on
// Windows' known-DLL list is looked for first in the executable's folder,
// where anyone who can put a file beside it (a downloads folder) could have
// a DLL of that name loaded. Neither function below looks there, nor in the
// current folder or on PATH.
#include <windows.h>

#include <string>

#include "platform/result.h"

namespace platform::win32 {

class Library {
public:
    // The system DLL `name` ("bcrypt.dll") from System32 alone.
    static Result<Library> system(const wchar_t* name);
    // The DLL at the absolute `path`; the DLLs it needs come from its own
    // folder and from System32.
    static Result<Library> at(const std::wstring& path);

    // The export `name` as a function of type F, or null when there is none.
    template <class F>
    F function(const char* name) const {
        return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
    }

private:
    explicit Library(HMODULE module) : module_(module) {}
    HMODULE module_;
};

}  // namespace platform::win32
