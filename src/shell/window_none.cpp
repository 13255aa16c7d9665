/*
 * Window mode for a build without a window: it points to --selftest and returns 101.
 */
#include "platform/console.h"
#include "shell/window.h"

namespace shell {

int run_window_mode() {
    platform::write_standard_error(
        "hollowmere2-parche: this build has no installer window yet; "
        "use --selftest <detect|info|status|install|restore> [gamePath]\n");
    return 101;
}

}  // namespace shell
