#pragma once
// Whether another program holds a file so that it cannot be replaced now: a
// running game keeps its data files open.

#include <string>
#include <vector>

namespace platform {

struct FileUse {
    bool in_use = false;
    // The programs holding it, as the system names them, each once; empty
    // when the system cannot tell.
    std::vector<std::string> programs;
};

// Win32: the file is held when it cannot be opened for deletion (DELETE
// access) with every sharing mode allowed: a sharing or lock violation. Any
// other failure (no such file, access denied) is not a holder and is left to
// the step that meets it. The holders are named through the Restart Manager
// (RmStartSession, RmRegisterResources, RmGetList), whose rstrtmgr.dll is
// loaded from System32 only; without it, or when it names nobody, the list
// is empty.
// POSIX: nothing locks a file against rename or unlink, so nothing is held.
FileUse file_use(const std::string& path);

}  // namespace platform
