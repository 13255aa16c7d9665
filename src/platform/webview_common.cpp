#include "platform/webview_common.h"

#include <cstddef>

namespace platform {

namespace {

// The bridge in the page, with TRANSPORT for the backend's part and NAME for
// the global's name. The objects it needs are taken at document start,
// before the page's own script could replace them, and the global cannot be
// replaced or changed. A call whose arguments JSON cannot hold (a cycle)
// rejects; members JSON leaves out (functions, undefined) are left out, and
// so is "args" when it is undefined. The listeners are called in the order
// they were added, from a list reachable from nowhere else; one that throws
// does not keep the event from the others (its error is thrown again on its
// own, for the console).
constexpr std::string_view kBridgeTemplate = R"js((function () {
  'use strict';
  var stringify = JSON.stringify;
  var listeners = [];
  function deliver(event) {
    listeners.slice().forEach(function (callback) {
      try {
        callback(event);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }
TRANSPORT
  function invoke(command, args) {
    try {
      return send({ cmd: String(command), args: args });
    } catch (error) {
      return Promise.reject(error);
    }
  }
  function listen(callback) {
    if (typeof callback !== 'function') throw new TypeError('listen() needs a function');
    listeners.push(callback);
  }
  Object.defineProperty(window, 'NAME', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: false, configurable: false, writable: false
  });
})();
)js";

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
}

}  // namespace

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

bool is_origin_name(const std::string& name) {
    if (name.empty() || name.size() > 63 || name.back() == '-') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = c >= 'a' && c <= 'z';
        if (!letter && !(i > 0 && ((c >= '0' && c <= '9') || c == '-'))) return false;
    }
    return true;
}

Result<void> check_webview_setup(const WebviewSetup& setup) {
    if (!is_bridge_global_name(setup.bridge_global))
        return fail("the bridge's global name \"" + setup.bridge_global +
                    "\" is not a JavaScript identifier");
    if (!is_origin_name(setup.program_name))
        return fail("the program name \"" + setup.program_name +
                    "\" cannot name the page's origin (lower-case letters, digits and hyphens, "
                    "a letter first)");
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

std::string bridge_script(std::string_view transport, const std::string& name) {
    std::string script(kBridgeTemplate);
    script.replace(script.find("TRANSPORT"), 9, transport);
    replace_all(script, "NAME", name);
    return script;
}

}  // namespace platform
