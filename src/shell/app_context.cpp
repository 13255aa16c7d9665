#include "shell/app_context.h"

#ifndef HM2_APP_VERSION
#error "HM2_APP_VERSION must be defined by the build (the project version)"
#endif

// Defined by the build with the assembler's .incbin (cmake/Embed.cmake).
extern "C" {
extern const unsigned char hm2_item_page[], hm2_item_page_end[];
extern const unsigned char hm2_item_window_icon[], hm2_item_window_icon_end[];
}

namespace shell {
namespace {

constexpr int kIconSize = 16;

std::span<const std::byte> span_of(const unsigned char* begin, const unsigned char* end) {
    return {reinterpret_cast<const std::byte*>(begin), static_cast<std::size_t>(end - begin)};
}

}  // namespace

std::span<const std::byte> embedded_page() {
    return span_of(hm2_item_page, hm2_item_page_end);
}

std::span<const std::byte> embedded_window_icon() {
    return span_of(hm2_item_window_icon, hm2_item_window_icon_end);
}

platform::Result<AppContext> build_context() {
    AppContext context;
    context.config = {
        .product_name = "HOLLOWMERE2 Parche ES",
        .version = HM2_APP_VERSION,
        .identifier = "com.hollowmere2esp.patcher",
        .package_name = "hollowmere2-parche",
        .package_description = "Parche al espanol de HOLLOWMERE 2 (no oficial)",
        .window_label = "main",
    };

    const auto page = embedded_page();
    if (page.empty()) return platform::fail("the compiled-in page ui/index.html is empty");
    const auto icon = embedded_window_icon();
    if (icon.size() != 4u * kIconSize * kIconSize)
        return platform::fail("the compiled-in window icon has " + std::to_string(icon.size()) +
                              " bytes instead of " + std::to_string(4 * kIconSize * kIconSize));

    auto& setup = context.webview;
    setup.program_name = context.config.package_name;
    setup.application_name = context.config.product_name;
    setup.application_id = context.config.identifier;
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
    setup.start_path = "/index.html";
    setup.bridge_global = kBridgeGlobal;
    return context;
}

}  // namespace shell
