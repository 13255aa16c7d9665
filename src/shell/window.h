#pragma once

namespace shell {

// Window mode: opens the installer window and runs its event loop until the
// user closes it. Returns the process exit code: 0 when the window closed,
// 101 (with a message on standard error) when it could not be made.
int run_window_mode();

}  // namespace shell
