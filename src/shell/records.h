#pragma once
// The records the five operations return, and their one JSON form, used both
// for the replies to the page and for the test-mode output.

#include <string>

namespace shell {

struct DetectResult {
    bool found = false;
    std::string gamePath;
};

struct PatchInfo {
    std::string version;
};

struct StatusResult {
    std::string state;
    std::string message;
};

struct ActionResult {
    bool ok = false;
    std::string message;
};

// Compact JSON: members in record order, no white space; in strings only the
// quotation mark, the backslash and characters below U+0020 are escaped
// (\b \t \n \f \r, else \u00xx in lowercase); everything else is raw UTF-8.
// Never fails: bytes that are not UTF-8 come out as U+FFFD.
std::string to_json(const DetectResult& r);
std::string to_json(const PatchInfo& r);
std::string to_json(const StatusResult& r);
std::string to_json(const ActionResult& r);

// One text as a JSON string, quotes included, by the rules above.
std::string json_string(std::string_view text);

}  // namespace shell
