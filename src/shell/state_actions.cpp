#include "shell/state_actions.h"

#include "shell/records.h"

namespace shell {
namespace {

using engine::GameState;

constexpr std::string_view kInstall = "Instalar parche";
constexpr std::string_view kUpdate = "Actualizar parche";
constexpr std::string_view kRestore = "Restaurar original";

constexpr GameState kStates[] = {
    GameState::pristine,   GameState::partially_patched, GameState::outdated_patch,
    GameState::patched,    GameState::unrecognized,      GameState::file_missing,
    GameState::unreadable, GameState::path_not_found,
};

const char* action_name(StateAction a) {
    switch (a) {
        case StateAction::install:
            return "install";
        case StateAction::restore:
            return "restore";
        case StateAction::verify:
            return "verify";
    }
    return "install";
}

}  // namespace

StateActions state_actions(GameState state) {
    switch (state) {
        case GameState::pristine:
            return {"ready", true, false, StateAction::install, kInstall, kRestore};
        case GameState::partially_patched:
            return {"ready", true, true, StateAction::install, kInstall, kRestore};
        case GameState::outdated_patch:
            // Install turns the earlier release's files into this one's.
            return {"ready", true, true, StateAction::install, kUpdate, kRestore};
        case GameState::patched:
            return {"ok", false, true, std::nullopt, kInstall, kRestore};
        case GameState::unrecognized:
        case GameState::file_missing:
            // Files install cannot take: restore still works from the
            // backups alone (a failed or cut-short install can leave a file
            // missing while its backups exist), and says so when there are
            // none. Not suggested: the folder may be a wrong one. Steam's
            // verification brings back its own build of every file.
            return {"error", false, true, std::nullopt, kInstall, kRestore, true};
        case GameState::unreadable:
        case GameState::path_not_found:
            break;
    }
    // Nothing safe to offer.
    return {"error", false, false, std::nullopt, kInstall, kRestore};
}

std::string state_actions_json() {
    std::string out = "{\"states\":{";
    bool first = true;
    for (const GameState state : kStates) {
        const StateActions a = state_actions(state);
        if (!first) out += ",";
        first = false;
        out += json_string(engine::state_name(state)) + ":{\"tone\":" + json_string(a.tone) +
               ",\"install\":" + (a.install ? "true" : "false") +
               ",\"restore\":" + (a.restore ? "true" : "false") + ",\"suggested\":" +
               (a.suggested ? json_string(action_name(*a.suggested)) : std::string("null")) +
               ",\"installLabel\":" + json_string(a.install_label) +
               ",\"restoreLabel\":" + json_string(a.restore_label) +
               ",\"verify\":" + (a.verify ? "true" : "false") + "}";
    }
    return out + "},\"verifyLabel\":" + json_string(kVerifyLabel) + "}";
}

}  // namespace shell
