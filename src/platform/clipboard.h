#pragma once
// The system clipboard, for the text the player copies from the window (the
// report asked for help with). The web view's own clipboard API may refuse a
// page served from the program, so the copy goes through the shell.

#include <string>

#include "platform/result.h"

namespace platform {

// Puts `text` (UTF-8) on the clipboard as plain text, replacing what was
// there. On the UI thread, while the window exists (a Webview has been
// created); the error says why the clipboard refused.
// POSIX: GTK's CLIPBOARD selection (the one Ctrl+V pastes), then handed to
// the desktop's clipboard manager where there is one, so that it outlives
// the window. GTK must already be loaded by the window.
// Win32: CF_UNICODETEXT, owned by a message-only window made for the copy;
// the data stays on the clipboard after that window goes.
Result<void> copy_to_clipboard(const std::string& text);

}  // namespace platform
