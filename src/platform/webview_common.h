#pragma once
// What both web view backends do the same way: checking the setup they are
// given, finding the asset a request names, and filling the bridge script
// with the global's name. For the backends only; webview.h is the contract.
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/webview.h"

namespace platform {

// True when `name` can stand as a plain JavaScript identifier, which the
// injected bridge script uses as the global's name; both backends refuse any
// other name before they put it into script text.
bool is_bridge_global_name(const std::string& name);

// Fails, saying why, when the setup cannot make a window: a bridge global
// that is not a plain identifier, or icon bytes that do not match the
// icon's size.
Result<void> check_webview_setup(const WebviewSetup& setup);

// The asset served at `path` ("/index.html"), or null for none.
const PageAsset* find_asset(const std::vector<PageAsset>& assets, std::string_view path);

// A backend's bridge script with each "NAME" in it replaced by `name`, which
// is_bridge_global_name has accepted.
std::string bridge_script_for(std::string_view script, const std::string& name);

}  // namespace platform
