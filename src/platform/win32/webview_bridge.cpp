#include "platform/win32/webview_bridge.h"

#include <utility>

#include "platform/webview_common.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// The page-side bridge (see webview.h), with NAME for the global's name. The
// call travels as the JSON text of {id, cmd, args}, made by JSON.stringify as
// on the other platform (so a value JSON cannot hold rejects the call there);
// the host answers {id, ok, value} or {id, ok, error} as a message, and sends
// each event as {event: object} on the same channel, so the page sees answers
// and events in the order the host posted them. The listeners are called in
// the order they were added; one that throws does not keep the event from
// the others (its error is thrown again on its own, for the console). The
// objects it needs are taken at document start, before the page's own
// script could replace them, and the global cannot be replaced or changed.
constexpr std::string_view kBridgeScript = R"js((function () {
  'use strict';
  var webview = window.chrome.webview;
  var post = webview.postMessage.bind(webview);
  var stringify = JSON.stringify;
  var owns = Object.prototype.hasOwnProperty;
  var pending = new Map();
  var listeners = [];
  var next = 1;
  function deliver(event) {
    listeners.slice().forEach(function (callback) {
      try {
        callback(event);
      } catch (error) {
        setTimeout(function () { throw error; });
      }
    });
  }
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
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = next++;
      var text = stringify({ id: id, cmd: String(command), args: args });
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (error) {
        pending.delete(id);
        throw error;
      }
    });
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

}  // namespace

std::string bridge_script(const std::string& name) {
    return bridge_script_for(kBridgeScript, name);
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
