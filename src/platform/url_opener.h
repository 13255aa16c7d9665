#pragma once
// Handing an address to the program the desktop has for its scheme: for
// "steam://validate/<appid>", Steam itself, which then verifies the game's
// files.
//
// The address is passed as one argument (POSIX) or as the file to open
// (Win32), never through a shell; the caller builds it from trusted parts.
//
// POSIX: the desktop's opener, xdg-open, else `gio open`; where neither is
// on PATH, or the one found fails, Steam's own executable (`steam` on PATH)
// with the address, as Steam's launcher hands it to a running Steam. The
// program starts in a session of its own with its standard streams on
// /dev/null, so that whatever it starts (Steam itself, when it was not
// running) lives on without the installer. It is waited for a few seconds:
// an exit code other than 0 in that time is a failure; still running then
// counts as handed over, and it is reaped when it ends.
// Win32: ShellExecuteW with the verb "open", which asks the handler
// registered for the scheme (HKEY_CLASSES_ROOT\steam).

#include <string>

#include "platform/result.h"

namespace platform {

// The program that took the address ("xdg-open", "gio", "steam"; Win32
// "ShellExecuteW"), or why none could.
Result<std::string> open_url(const std::string& url);

}  // namespace platform
