#include "shell/dialog_mode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>

#include "location/detect.h"
#include "platform/console.h"
#include "shell/operations.h"
#include "shell/progress_events.h"
#include "shell/report.h"
#include "shell/state_actions.h"

namespace shell {
namespace {

// Texts of the page, and the dialogs' own buttons.
constexpr const char* kInstalling = "Instalando… no cierres la ventana.";
constexpr const char* kRestoring = "Restaurando…";
constexpr const char* kNotDetected =
    "No se pudo detectar automáticamente. Indica la carpeta manualmente.";
constexpr const char* kClose = "Cerrar";
constexpr const char* kOk = "Aceptar";
// For a player who double-clicked the installer on a desktop that can show
// neither its window nor its dialogs.
constexpr const char* kNoDialogs =
    "El instalador no puede abrir su ventana: este escritorio no tiene WebKitGTK ni zenity "
    "ni kdialog. Instala zenity y vuelve a abrirlo.";
constexpr const char* kViewReport = "Ver informe";
constexpr const char* kCheckAgain = "Comprobar de nuevo";

int fatal(const std::string& message) {
    platform::write_standard_error(message + "\n");
    return 101;
}

const char* step_words(engine::Step step) {
    switch (step) {
        case engine::Step::checking:
            return "Comprobando";
        case engine::Step::backup:
            return "Guardando copia de";
        case engine::Step::applying:
            return "Aplicando";
        case engine::Step::verifying:
            return "Verificando";
        case engine::Step::restoring:
            return "Restaurando";
    }
    return "Comprobando";
}

// The state dialog's text: the folder, then the state's message.
std::string state_text(const std::string& game_path, const std::string& message) {
    return "Carpeta del juego: " + game_path + "\n\n" + message;
}

// Install or restore with its progress dialog; the operation's message, or
// the page's text for a call that failed.
engine::ActionResult run_operation(platform::DesktopDialogs& dialogs, DialogAction action,
                                   const std::string& game_path) {
    const bool installing = action == DialogAction::install;
    auto progress = dialogs.progress(installing ? kInstalling : kRestoring, kClose);
    // As to the page: every step's start and end, otherwise at most 20
    // lines a second (one each 50 ms), more than a dialog needs to move.
    ProgressThrottle throttle(
        [&progress](const engine::Progress& p) { progress->update(p.fraction, progress_line(p)); });
    const engine::ProgressSink sink = [&throttle](const engine::Progress& p) { throttle(p); };
    engine::ActionResult result;
    try {
        result = installing ? install_game(game_path, sink) : restore_game(game_path, sink);
    } catch (const std::exception& e) {
        result = {false, std::string(installing ? "Error al instalar: " : "Error al restaurar: ") +
                             e.what()};
    }
    throttle.flush();
    progress->finish();
    return result;
}

// "[9:05:07] " as the page stamps its log lines: local time, the hour
// without a leading zero.
std::string time_stamp() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);  // one thread runs the dialogs
    if (local == nullptr) return "[?] ";
    char text[16];
    std::snprintf(text, sizeof text, "[%d:%02d:%02d] ", local->tm_hour, local->tm_min,
                  local->tm_sec);
    return text;
}

// The dialogs' log, as the page keeps its own: what was done and told, with
// times, the last lines only.
void log_line(std::vector<std::string>& log, const std::string& text) {
    log.push_back(time_stamp() + text);
    if (log.size() > kReportLogMaxLines) log.erase(log.begin());
}

// A result or an error, with «Ver informe» beside its button: the report in
// a text dialog, then the message again. True once the message is
// acknowledged, false when it was closed.
platform::Result<bool> tell_with_report(platform::DesktopDialogs& dialogs, const std::string& text,
                                        bool error, const std::string& game_path,
                                        std::vector<std::string>& log, const char* ok_label = kOk) {
    log_line(log, text);
    for (;;) {
        auto told = dialogs.tell_or(text, error, ok_label, kViewReport, kClose);
        if (!told) return platform::fail(told.error());
        if (!*told) return false;
        if (!**told) return true;
        auto shown = dialogs.show_text(make_report(game_path, log).report, kOk, kClose);
        if (!shown) return platform::fail(shown.error());
    }
}

}  // namespace

DialogOffer dialog_offer(engine::GameState state, bool steam_app_known, bool after_steam_repair) {
    const StateActions allowed = state_actions(state);
    DialogOffer offer;
    const auto add = [&offer](DialogAction action, std::string label, bool suggested) {
        if (suggested) offer.suggested = offer.actions.size();
        offer.actions.push_back(action);
        offer.labels.push_back(std::move(label));
    };
    if (allowed.install)
        add(DialogAction::install, std::string(allowed.install_label),
            allowed.suggested == StateAction::install);
    if (allowed.restore)
        add(DialogAction::restore, std::string(allowed.restore_label),
            allowed.suggested == StateAction::restore);
    if (steam_app_known && (allowed.verify || after_steam_repair))
        add(DialogAction::verify, action_label(DialogAction::verify), false);
    add(DialogAction::detect, action_label(DialogAction::detect), false);
    add(DialogAction::choose_folder, action_label(DialogAction::choose_folder), false);
    return offer;
}

