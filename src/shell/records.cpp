#include "shell/records.h"

#include "platform/text.h"

namespace shell {

std::string json_string(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::string valid = platform::utf8_lossy(text);
    std::string out;
    out.reserve(valid.size() + 2);
    out += '"';
    for (const char c : valid) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

namespace {

const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string to_json(const DetectResult& r) {
    return std::string("{\"found\":") + boolean(r.found) + ",\"gamePath\":" + json_string(r.gamePath) + "}";
}

std::string to_json(const PatchInfo& r) { return "{\"version\":" + json_string(r.version) + "}"; }

std::string to_json(const StatusResult& r) {
    return "{\"state\":" + json_string(r.state) + ",\"message\":" + json_string(r.message) + "}";
}

std::string to_json(const ActionResult& r) {
    return std::string("{\"ok\":") + boolean(r.ok) + ",\"message\":" + json_string(r.message) + "}";
}

}  // namespace shell
