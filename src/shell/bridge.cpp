#include "shell/bridge.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "shell/commands.h"

namespace shell {
namespace {

constexpr const char* kInvalid = "mensaje no válido para el instalador: ";

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// What one pass over the text learns before any parser sees it: whether it
// nests deeper than the bound, and the text of the value of the top-level
// object's member "args" (the last one, as the parser keeps the last of
// members with the same name). Brackets inside strings do not count. The
// text need not be valid JSON; the parser judges that afterwards.
struct Shape {
    bool too_deep = false;
    std::optional<std::string_view> args;
};

Shape scan(std::string_view text) {
    Shape shape;
    int depth = 0;
    bool top_object = false;
    bool expect_key = false;  // at depth 1 of the top object, before a member name
    bool args_next = false;   // the member name just read is "args"
    std::size_t value_start = std::string_view::npos;
    const auto end_value = [&](std::size_t at) {
        if (value_start == std::string_view::npos) return;
        std::size_t end = at;
        while (end > value_start && blank(text[end - 1])) --end;
        shape.args = text.substr(value_start, end - value_start);
        value_start = std::string_view::npos;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            const std::size_t open = i;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (depth == 1 && top_object && expect_key) {
                std::string_view name = text.substr(open + 1, i - open - 1);
                if (name.find('\\') == std::string_view::npos) {
                    args_next = name == "args";
                } else {
                    // A name written with escapes means what they spell.
                    const auto decoded =
                        nlohmann::json::parse(text.substr(open, i - open + 1), nullptr, false);
                    args_next = decoded.is_string() && decoded.get<std::string>() == "args";
                }
                expect_key = false;
            }
            continue;
        }
        switch (c) {
            case '{':
            case '[':
                if (depth == 0) {
                    top_object = c == '{';
                    expect_key = top_object;
                }
                if (++depth > kBridgeMessageMaxDepth) {
                    shape.too_deep = true;
                    return shape;
                }
                break;
            case '}':
            case ']':
                if (depth == 1 && top_object) end_value(i);
                --depth;
                break;
            case ',':
                if (depth == 1 && top_object) {
                    end_value(i);
                    expect_key = true;
                }
                break;
            case ':':
                if (depth == 1 && top_object && args_next) {
                    std::size_t start = i + 1;
                    while (start < text.size() && blank(text[start])) ++start;
                    value_start = start;
                    args_next = false;
                }
                break;
            default:
                break;
        }
    }
    return shape;
}

// The command a well-formed message names, or nothing for one that
// answer_bridge_message rejects before dispatching it.
std::optional<std::string> command_of(std::string_view message_json) {
    if (message_json.size() > kBridgeMessageMaxBytes || scan(message_json).too_deep) return {};
    const auto message = nlohmann::json::parse(message_json, nullptr, false);
    if (!message.is_object()) return {};
    const auto command = message.find("cmd");
    if (command == message.end() || !command->is_string()) return {};
    return command->get<std::string>();
}

}  // namespace

bool bridge_message_changes_game(std::string_view message_json) {
    const auto command = command_of(message_json);
    return command && (*command == "install" || *command == "restore");
}

platform::Result<std::string> answer_bridge_message(std::string_view message_json,
                                                    const engine::ProgressSink& progress) {
    // The injected script builds the message, so a malformed one means a
    // script of the page posted to the handler by itself. Its size and its
    // depth are bounded before anything parses it.
    if (message_json.size() > kBridgeMessageMaxBytes)
        return platform::fail(std::string(kInvalid) + "ocupa " +
                              std::to_string(message_json.size()) + " bytes, más de los " +
                              std::to_string(kBridgeMessageMaxBytes) + " admitidos");
    const Shape shape = scan(message_json);
    if (shape.too_deep)
        return platform::fail(std::string(kInvalid) + "anida más de " +
                              std::to_string(kBridgeMessageMaxDepth) + " niveles");
    const auto message = nlohmann::json::parse(message_json, nullptr, false);
    if (!message.is_object())
        return platform::fail(std::string(kInvalid) + "se esperaba un objeto");
    const auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return platform::fail(std::string(kInvalid) + "falta el nombre del comando");
    // The argument text goes on as it stands in the message, which the
    // parser has just found valid.
    const std::string args_json = shape.args ? std::string(*shape.args) : std::string("null");
    return dispatch_command(command->get<std::string>(), args_json, progress);
}

}  // namespace shell
