#pragma once
// The command table through which the page calls the operations: a command
// name and its JSON argument text in, the record's JSON or a rejection text
// out. Calls run on the caller's thread, one at a time.

#include <string>
#include <string_view>

#include "engine/progress.h"
#include "platform/result.h"

namespace shell {

// The reply JSON, or the rejection text when the command is not in the table
// or its argument is missing or not a string. A rejected call runs nothing.
// `progress` goes to install and restore (the window forwards it to the
// page); the other commands do not report. "get_report" takes "gamePath"
// like "get_status" and, optionally, "log": the window's last lines
// (shell/report.h bounds them; more, or anything but texts, is rejected).
// "verify_in_steam" takes "gamePath" and asks Steam to verify that
// folder's game (shell/operations.h).
platform::Result<std::string> dispatch_command(std::string_view command,
                                               std::string_view arguments_json,
                                               const engine::ProgressSink& progress = {});

}  // namespace shell
