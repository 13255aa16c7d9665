#pragma once
// What Steam says of the game in a folder, and what the installer makes of
// it. Steam owns the game folder: it updates the game and runs it, and the
// installer must never make either worse. So it writes nothing while Steam
// updates or runs the game, says when Steam last changed the game, and
// sends the player to Steam's own verification for what only Steam can
// repair.
//
// Steam's record of the game is the app manifest in the library that holds
// the folder (location/app_manifest.h); what Steam runs and updates now is
// its client's record (platform/steam_client.h). Both are read afresh on
// every call. The client's record outlives a Steam that ended while the game
// ran or updated, so it counts only while Steam's own process runs: a value
// nobody clears never refuses a player for good.

#include <optional>
#include <string>

#include "location/app_manifest.h"
#include "platform/steam_client.h"

namespace shell {

struct SteamGame {
    // Nothing for a folder outside a Steam library, or one whose manifest
    // cannot be read: then every rule below is off.
    std::optional<location::AppManifest> app;
    // Read only where the app is known.
    platform::SteamClientRecord client;
};

// Both records of the game in `game_path`, read now.
SteamGame steam_game(const std::string& game_path);

enum class GameWrite { install, restore };

// Whether Steam lets the installer write into the game's folder now: the
// refusal's message while Steam updates the game (an update started,
// staging or committing, or bytes still to come towards another build) or
// runs it (its RunningAppID, or the app's Running value), naming what Steam
// reported; nothing otherwise, also when Steam's process does not run.
std::optional<std::string> steam_refusal(const SteamGame& game, GameWrite what);

// For an install or update that went on: a line (starting with a line
// break) saying that the update Steam holds for the game (pending, or left
// unfinished by a Steam that is not running) will stop the translation
// working when Steam applies it; empty when there is none.
std::string pending_update_line(const SteamGame& game);

// The second line of the status message for a folder whose files install
// cannot take ("Unrecognized", "FileMissing"): when Steam last wrote the
// game, in Spanish, and what to do; empty when the manifest does not say.
std::string last_update_line(const SteamGame& game);

// The report's section on Steam's record of the game, a line per fact.
std::string steam_report(const SteamGame& game);

}  // namespace shell
