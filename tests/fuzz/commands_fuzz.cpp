// Hostile calls through the command table: a command name and its argument
// text, as a page (or anything that reaches the bridge) could send them. The
// input is the name, a line feed, then the argument text.
//
// The operations behind the table are real, so only reading ones may run:
// an argument that install or restore would accept goes to get_status
// instead, which reads whatever folder it names and changes nothing. So does
// one get_report would accept: its report also asks the system about itself,
// loading the window's library, which this libc++ build must not load. The
// process works in an empty folder with an empty home and temporary folder,
// so relative paths and Steam's library lead nowhere.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/commands.h"

namespace {

bool accepted_argument(std::string_view text) {
    const auto args = nlohmann::json::parse(text, nullptr, false);
    if (!args.is_object()) return false;
    const auto it = args.find("gamePath");
    return it != args.end() && it->is_string();
}

// The reply is one JSON object whose members start with `first_member`.
void check_record(std::string_view reply, std::string_view first_member) {
    const auto record = nlohmann::ordered_json::parse(reply, nullptr, false);
    if (!record.is_object() || record.empty() || record.begin().key() != first_member) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto scratch = std::filesystem::temp_directory_path() /
                         ("hm2-fuzz-commands-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::current_path(scratch);
    ::setenv("HOME", scratch.c_str(), 1);
    ::setenv("TMPDIR", scratch.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    if (cut == std::string_view::npos) return 0;
    std::string command(input.substr(0, cut));
    const std::string_view arguments = input.substr(cut + 1);

    const bool takes_path = command == "get_status" || command == "install" ||
                            command == "restore" || command == "get_report";
    const bool accepted = takes_path && accepted_argument(arguments);
    if (accepted) command = "get_status";

    const auto reply = shell::dispatch_command(command, arguments);
    if (command == "detect_game") {
        if (!reply) std::abort();
        check_record(*reply, "found");
    } else if (command == "patch_info") {
        if (!reply) std::abort();
        check_record(*reply, "version");
    } else if (command == "state_actions") {
        // The table of what each state allows: it takes no argument.
        if (!reply) std::abort();
        check_record(*reply, "states");
    } else if (accepted) {
        if (!reply) std::abort();
        check_record(*reply, "state");
    } else if (reply) {
        // A name outside the table, or an argument without a text gamePath:
        // rejected, and nothing ran.
        std::abort();
    }
    return 0;
}
