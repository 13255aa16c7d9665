#include "platform/dialogs.h"

namespace platform {

Result<std::unique_ptr<DesktopDialogs>> open_desktop_dialogs(const std::string&) {
    return fail("the desktop's dialog programs are not used on Windows");
}

Result<std::string> dialog_program_version() {
    return fail("the desktop's dialog programs are not used on Windows");
}

Result<void> web_view_library() {
    return {};
}

}  // namespace platform
