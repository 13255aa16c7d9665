#include "location/detect.h"

#include <cstdint>
#include <utility>

#include "location/library_list.h"
#include "platform/files.h"
#include "platform/steam_root.h"

namespace location {

namespace {

constexpr const char* kGameFolderName = "HOLLOWMERE_2";

// Steam's list runs to a few kilobytes even with many libraries; anything
// near this size was not written by Steam, and reading it whole would only
// cost memory.
constexpr std::uint64_t kLibraryListLimit = 4u << 20;

}  // namespace

std::vector<std::string> candidate_folders(const std::string& steam_root) {
    std::vector<std::string> candidates{steam_root};
    const std::string list_path =
        platform::join_path(platform::join_path(steam_root, "steamapps"), "libraryfolders.vdf");
    // A missing or unreadable list is common (a fresh Steam, a folder Steam
    // no longer uses) and leaves the root to be searched alone; it is no
    // fault worth telling the player about. A list that is not a regular
    // file (a FIFO would never end, a link to a device never stop) or that
    // is larger than any Steam writes counts as unreadable.
    if (const auto list = platform::read_file(list_path, kLibraryListLimit)) {
        for (std::string& folder : library_folders(*list)) candidates.push_back(std::move(folder));
    }
    return candidates;
}

DetectResult find_game(const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        const std::string game = platform::join_path(
            platform::join_path(platform::join_path(candidate, "steamapps"), "common"),
            kGameFolderName);
        if (platform::is_directory(game)) return {true, game};
    }
    return {};
}

DetectResult detect_game() {
    const auto root = platform::steam_root();
    if (!root) return {};
    return find_game(candidate_folders(*root));
}

}  // namespace location
