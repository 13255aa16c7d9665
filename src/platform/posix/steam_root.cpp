// Assumptions about Steam for Linux, and what breaks if one is wrong:
// - The client keeps no record that names its folder, but every packaging
//   leaves the folder, or a link to it, at one of the places listed below
//   under the user's home. A Steam kept anywhere else is not found and the
//   player types the game folder in.
// - "~/.steam/root" and "~/.steam/steam" are usually links that the client
//   itself maintains; resolving them shows the player the real folder, and
//   paths the library list gives for the same folder then look alike.
#include "platform/steam_root.h"

#include <array>
#include <cstdlib>
#include <memory>

#include "platform/files.h"

namespace platform {

namespace {

struct HomeFolder {
    const char* path;
    const char* packaging;
};
constexpr std::array<HomeFolder, 6> kHomeFolders = {{
    {".steam/root", "nativo"},
    {".steam/steam", "nativo"},
    {".local/share/Steam", "nativo"},
    {".steam/debian-installation", "nativo"},
    {".var/app/com.valvesoftware.Steam/.local/share/Steam", "Flatpak"},
    {"snap/steam/common/.local/share/Steam", "Snap"},
}};

std::optional<std::string> real_path(const std::string& path) {
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                           &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

}  // namespace

std::optional<SteamRoot> find_steam_root() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return std::nullopt;
    for (const HomeFolder& folder : kHomeFolders) {
        const std::string path = join_path(home, folder.path);
        if (!is_directory(path)) continue;
        // realpath fails here only when the folder went away since the test;
        // it is then no folder to search, like one that never existed.
        if (auto real = real_path(path))
            return SteamRoot{std::move(*real),
                             std::string("~/") + folder.path + " (" + folder.packaging + ")"};
    }
    return std::nullopt;
}

std::optional<std::string> steam_root() {
    auto root = find_steam_root();
    if (!root) return std::nullopt;
    return std::move(root->path);
}

}  // namespace platform
