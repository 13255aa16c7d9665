#include "platform/win32/webview_bridge.h"

#include <utility>

#include "platform/webview_common.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// The bridge's transport on WebView2 (see bridge_script): each call travels
// as the JSON text of {id, cmd, args} through chrome.webview.postMessage; the
// host answers {id, ok, value} or {id, ok, error} as a message, and sends
// each event as {event: object} on the same channel, so the page sees
// answers and events in the order the host posted them.
constexpr std::string_view kTransport = R"js(  var webview = window.chrome.webview;
  var post = webview.postMessage.bind(webview);
  var owns = Object.prototype.hasOwnProperty;
  var pending = new Map();
  var next = 1;
  webview.addEventListener('message', function (message) {
    var data = message.data;
    if (!data || typeof data !== 'object') return;
    if (owns.call(data, 'event')) {
      deliver(data.event);
      return;
    }
    if (!pending.has(data.id)) return;
    var settle = pending.get(data.id);
    pending.delete(data.id);
    if (data.ok) settle.resolve(data.value);
    else settle.reject(new Error(String(data.error)));
  });
  function send(call) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      var text = stringify({ id: id, cmd: call.cmd, args: call.args });
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (error) {
        pending.delete(id);
        throw error;
      }
    });
  }
)js";

}  // namespace

std::string chrome_bridge_script(const std::string& name) {
    return bridge_script(kTransport, name);
}

// What the page receives for a call's answer: {"id","ok","value"|"error"}.
std::wstring answer_json(const nlohmann::json& id, const Result<std::string>& result) {
    nlohmann::json reply = {{"id", id}};
    if (result) {
        nlohmann::json value = nlohmann::json::parse(*result, nullptr, false);
        if (value.is_discarded()) {
            reply["ok"] = false;
            reply["error"] = "la respuesta no es JSON válido";
        } else {
            reply["ok"] = true;
            reply["value"] = std::move(value);
        }
    } else {
        reply["ok"] = false;
        reply["error"] = result.error();
    }
    return to_wide(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<std::wstring> event_message(std::string_view event_json) {
    nlohmann::json event = nlohmann::json::parse(event_json, nullptr, false);
    if (!event.is_object()) return std::nullopt;
    const nlohmann::json message = {{"event", std::move(event)}};
    return to_wide(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace platform::win32
