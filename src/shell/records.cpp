#include "shell/records.h"

#include <nlohmann/json.hpp>

namespace shell {

std::string json_string(std::string_view text) {
    // The library escapes exactly the characters named in the header, in
    // lowercase hex, and with `replace` turns bytes that are not UTF-8 into
    // U+FFFD instead of throwing.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

const char* boolean(bool b) {
    return b ? "true" : "false";
}

}  // namespace

std::string to_json(const location::DetectResult& r) {
    return std::string("{\"found\":") + boolean(r.found) +
           ",\"gamePath\":" + json_string(r.gamePath) + "}";
}

std::string to_json(const patchset::PatchInfo& r) {
    return "{\"version\":" + json_string(r.version) + "}";
}

std::string to_json(const engine::StatusResult& r) {
    return "{\"state\":" + json_string(engine::state_name(r.state)) +
           ",\"message\":" + json_string(r.message) + "}";
}

std::string to_json(const engine::ActionResult& r) {
    return std::string("{\"ok\":") + boolean(r.ok) + ",\"message\":" + json_string(r.message) + "}";
}

std::string to_json(const ReportResult& r) {
    return "{\"report\":" + json_string(r.report) + "}";
}

}  // namespace shell
