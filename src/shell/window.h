#pragma once

namespace shell {

// Window mode: opens the installer window and runs its event loop until the
// user closes it. Returns the process exit code: 0 when the window closed,
// 101 (with a message on standard error) when it could not be made. Where
// the web view cannot be had at all (no WebKitGTK; on Windows a WebView2
// runtime missing or failing before the page shows) the desktop's dialogs
// run the operations instead (shell/dialog_mode.h), with their exit codes.
int run_window_mode();

}  // namespace shell
