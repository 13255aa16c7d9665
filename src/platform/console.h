#pragma once
// The process's standard output and standard error.
//
// Win32: the executable is a GUI-subsystem program and attaches to no
// console, so standard output exists only when a parent redirected it.

#include <string_view>

#include "platform/result.h"

namespace platform {

// Writes all of `bytes` to standard output. Returns false, without error, when
// the process has no standard output at all; an error when one exists but the
// write fails.
Result<bool> write_standard_output(std::string_view bytes);

// Best effort; nothing to report to when this fails.
void write_standard_error(std::string_view bytes);

// Tells a player who has no console what standard error says to one who
// has: Win32, a message box (`error` with the error icon) when the process
// has no standard error, as when it was started by a double-click; it
// returns once the box is closed. Nothing when there is a standard error,
// and nothing on POSIX (the window's failures there reach standard error).
void tell_player_without_console(std::string_view title, std::string_view text, bool error);

}  // namespace platform
