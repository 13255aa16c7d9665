#pragma once
// The WebKitGTK bridge's side in the page and its messages: the script
// injected into the page, the script that hands the page an event, and the
// settling of a call's reply (see webview.h for the bridge's contract).
#include <atomic>
#include <string>

#include "platform/posix/webview_runtime.h"
#include "platform/result.h"

namespace platform::posix {

// 128 bits from the system's random source, as hexadecimal digits: the
// secret with which events reach the page's listeners.
std::string event_token();

// The script that defines the page's global `name` (a plain identifier):
// the shared bridge with WebKitGTK's transport, whose event entry point
// accepts only `token`.
std::string webkit_bridge_script(const std::string& name, const std::string& token);

// The script, run in the page, that delivers `event_json` (the JSON text of
// an object) to the listeners of the global `name`.
std::string event_script(const std::string& name, const std::string& token,
                         const std::string& event_json);

// A reply the page waits for, kept with the JavaScript context that its
// value is made in. Both are released on the main thread by the task that
// answers; a reply posted after the window's state is gone cannot reach the
// main thread any more and is left as it is (the process is ending).
struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    std::atomic<bool> answered{false};
};

// Settles the page's Promise; on the main thread, with the reply's
// references still held. Releases them. With `window_alive` false the
// references are released and the page is not answered.
void answer_reply(PendingReply& pending, const Result<std::string>& answer, bool window_alive);

}  // namespace platform::posix
