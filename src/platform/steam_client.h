#pragma once
// What the Steam client records about itself and the games it runs or
// updates: whether a game runs now, whether Steam is updating it.
//
// These records outlive their truth: when Steam ends while a game runs or
// updates (a crash, a power cut) they keep saying so. They are therefore
// worth believing only while Steam's own process runs, which is told too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// What Steam's client records about itself and one game, read afresh on
// every call; never fails towards the caller (a missing or unreadable record
// reads as "nothing known").
struct SteamClientRecord {
    bool client_running = false;  // Steam's own process runs now
    // How that was told, for messages and the report, e.g.
    // "~/.steam/steam.pid: 4242" or
    // "HKCU\\Software\\Valve\\Steam\\ActiveProcess pid 4242"; empty when no
    // record names a process.
    std::string client;
    bool record_found = false;  // the registry key / registry.vdf was there and read
    std::optional<std::uint64_t> running_app_id;  // RunningAppID as recorded (0 included)
    bool app_running = false;                     // Apps\<appid>\Running nonzero
    bool app_updating = false;                    // Apps\<appid>\Updating nonzero
};

// `appid` is the game's app id (1 to 10 decimal digits); any other text
// reads no app values. Changes nothing.
//
// Win32: HKEY_CURRENT_USER "Software\Valve\Steam" (record_found when it
// opens) with the DWORD "RunningAppID", its subkey "Apps\<appid>" with the
// DWORDs "Running" and "Updating", and "ActiveProcess" with the DWORD "pid"
// (RegistryKey::read_number; a value of another type counts as absent).
// The client runs when that pid names a process that
// OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) opens, that has not ended
// (GetExitCodeProcess: STILL_ACTIVE), and whose image
// (QueryFullProcessImageNameW) is a file named "steam.exe", ignoring case.
//
// POSIX: Steam keeps the same keys as text in a KeyValues file,
// "Registry" > "HKCU" > "Software" > "Valve" > "Steam", values in decimal.
// The record is the first registry.vdf that exists of "~/.steam" (native)
// and "~/.var/app/com.valvesoftware.Steam/.steam" (Flatpak), "~" being $HOME
// (nothing known when HOME is unset or empty); a regular file of at most
// 4 MiB, read and parsed whole (record_found when it holds the "Steam"
// block). A value that is not decimal digits fitting 64 bits counts as
// absent. Beside it, "steam.pid" (a regular file of at most 64 bytes: a
// decimal pid, white space after it allowed) names the client; it runs when
// that process lives (not a zombie) and its /proc/<pid>/comm is exactly
// "steam". The Flatpak client writes the pid it has inside its sandbox,
// which means nothing outside it, so for that record any live process whose
// comm is "steam" counts too. `client` names the file from "~" and the pid
// ("~/.steam/steam.pid: 4242"), with "; /proc/<pid>/comm: steam" after it
// when a process was found by its name alone.
SteamClientRecord steam_client_record(std::string_view appid);

}  // namespace platform
