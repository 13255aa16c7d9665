// The page's side of the WebKitGTK bridge.
//
// Assumptions about WebKitGTK, and what breaks if one is wrong:
// - Script messages with a reply (WebKitGTK 2.40 and later) arrive on the
//   thread that runs the GTK main loop, one at a time; the reply may be
//   given after the handler has returned, on that same thread, as long as
//   the handler kept a reference to it (and to the JavaScript context its
//   value is made in). The page's Promise is settled by
//   webkit_script_message_reply_return_value / _return_error_message.
// - window.webkit.messageHandlers.NAME exists when user scripts injected at
//   document start run, so the injected script can take it before the page's
//   own script could replace window.webkit.
#include "platform/posix/webview_bridge.h"

#include <cstdio>
#include <random>
#include <string_view>
#include <utility>

#include "platform/webview_common.h"

namespace platform::posix {
namespace {

// The bridge's transport on WebKitGTK (see bridge_script). It keeps the
// message handler it found at document start, so the page cannot redirect
// it by replacing window.webkit. The message travels as its JSON text:
// WebKit's own copy of an object leaves the Promise pending forever when the
// object holds something it cannot copy (a function). Events come in through
// a function the shell calls by evaluating a script in the page; it hands
// them on only with TOKEN, a secret made anew for each window and kept in
// this script alone, so a script of the page that finds the function cannot
// make up events.
constexpr std::string_view kTransport = R"js(  var handler = window.webkit.messageHandlers.NAME;
  function send(call) {
    return handler.postMessage(stringify(call));
  }
  Object.defineProperty(window, '__NAME_deliver', {
    value: function (token, event) {
      if (token === 'TOKEN') deliver(event);
    },
    enumerable: false, configurable: false, writable: false
  });
)js";

}  // namespace

std::string event_token() {
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
        token += part;
    }
    return token;
}

std::string webkit_bridge_script(const std::string& name, const std::string& token) {
    std::string transport(kTransport);
    transport.replace(transport.find("TOKEN"), 5, token);
    return bridge_script(transport, name);
}

std::string event_script(const std::string& name, const std::string& token,
                         const std::string& event_json) {
    return "window.__" + name + "_deliver('" + token + "', " + event_json + ");";
}

void answer_reply(PendingReply& pending, const Result<std::string>& answer, bool window_alive) {
    WebKitScriptMessageReply* reply = std::exchange(pending.reply, nullptr);
    GObjectPtr<JSCContext> js(std::exchange(pending.js, nullptr));
    if (window_alive) {
        if (!answer) {
            webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
        } else {
            GObjectPtr<JSCValue> value(jsc_value_new_from_json(js.get(), answer->c_str()));
            if (!value || jsc_context_get_exception(js.get()) != nullptr) {
                jsc_context_clear_exception(js.get());
                webkit_script_message_reply_return_error_message(reply,
                                                                 "la respuesta no es JSON válido");
            } else {
                webkit_script_message_reply_return_value(reply, value.get());
            }
        }
    }
    webkit_script_message_reply_unref(reply);
}

}  // namespace platform::posix
