#include "platform/webview_common.h"

#include <cstddef>

namespace platform {

bool is_bridge_global_name(const std::string& name) {
    if (name.empty()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

Result<void> check_webview_setup(const WebviewSetup& setup) {
    if (!is_bridge_global_name(setup.bridge_global))
        return fail("the bridge's global name \"" + setup.bridge_global +
                    "\" is not a JavaScript identifier");
    const auto& description = setup.window;
    if (!description.icon_rgba.empty() &&
        (description.icon_size <= 0 ||
         description.icon_rgba.size() != 4u * static_cast<std::size_t>(description.icon_size) *
                                             static_cast<std::size_t>(description.icon_size)))
        return fail("the window icon's bytes do not match its size");
    return {};
}

const PageAsset* find_asset(const std::vector<PageAsset>& assets, std::string_view path) {
    for (const auto& asset : assets)
        if (asset.path == path) return &asset;
    return nullptr;
}

std::string bridge_script_for(std::string_view script, const std::string& name) {
    std::string filled(script);
    for (std::size_t at = filled.find("NAME"); at != std::string::npos;
         at = filled.find("NAME", at + name.size()))
        filled.replace(at, 4, name);
    return filled;
}

}  // namespace platform
