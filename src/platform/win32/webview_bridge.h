#pragma once
// The Windows bridge's side in the page and its messages: the script
// injected into the page, and the JSON the page is sent for an answer or an
// event. Calls travel as the JSON text of {id, cmd, args}; answers as
// {id, ok, value} or {id, ok, error}, events as {event: object}, on the
// same channel (see webview.h for the bridge's contract).
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform::win32 {

// The bridge script (webview_common.h) with its WebView2 transport, which
// defines the page's global `name` (a plain identifier).
std::string chrome_bridge_script(const std::string& name);

// What the page receives for a call's answer: {"id","ok","value"|"error"};
// a value that is not JSON becomes an error.
std::wstring answer_json(const nlohmann::json& id, const Result<std::string>& result);

// What the page receives for an event, {"event": object}, written anew so
// that the page gets JSON it can read; nothing when `event_json` is not the
// JSON text of an object.
std::optional<std::wstring> event_message(std::string_view event_json);

}  // namespace platform::win32
