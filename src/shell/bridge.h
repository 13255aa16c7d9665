#pragma once
// The program's end of the page's bridge: one call from the page,
// as the shell's bridge posts it, answered through the command table.

#include <string>
#include <string_view>

#include "platform/result.h"

namespace shell {

// `message_json` is the JSON text of {"cmd": name, "args": value} ("args" may
// be missing, for a call made without arguments). Returns what
// dispatch_command returns for that name and the JSON text of "args" ("null"
// when missing): the record's JSON, or the rejection text. A message that is
// not such an object, or whose "cmd" is not a text, is rejected without
// running anything. Runs on the caller's thread and never throws.
platform::Result<std::string> answer_bridge_message(std::string_view message_json);

}  // namespace shell
