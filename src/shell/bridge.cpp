#include "shell/bridge.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "shell/commands.h"

namespace shell {
namespace {

constexpr const char* kInvalid = "mensaje no válido para el instalador: ";

// Whether the text nests deeper than the bound, by one pass over it before
// any parser sees it. Brackets inside strings do not count. The text need
// not be valid JSON; the parser judges that afterwards.
bool too_deep(std::string_view text) {
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            continue;
        }
        if (c == '{' || c == '[') {
            if (++depth > kBridgeMessageMaxDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

// True when a text anywhere in `value` holds U+0000. The operations take
// their folder as a C-style path in the end, which would stop at it: the
// command would run on another folder than the one the message names.
bool holds_nul(const nlohmann::json& value) {
    if (value.is_string())
        return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    if (value.is_object()) {
        for (const auto& [name, member] : value.items())
            if (name.find('\0') != std::string::npos || holds_nul(member)) return true;
    }
    if (value.is_array()) {
        for (const auto& item : value)
            if (holds_nul(item)) return true;
    }
    return false;
}

// The command a well-formed message names, or nothing for one that
// answer_bridge_message rejects before dispatching it.
std::optional<std::string> command_of(std::string_view message_json) {
    if (message_json.size() > kBridgeMessageMaxBytes || too_deep(message_json)) return {};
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

std::optional<platform::Result<std::string>> clipboard_request(std::string_view message_json) {
    const auto command = command_of(message_json);
    if (!command || *command != "copy_text") return std::nullopt;
    const auto message = nlohmann::json::parse(message_json, nullptr, false);
    const auto args = message.find("args");
    const nlohmann::json none;
    const nlohmann::json& argument = args == message.end() ? none : *args;
    const auto text = argument.is_object() ? argument.find("text") : argument.end();
    if (!argument.is_object() || text == argument.end() || !text->is_string())
        return platform::Result<std::string>(platform::fail(
            std::string("el comando «copy_text» necesita el argumento «text» como texto")));
    if (holds_nul(*text))
        return platform::Result<std::string>(
            platform::fail(std::string(kInvalid) + "un texto contiene el carácter U+0000"));
    return platform::Result<std::string>(text->get<std::string>());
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
    if (too_deep(message_json))
        return platform::fail(std::string(kInvalid) + "anida más de " +
                              std::to_string(kBridgeMessageMaxDepth) + " niveles");
    const auto message = nlohmann::json::parse(message_json, nullptr, false);
    if (!message.is_object())
        return platform::fail(std::string(kInvalid) + "se esperaba un objeto");
    const auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return platform::fail(std::string(kInvalid) + "falta el nombre del comando");
    // The command and its argument both come from this one parse, which
    // found the message valid; the argument goes on as this parse read it.
    const auto args = message.find("args");
    const nlohmann::json none;
    const nlohmann::json& argument = args == message.end() ? none : *args;
    if (holds_nul(*command) || holds_nul(argument))
        return platform::fail(std::string(kInvalid) + "un texto contiene el carácter U+0000");
    return dispatch_command(command->get<std::string>(),
                            argument.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                            progress);
}

}  // namespace shell
