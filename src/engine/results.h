#pragma once
// What the engine's operations answer: the state of a game folder, and the
// outcome of an install or a restore. The shell turns them into JSON.

#include <string>
#include <string_view>

namespace engine {

// The state of a game folder as a whole.
enum class GameState {
    path_not_found,     // no folder at the path given
    file_missing,       // a target is not there
    unreadable,         // a target could not be read
    unrecognized,       // a target is neither the original nor the translation
    patched,            // every target is translated
    pristine,           // every target is the original
    partially_patched,  // some are translated, the rest original
    outdated_patch,     // some hold an earlier release's translation, the rest
                        // this release's or the original
};

// The state's name in the records: "GamePathNotFound", "FileMissing",
// "error", "Unrecognized", "Patched", "Pristine", "PartiallyPatched",
// "OutdatedPatch".
std::string_view state_name(GameState state);

struct StatusResult {
    GameState state = GameState::path_not_found;
    std::string message;
    // The Steam app the folder belongs to, by Steam's own record of it
    // (decimal digits), where the shell found one; the engine leaves it
    // empty. It is what «Verificar en Steam» asks Steam to verify.
    std::string steam_app_id{};
};

struct ActionResult {
    bool ok = false;
    std::string message;
    // Set when the run left files that only Steam can repair (restore found
    // a game file it must not overwrite, or a backup that is not the
    // original): the player is offered Steam's verification.
    bool steam_repair = false;
    // As in StatusResult, filled in by the shell where steam_repair is set.
    std::string steam_app_id{};
};

}  // namespace engine
