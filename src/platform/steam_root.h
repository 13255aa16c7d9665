#pragma once
// Where Steam is installed, as the Steam client of this platform records it.

#include <optional>
#include <string>

namespace platform {

// The Steam root folder, or nothing when this platform's records name none.
// Never fails towards the caller and never tries a default location that
// Steam itself has not recorded.
//
// Win32: from the registry, trying in order HKEY_CURRENT_USER
// "Software\Valve\Steam", HKEY_LOCAL_MACHINE "SOFTWARE\WOW6432Node\Valve\Steam"
// and HKEY_LOCAL_MACHINE "SOFTWARE\Valve\Steam". Each key gives "InstallPath",
// or "SteamPath" when "InstallPath" cannot be read; the first key that gives
// a non-empty text wins. An "InstallPath" that exists but is empty passes its
// key over without asking for "SteamPath". The text is returned as written,
// slashes and letter case included; whether the folder exists is not checked.
//
// POSIX: Steam for Linux keeps no record naming its folder, so the root is
// the first existing directory among "~/.steam/root", "~/.steam/steam",
// "~/.local/share/Steam", "~/.steam/debian-installation", the Flatpak folder
// "~/.var/app/com.valvesoftware.Steam/.local/share/Steam" and the Snap folder
// "~/snap/steam/common/.local/share/Steam", where "~" is $HOME (nothing when
// HOME is unset or empty). It comes back with every link resolved
// (realpath), so it names the real folder the player would see.
std::optional<std::string> steam_root();

// The same root with where it was found, for the player's report: Win32 the
// key and the value ("HKEY_CURRENT_USER\\Software\\Valve\\Steam, SteamPath"),
// POSIX the home folder tried ("~/.steam/root") and the packaging it belongs
// to (native, Flatpak, Snap).
struct SteamRoot {
    std::string path;
    std::string found_by;
};
std::optional<SteamRoot> find_steam_root();

}  // namespace platform
