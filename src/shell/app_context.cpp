/*
 * Builds the shell's context from constants and two items linked into the executable.
 * build_context reads both items through their accessors and checks them before it fills in the
 * web view setup, so a bad item yields an error text and no context.
 */
#include "shell/app_context.h"

#include "platform/linked_item.h"

// Defined by the build (cmake/Embed.cmake).
HM2_LINKED_ITEM(page);
HM2_LINKED_ITEM(window_icon);

namespace shell {
namespace {

constexpr int kIconSize = 16;

}  // namespace

std::span<const std::byte> embedded_page() {
    return platform::linked_bytes(hm2_item_page, hm2_item_page_end);
}

std::span<const std::byte> embedded_window_icon() {
    return platform::linked_bytes(hm2_item_window_icon, hm2_item_window_icon_end);
}

platform::Result<AppContext> build_context() {
    AppContext context;
    context.config = {
        .product_name = "HOLLOWMERE2 Parche ES",
        .identifier = "com.hollowmere2esp.patcher",
        .package_name = "hollowmere2-parche",
    };

    const auto page = embedded_page();
    if (page.empty()) return platform::fail("the compiled-in page ui/index.html is empty");
    const auto icon = embedded_window_icon();
    // Four bytes per pixel, so 4 × 16 × 16 = 1024. make_icon copies every whole pixel it is given
    // into a bitmap of icon_size squared, so longer data would be written past its end.
    if (icon.size() != 4u * kIconSize * kIconSize)
        return platform::fail("the compiled-in window icon has " + std::to_string(icon.size()) +
                              " bytes instead of " + std::to_string(4 * kIconSize * kIconSize));

    auto& setup = context.webview;
    setup.program_name = context.config.package_name;
    setup.application_name = context.config.product_name;
    setup.application_id = context.config.identifier;
    // Width and height are logical pixels of the content area: at 144 DPI, 620 × 600 becomes 930 ×
    // 900.
    setup.window = {
        .title = "HOLLOWMERE 2 — Parche en Español",
        .width = 620,
        .height = 600,
        .resizable = false,
        .maximizable = false,
        .centred = true,
        .icon_rgba = icon,
        .icon_size = kIconSize,
        .developer_tools = false,
        .background_rgb = 0x12171A,  // the page's --ground, so no white flash before it paints
    };
    setup.assets = {{"/index.html", "text/html", page}};
    // Must stay equal to the path of the asset above.
    setup.start_path = "/index.html";
    setup.bridge_global = kBridgeGlobal;
    return context;
}

}  // namespace shell
