/*
 * Compares the command name with the known ones in turn, extracts the arguments that command needs
 * and turns the operation's record into JSON. Arguments are checked before the operation is
 * called, so a failed check returns its text and nothing has run. Each helper parses the raw
 * argument text for itself, so get_report parses it twice, while the commands without arguments
 * ignore it.
 */
#include "shell/commands.h"

#include <nlohmann/json.hpp>

#include "location/detect.h"
#include "patchset/patch_info.h"
#include "shell/operations.h"
#include "shell/records.h"
#include "shell/report.h"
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
    // With exceptions turned off a failed parse gives a discarded value, which is not an object,
    // so malformed text, `null` and `[]` all end here.
    if (!args.is_object()) return fail(missing);
    const auto it = args.find("gamePath");
    if (it == args.end() || !it->is_string()) return fail(missing);
    return it->get<std::string>();
}

// The optional member "log" of get_report's argument object: the window's
// last lines, each a text, at most kReportLogMaxLines of at most
// kReportLogMaxLineBytes bytes. Missing means an empty log.
Result<std::vector<std::string>> log_argument(std::string_view arguments_json) {
    const std::string wrong =
        "el comando «get_report» necesita el argumento «log» como lista de "
        "hasta " +
        std::to_string(kReportLogMaxLines) + " textos de hasta " +
        std::to_string(kReportLogMaxLineBytes) + " bytes";
    const auto args = nlohmann::json::parse(arguments_json, nullptr, false);
    std::vector<std::string> lines;
    // More lenient than the path's check, but get_report asks for the path first, so arguments
    // that are not an object have already been rejected there.
    if (!args.is_object()) return lines;
    const auto it = args.find("log");
    if (it == args.end()) return lines;
    // Only an absent key means an empty log: an explicit null is not an array and is rejected.
    if (!it->is_array() || it->size() > kReportLogMaxLines) return fail(wrong);
    for (const auto& line : *it) {
        // size() counts UTF-8 bytes, so a line of accented letters reaches the limit with fewer
        // characters. One bad line rejects the whole list.
        if (!line.is_string() || line.get_ref<const std::string&>().size() > kReportLogMaxLineBytes)
            return fail(wrong);
        lines.push_back(line.get<std::string>());
    }
    return lines;
}

}  // namespace

Result<std::string> dispatch_command(std::string_view command, std::string_view arguments_json,
                                     const engine::ProgressSink& progress) {
    if (command == "detect_game") return to_json(location::detect_game());
    if (command == "get_status" || command == "install" || command == "restore" ||
        command == "verify_in_steam") {
        auto path = game_path_argument(command, arguments_json);
        if (!path) return fail(path.error());
        if (command == "get_status") return to_json(folder_status(*path));
        if (command == "install") return to_json(install_game(*path, progress));
        if (command == "verify_in_steam") return to_json(verify_in_steam(*path));
        // Only restore can reach this line, as the other three names have returned above.
        return to_json(restore_game(*path, progress));
    }
    if (command == "patch_info") return to_json(patchset::patch_info());
    if (command == "get_report") {
        auto path = game_path_argument(command, arguments_json);
        if (!path) return fail(path.error());
        auto log = log_argument(arguments_json);
        if (!log) return fail(log.error());
        return to_json(make_report(*path, std::move(*log)));
    }
    if (command == "state_actions") return state_actions_json();
    return fail("el comando «" + std::string(command) + "» no existe");
}

}  // namespace shell
