// Assumptions about Steam for Windows, and what breaks if one is wrong:
// - Steam's installer records its folder as "InstallPath" under
//   HKEY_LOCAL_MACHINE (in the 32-bit view, as Steam is a 32-bit program)
//   and the client records it for each user as "SteamPath" under
//   HKEY_CURRENT_USER, often with forward slashes and in lower case. Windows
//   accepts both separators and ignores letter case, so the text is used as
//   written; rewriting it would change the folder the player is shown.
// - Nothing here expands "%VAR%": a root recorded that way names no folder,
//   and the search simply finds no game under it.
#include <array>

#include "platform/registry.h"
#include "platform/steam_root.h"

namespace platform {

namespace {

struct SteamKey {
    RegistryHive hive;
    const char* hive_name;
    const char* path;
};

// The per-user entry first: it is the one the running client keeps up to
// date. Every key is opened in the process's own view, so the 32-bit entry
// is reached through its explicit "WOW6432Node" path.
constexpr std::array<SteamKey, 3> kSteamKeys = {{
    {RegistryHive::current_user, "HKEY_CURRENT_USER", "Software\\Valve\\Steam"},
    {RegistryHive::local_machine, "HKEY_LOCAL_MACHINE", "SOFTWARE\\WOW6432Node\\Valve\\Steam"},
    {RegistryHive::local_machine, "HKEY_LOCAL_MACHINE", "SOFTWARE\\Valve\\Steam"},
}};

}  // namespace

std::optional<SteamRoot> find_steam_root() {
    for (const SteamKey& location : kSteamKeys) {
        const auto key = RegistryKey::open(location.hive, location.path);
        if (!key) continue;
        // An empty "InstallPath" still counts as the key's answer, so
        // "SteamPath" is asked only when "InstallPath" cannot be read at all.
        const char* value = "InstallPath";
        auto root = key->read_text(value);
        if (!root) {
            value = "SteamPath";
            root = key->read_text(value);
        }
        if (root && !root->empty())
            return SteamRoot{std::move(*root),
                             std::string(location.hive_name) + "\\" + location.path + ", " + value};
    }
    return std::nullopt;
}

std::optional<std::string> steam_root() {
    auto root = find_steam_root();
    if (!root) return std::nullopt;
    return std::move(root->path);
}

}  // namespace platform
