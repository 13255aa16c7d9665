#pragma once
// A strict JSON reader (RFC 8259) for the documents carried in the executable.
//
// Beyond the standard it refuses a member name that occurs twice in one object
// (except inside the objects the caller names, where the later value wins),
// and it remembers where each value starts and each object or array ends, so
// that a fault found later can still be told with its line and column.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace patchset {

struct JsonPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

struct JsonDocument {
    nlohmann::json root;
    // By JSON pointer ("" for the root, "/Info/PatchVersion", "/List/0").
    std::map<std::string, JsonPosition> starts;
    std::map<std::string, JsonPosition> ends;

    // "what at line L, column C", placed at the start of the value at
    // `pointer` (or at its end, for what is missing from an object).
    std::string describe_at_start(const std::string& pointer, const std::string& what) const;
    std::string describe_at_end(const std::string& pointer, const std::string& what) const;
};

// `repeats_allowed(pointer)` says whether the object at `pointer` may repeat a
// member name. Only JSON white space may follow the document (a NUL byte
// included: it is refused, never taken for the end of the text). The error
// is the reader's description with line and column.
platform::Result<JsonDocument> read_strict_json(
    std::string_view text, const std::function<bool(const std::string&)>& repeats_allowed);

}  // namespace patchset
