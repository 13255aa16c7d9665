#pragma once
// The shell's compiled-in context: the application configuration,
// the window description, the page and the window icon. Window mode builds it
// on its 8 MiB start-up thread; nothing in it is read from
// outside the executable.

#include <cstddef>
#include <span>
#include <string>

#include "platform/result.h"
#include "platform/webview.h"

namespace shell {

struct AppConfig {
    std::string product_name;  // "HOLLOWMERE2 Parche ES"
    std::string identifier;    // "com.hollowmere2esp.patcher"
    std::string package_name;  // "hollowmere2-parche"
};

struct AppContext {
    AppConfig config;
    // The one window, its page ("/index.html") and the page's bridge object.
    platform::WebviewSetup webview;
};

// The global object through which the page reaches the command table.
inline constexpr const char* kBridgeGlobal = "hollowmere2Parche";

// Builds the context from the values and items carried in the executable.
// Fails, with a text saying what is wrong, only when an item carried in the
// executable is unusable (an empty page, a window icon of the wrong size).
platform::Result<AppContext> build_context();

// The items linked into the executable: ui/index.html and the 16 × 16 RGBA
// window icon (icons/icon-16.rgba).
std::span<const std::byte> embedded_page();
std::span<const std::byte> embedded_window_icon();

}  // namespace shell
