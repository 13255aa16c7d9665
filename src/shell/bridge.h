#pragma once
// The program's end of the page's bridge: one call from the page,
// as the shell's bridge posts it, answered through the command table.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/progress.h"
#include "platform/result.h"

namespace shell {

// The bounds of a message: far above any call the page makes (a folder path
// is at most 32,767 UTF-16 units on Windows), far below what could exhaust
// memory or the stack of the parser and of the code after it.
inline constexpr std::size_t kBridgeMessageMaxBytes = 256u * 1024;
inline constexpr int kBridgeMessageMaxDepth = 32;

// `message_json` is the JSON text of {"cmd": name, "args": value} ("args" may
// be missing, for a call made without arguments). Returns what
// dispatch_command returns for that name, the value of "args" as the one
// parse of the message read it ("null" when missing) and `progress`: the record's JSON, or
// the rejection text. A message longer than kBridgeMessageMaxBytes or nested
// deeper than kBridgeMessageMaxDepth is rejected before it is parsed; so is
// one that is not such an object, or whose "cmd" is not a text, and one
// with a text holding U+0000 anywhere; nothing runs then. Runs on the caller's thread and never
// throws.
platform::Result<std::string> answer_bridge_message(std::string_view message_json,
                                                    const engine::ProgressSink& progress = {});

// True when `message_json` calls "install" or "restore", the commands that
// change the game folder; false for any other command and for a message that
// answer_bridge_message would reject (it runs nothing). Never throws.
bool bridge_message_changes_game(std::string_view message_json);

// "copy_text" is the shell's own command, outside the command table: the
// window puts the text on the system clipboard on its own thread, at once
// (platform/clipboard.h). For a message calling it: the member "text" of
// its argument object, or the rejection text when that is missing or not a
// text, or holds U+0000, or the message fails the bounds above. Nothing for
// a message calling any other command, or one that names none. Never throws.
std::optional<platform::Result<std::string>> clipboard_request(std::string_view message_json);

}  // namespace shell
