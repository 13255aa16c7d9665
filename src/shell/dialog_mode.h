#pragma once
// Window mode without a web view: the same operations through the desktop's
// own dialogs (platform/dialogs.h), for a desktop that has no library the
// window can be shown with, or (Windows) whose web view runtime is missing
// or failed before the page was shown.
//
// A notice about the web view, when the shell has one, comes first: closing
// it ends the mode, acknowledging it goes on. The flow follows the page: the game is detected as
// the page does (a folder chooser asks for it when it is not found); a dialog shows the folder's
// state with the page's message and offers the actions the page offers in
// that state, its default button being the one the state suggests; install
// and restore show a progress dialog while they run (closing it does not
// stop them), then their message (a failure as an error), and the state is
// asked for again. «Verificar en Steam» asks Steam to verify the game's
// files, says so, and checks the folder again when the player presses
// «Comprobar de nuevo» (Steam's verification takes minutes). Each result
// and error dialog also offers «Ver informe»:
// the player's report (shell/report.h) with the dialogs' own log, in a text
// dialog where it can be selected and copied, then the message again.
// Closing any dialog but the progress one and the report's ends the mode.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/progress.h"
#include "engine/results.h"
#include "platform/dialogs.h"

namespace shell {

enum class DialogAction { install, restore, verify, detect, choose_folder };

// What the state dialog offers for a folder's state: the actions in the
// order their buttons come, their buttons' texts, and which of them Enter
// runs (none: closing). Install, restore and «Verificar en Steam» follow
// the page's table of states (shell/state_actions.h), labels included; the
// verification only where `steam_app_known` (the folder's Steam app is
// known), and also in any state right after a restore that left files only
// Steam can repair (`after_steam_repair`).
struct DialogOffer {
    std::vector<DialogAction> actions;
    std::vector<std::string> labels;
    std::optional<std::size_t> suggested;
};
DialogOffer dialog_offer(engine::GameState state, bool steam_app_known = false,
                         bool after_steam_repair = false);

// The button text of an action in no particular state: the page's own where
// the page has one.
std::string action_label(DialogAction action);

// The line under the progress bar: the percentage, then the step and file as
// the page shows them ("18 % · Guardando copia de a021 (2 de 6)").
std::string progress_line(const engine::Progress& progress);

// Runs the flow on `dialogs` until a dialog is closed: 0 then; 101, with
// the reason on standard error, when a dialog program fails. `notice`, when
// not empty, is shown first as an error (see above).
int run_dialogs(platform::DesktopDialogs& dialogs, const std::string& notice = {});

// Window mode's fallback: opens the desktop's dialogs titled `title` and runs
// the flow, `notice` first. 101, with `window_failure` and the reason on
// standard error, when there are none (no display, neither program, no task
// dialogs); the player is also told, since a double-click shows no
// standard error: `notice`, or without one a line of Spanish saying what
// to install, through notify_without_dialogs.
int run_dialog_mode(const std::string& title, const std::string& window_failure,
                    const std::string& notice = {});

}  // namespace shell
