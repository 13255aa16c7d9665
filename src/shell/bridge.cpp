#include "shell/bridge.h"

#include <nlohmann/json.hpp>

#include "shell/commands.h"

namespace shell {

platform::Result<std::string> answer_bridge_message(std::string_view message_json) {
    // The injected script builds the message, so a malformed one means a
    // script of the page posted to the handler by itself.
    const auto message = nlohmann::json::parse(message_json, nullptr, false);
    if (!message.is_object())
        return platform::fail("mensaje no válido para el instalador: se esperaba un objeto");
    const auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return platform::fail("mensaje no válido para el instalador: falta el nombre del comando");
    const auto args = message.find("args");
    // Parsed text is valid UTF-8, so dumping it again cannot fail; replace
    // keeps that true even if it ever were not.
    const std::string args_json =
        args == message.end()
            ? std::string("null")
            : args->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return dispatch_command(command->get<std::string>(), args_json);
}

}  // namespace shell
