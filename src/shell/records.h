#pragma once
// The one JSON form of the records the five operations return, used both for
// the replies to the page and for the test-mode output.

#include <string>
#include <string_view>

#include "engine/results.h"
#include "location/detect.h"
#include "patchset/patch_info.h"
#include "shell/report.h"

namespace shell {

// Compact JSON: members in record order, no white space; in strings only the
// quotation mark, the backslash and characters below U+0020 are escaped
// (\b \t \n \f \r, else \u00xx in lowercase); everything else is raw UTF-8.
// Never fails: bytes that are not UTF-8 come out as U+FFFD. A game state is
// written as its name (engine::state_name).
std::string to_json(const location::DetectResult& r);
std::string to_json(const patchset::PatchInfo& r);
std::string to_json(const engine::StatusResult& r);
std::string to_json(const engine::ActionResult& r);
std::string to_json(const ReportResult& r);

// One text as a JSON string, quotes included, by the rules above.
std::string json_string(std::string_view text);

}  // namespace shell
