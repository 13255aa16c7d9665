#include "platform/dialogs.h"

namespace platform {

Result<std::unique_ptr<DesktopDialogs>> open_desktop_dialogs(const std::string&,
                                                             const std::string&) {
    return fail("the desktop's dialog programs are not used on Windows");
}

bool notify_without_dialogs(const std::string&, const std::string&) {
    return false;
}

Result<std::string> dialog_program_version() {
    return fail("the desktop's dialog programs are not used on Windows");
}

Result<void> web_view_library() {
    return {};
}

}  // namespace platform
