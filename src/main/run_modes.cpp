#include "main/run_modes.h"

#include "location/detect.h"
#include "patchset/manifest.h"
#include "patchset/patch_info.h"
#include "platform/console.h"
#include "shell/operations.h"
#include "shell/records.h"
#include "shell/report.h"
#include "shell/window.h"

namespace run_modes {

std::string test_mode_output(const std::vector<std::string>& arguments) {
    const std::string mode = arguments.size() > 2 ? arguments[2] : std::string();
    const std::string game_path = arguments.size() > 3 ? arguments[3] : std::string();
    if (mode == "detect") return shell::to_json(location::detect_game()) + "\n";
    if (mode == "info") return shell::to_json(patchset::patch_info()) + "\n";
    if (mode == "status") return shell::to_json(shell::folder_status(game_path)) + "\n";
    if (mode == "install") return shell::to_json(shell::install_game(game_path)) + "\n";
    if (mode == "restore") return shell::to_json(shell::restore_game(game_path)) + "\n";
    // The player's report, as the window copies it but without a log.
    if (mode == "report") return shell::to_json(shell::make_report(game_path, std::nullopt)) + "\n";
    return "usage: --selftest <detect|info|status|install|restore> [gamePath]\n";
}

int run(const std::vector<std::string>& arguments) {
    // Every operation parses the embedded documents again; checked here once,
    // on the main thread, a malformed manifest ends the program before any
    // operation runs, in either mode, rather than under a live event loop.
    if (auto manifest = patchset::read_embedded_manifest(); !manifest) {
        platform::write_standard_error(manifest.error() + "\n");
        return 101;
    }
    if (arguments.size() >= 2 && arguments[1] == "--selftest") {
        const auto written = platform::write_standard_output(test_mode_output(arguments));
        if (!written) {
            platform::write_standard_error(
                "failed to write to standard output: " + written.error() + "\n");
            return 101;
        }
        return 0;
    }
    return shell::run_window_mode();
}

}  // namespace run_modes
