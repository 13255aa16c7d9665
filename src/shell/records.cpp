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

// ",\"steamAppId\":\"…\"" where the app is known; nothing otherwise, so
// that a folder outside a Steam library answers as it always has.
std::string app_member(const std::string& app_id) {
    return app_id.empty() ? std::string() : ",\"steamAppId\":" + json_string(app_id);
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
           ",\"message\":" + json_string(r.message) + app_member(r.steam_app_id) + "}";
}

std::string to_json(const engine::ActionResult& r) {
    return std::string("{\"ok\":") + boolean(r.ok) + ",\"message\":" + json_string(r.message) +
           app_member(r.steam_app_id) + "}";
}

std::string to_json(const ReportResult& r) {
    return "{\"report\":" + json_string(r.report) + "}";
}

}  // namespace shell
