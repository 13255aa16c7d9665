#pragma once
// What both web view backends do the same way: checking the setup they are
// given, finding the asset a request names, and the page-side bridge script,
// which each backend completes with its own way of carrying messages. For
// the backends only; webview.h is the contract.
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

// True when `name` can stand both as a host name label and as a URI scheme:
// lower-case ASCII letters, digits and hyphens, a letter first, no hyphen
// last, at most 63 characters. The backends build the page's origin from the
// program name, so it is checked before it goes into an address.
bool is_origin_name(const std::string& name);

// Fails, saying why, when the setup cannot make a window: a bridge global
// that is not a plain identifier, a program name that cannot name the
// page's origin, or icon bytes that do not match the icon's size.
Result<void> check_webview_setup(const WebviewSetup& setup);

// The asset served at `path` ("/index.html"), or null for none.
const PageAsset* find_asset(const std::vector<PageAsset>& assets, std::string_view path);

// The page-side bridge script (webview.h), the same on every system but for
// the transport, the part that carries calls to the program and events back.
// `transport` is script text that runs inside the bridge's function before
// the global is defined; it may use `stringify` (JSON.stringify as found at
// document start) and `deliver(event)` (hands an event to the listeners) and
// must define `send(call)`, which sends the object {cmd, args} and returns a
// Promise settled by the program's answer. Every "NAME" in the result, the
// transport's included, is `name`, which is_bridge_global_name has accepted.
std::string bridge_script(std::string_view transport, const std::string& name);

}  // namespace platform
