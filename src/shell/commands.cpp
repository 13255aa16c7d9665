#include "shell/commands.h"

#include <nlohmann/json.hpp>

#include "engine/install.h"
#include "engine/restore.h"
#include "engine/status.h"
#include "location/detect.h"
#include "patchset/patch_info.h"
#include "shell/records.h"
#include "shell/state_actions.h"

namespace shell {
namespace {

using platform::fail;
using platform::Result;

// The text member "gamePath" of the argument object.
Result<std::string> game_path_argument(std::string_view command, std::string_view arguments_json) {
    const std::string missing =
        "el comando «" + std::string(command) + "» necesita el argumento «gamePath» como texto";
    // The page's bridge produces this text; anything it cannot parse is
    // treated like a missing argument.
    const auto args = nlohmann::json::parse(arguments_json, nullptr, false);
    if (!args.is_object()) return fail(missing);
    const auto it = args.find("gamePath");
    if (it == args.end() || !it->is_string()) return fail(missing);
    return it->get<std::string>();
}

}  // namespace

Result<std::string> dispatch_command(std::string_view command, std::string_view arguments_json,
                                     const engine::ProgressSink& progress) {
    if (command == "detect_game") return to_json(location::detect_game());
    if (command == "get_status" || command == "install" || command == "restore") {
        auto path = game_path_argument(command, arguments_json);
        if (!path) return fail(path.error());
        if (command == "get_status") return to_json(engine::get_status(*path));
        if (command == "install")
            return to_json(
                engine::install(*path, engine::real_system(), engine::embedded_targets, progress));
        return to_json(
            engine::restore(*path, engine::real_system(), engine::manifest_targets, progress));
    }
    if (command == "patch_info") return to_json(patchset::patch_info());
    if (command == "state_actions") return state_actions_json();
    return fail("el comando «" + std::string(command) + "» no existe");
}

}  // namespace shell
