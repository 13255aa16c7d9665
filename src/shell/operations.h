#pragma once
// The operations on a game folder as the page and the desktop's dialogs run
// them: the engine's, with what Steam says of the game (shell/steam_game.h).
// Every face of the installer goes through these, so that a refusal, a
// line about Steam or «Verificar en Steam» is the same wherever the player
// meets it.

#include <string>

#include "engine/progress.h"
#include "engine/results.h"

namespace shell {

// engine::get_status, with the folder's Steam app where Steam's record of
// it is found, and for "Unrecognized" and "FileMissing" the line that says
// when Steam last wrote the game. The state and the first line stay the
// engine's.
engine::StatusResult folder_status(const std::string& game_path);

// engine::install, refused before anything is written while Steam updates
// or runs the game; an install that went on with an update pending says
// that the translation will stop working when Steam applies it.
engine::ActionResult install_game(const std::string& game_path,
                                  const engine::ProgressSink& progress = {});

// engine::restore, refused as install is; a restore that left files only
// Steam can repair carries the folder's Steam app.
engine::ActionResult restore_game(const std::string& game_path,
                                  const engine::ProgressSink& progress = {});

// Asks Steam to verify the game's files ("steam://validate/<appid>",
// platform/url_opener.h), the app taken from Steam's own record of the
// folder, never from the caller; the message says what was asked, of whom.
// Not ok where the app is unknown or nothing could take the address.
engine::ActionResult verify_in_steam(const std::string& game_path);

}  // namespace shell