std::string action_label(DialogAction action) {
    switch (action) {
        case DialogAction::install:
            return "Instalar parche";
        case DialogAction::restore:
            return "Restaurar original";
        case DialogAction::verify:
            return std::string(kVerifyLabel);
        case DialogAction::detect:
            return "Detectar";
        case DialogAction::choose_folder:
            return "Carpeta del juego…";
    }
    return "";
}

std::string progress_line(const engine::Progress& p) {
    const double fraction = std::isfinite(p.fraction) ? std::clamp(p.fraction, 0.0, 1.0) : 0.0;
    std::string line =
        std::to_string(static_cast<int>(std::floor(fraction * 100))) + " % · " + step_words(p.step);
    if (!p.key.empty()) line += " " + p.key;
    if (p.count > 0)
        line += " (" + std::to_string(p.number) + " de " + std::to_string(p.count) + ")";
    return line;
}

int run_dialogs(platform::DesktopDialogs& dialogs, const std::string& notice) {
    const auto failed = [&dialogs](const std::string& why) {
        return fatal("running the application failed: " + std::string(dialogs.program()) + ": " +
                     why);
    };
    // A dialog closed: the end, exit 0. A message shown and acknowledged: on.
    std::string game_path;
    std::vector<std::string> log;
    if (!notice.empty()) {
        log_line(log, notice);
        auto told = dialogs.tell(notice, true, kOk);
        if (!told) return failed(told.error());
        if (!*told) return 0;
    }
    const auto detected = location::detect_game();
    if (detected.found) {
        game_path = detected.gamePath;
    } else {
        auto chosen = dialogs.choose_folder();
        if (!chosen) return failed(chosen.error());
        if (!*chosen) return 0;
        game_path = **chosen;
    }
    // Set by a restore that left files only Steam can repair, until the
    // next operation: the next state dialog offers Steam's verification.
    bool steam_repair = false;
    for (;;) {
        const auto status = folder_status(game_path);
        const DialogOffer offer =
            dialog_offer(status.state, !status.steam_app_id.empty(), steam_repair);
        auto chosen = dialogs.ask(state_text(game_path, status.message), offer.labels,
                                  offer.suggested, kClose);
        if (!chosen) return failed(chosen.error());
        if (!*chosen) return 0;
        const DialogAction action = offer.actions[**chosen];
        platform::Result<bool> told = true;
        switch (action) {
            case DialogAction::install:
            case DialogAction::restore: {
                log_line(log, action == DialogAction::install ? "Instalando…" : "Restaurando…");
                const auto result = run_operation(dialogs, action, game_path);
                steam_repair = result.steam_repair;
                told = tell_with_report(dialogs, result.message, !result.ok, game_path, log);
                break;
            }
            case DialogAction::verify: {
                // Steam works for minutes: the folder is checked again when
                // the player says so.
                const auto result = verify_in_steam(game_path);
                steam_repair = false;
                told = tell_with_report(dialogs, result.message, !result.ok, game_path, log,
                                        kCheckAgain);
                break;
            }
            case DialogAction::detect: {
                const auto found = location::detect_game();
                if (found.found) {
                    game_path = found.gamePath;
                    told =
                        tell_with_report(dialogs, "Detectado: " + game_path, false, game_path, log);
                } else {
                    told = tell_with_report(dialogs, kNotDetected, true, game_path, log);
                }
                break;
            }
            case DialogAction::choose_folder: {
                auto folder = dialogs.choose_folder();
                if (!folder) return failed(folder.error());
                if (!*folder) return 0;
                game_path = **folder;
                break;
            }
        }
        if (!told) return failed(told.error());
        if (!*told) return 0;
    }
}

int run_dialog_mode(const std::string& title, const std::string& window_failure,
                    const std::string& notice) {
    auto dialogs = platform::open_desktop_dialogs(title, kOk);
    if (!dialogs) {
        // Standard error may be nowhere a player looks. What the window
        // lacks, where the shell knows it, is what the player can mend.
        platform::notify_without_dialogs(title, notice.empty() ? kNoDialogs : notice);
        return fatal("running the application failed: " + window_failure +
                     "; no dialogs instead: " + dialogs.error());
    }
    return run_dialogs(**dialogs, notice);
}

}  // namespace shell
