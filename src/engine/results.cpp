/*
 * Gives each folder state its fixed record text, with "error" both for an unreadable target and
 * for a value outside the enumeration.
 */
#include "engine/results.h"

namespace engine {

std::string_view state_name(GameState state) {
    switch (state) {
        case GameState::path_not_found:
            return "GamePathNotFound";
        case GameState::file_missing:
            return "FileMissing";
        case GameState::unreadable:
            return "error";
        case GameState::unrecognized:
            return "Unrecognized";
        case GameState::patched:
            return "Patched";
        case GameState::pristine:
            return "Pristine";
        case GameState::partially_patched:
            return "PartiallyPatched";
        case GameState::outdated_patch:
            return "OutdatedPatch";
    }
    // Each case returns, so only a value that matches no enumerator gets here.
    return "error";
}

}  // namespace engine
