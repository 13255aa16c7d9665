#pragma once
// What each state of a game folder allows, in one place for both faces of
// the installer: the page (which reads the table through the command
// "state_actions") and the desktop's dialogs (shell/dialog_mode). Which of
// install and restore are enabled, which one Enter runs in the dialogs, the
// label of the install button, and how the page's status dot shows the
// state, and where the player is sent to Steam to verify the game's files.

#include <optional>
#include <string>
#include <string_view>

#include "engine/results.h"

namespace shell {

enum class StateAction { install, restore, verify };

struct StateActions {
    // The page's status look: "ready" (the gold dot: there is work to do),
    // "ok" (green: nothing to do) or "error" (red).
    std::string_view tone;
    bool install = false;
    bool restore = false;
    // The action Enter runs in the dialogs; none where running one by
    // accident would do what the player did not aim at.
    std::optional<StateAction> suggested;
    std::string_view install_label;  // the install button's text in this state
    std::string_view restore_label;
    // «Verificar en Steam»: the folder holds files that only Steam can
    // repair (a newer build, a file gone). Offered only where the folder's
    // Steam app is known (StatusResult::steam_app_id).
    bool verify = false;
};

// The label of the verification action.
inline constexpr std::string_view kVerifyLabel = "Verificar en Steam";

// The row of `state`.
StateActions state_actions(engine::GameState state);

// The whole table as the page reads it: {"states":{"<state name>":{"tone":…,
// "install":bool,"restore":bool,"suggested":"install"|"restore"|null,
// "installLabel":…,"restoreLabel":…,"verify":bool},…},"verifyLabel":…}, one member per state, in
// the records' JSON form. A state the table does not name enables nothing.
std::string state_actions_json();

}  // namespace shell
