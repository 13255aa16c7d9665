#pragma once
// What the process settles about itself before it does anything else; the
// entry point calls it first.

namespace platform {

// Makes every later library load take system libraries from the system's own
// folder only, never from the folder the program was started from or the
// current folder (where a player's downloads lie beside the installer).
//
// Win32: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) for every
// LoadLibrary that follows, in this process and in the libraries it loads.
// The imports resolved before any code runs are covered by the executable
// itself: its load configuration carries the same flag as its dependent load
// flags (honoured from Windows 10 1607 on), and it imports only DLLs on
// Windows' known-DLL list, which are always taken from System32 (BCrypt,
// which is not on it, is loaded through this search order when first used).
// POSIX: nothing; the dynamic loader's own rules stand.
void restrict_library_search();

}  // namespace platform
