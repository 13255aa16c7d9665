#include "shell/operations.h"

#include <algorithm>

#include "engine/install.h"
#include "engine/restore.h"
#include "engine/status.h"
#include "platform/url_opener.h"
#include "shell/steam_game.h"

namespace shell {

engine::StatusResult folder_status(const std::string& game_path) {
    auto status = engine::get_status(game_path);
    if (status.state == engine::GameState::path_not_found) return status;
    const SteamGame game = steam_game(game_path);
    if (!game.app) return status;
    status.steam_app_id = game.app->appid;
    // The app id is filled in for any state once the app is known, but the message grows only for
    // these two.
    if (status.state == engine::GameState::unrecognized ||
        status.state == engine::GameState::file_missing)
        status.message += last_update_line(game);
    return status;
}

engine::ActionResult install_game(const std::string& game_path,
                                  const engine::ProgressSink& progress) {
    const SteamGame game = steam_game(game_path);
    if (auto refused = steam_refusal(game, GameWrite::install)) return {false, *refused};
    auto result =
        engine::install(game_path, engine::real_system(), engine::embedded_targets, progress);
    // Uses the lookup made before the install, so the line reflects what was known then. A failed
    // install keeps the engine's message unchanged.
    if (result.ok) result.message += pending_update_line(game);
    return result;
}

engine::ActionResult restore_game(const std::string& game_path,
                                  const engine::ProgressSink& progress) {
    const SteamGame game = steam_game(game_path);
    if (auto refused = steam_refusal(game, GameWrite::restore)) return {false, *refused};
    auto result =
        engine::restore(game_path, engine::real_system(), engine::embedded_targets, progress);
    // The id accompanies only a result that asks for Steam's repair; a restore without that need
    // leaves the field as the engine set it.
    if (result.steam_repair && game.app) result.steam_app_id = game.app->appid;
    return result;
}

engine::ActionResult verify_in_steam(const std::string& game_path) {
    const auto app = location::find_app_manifest(game_path);
    // The address holds the app's digits and nothing else from a file.
    if (!app || app->appid.empty() ||
        !std::all_of(app->appid.begin(), app->appid.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return {false,
                "No se sabe qué juego de Steam hay en esa carpeta: no se puede pedir a Steam que "
                "lo verifique. Hazlo en Steam: Propiedades del juego → Archivos instalados → "
                "Verificar integridad de los archivos del juego."};
    const std::string url = "steam://validate/" + app->appid;
    const auto opened = platform::open_url(url);
    if (!opened)
        return {false,
                "No se pudo pedir a Steam que verifique el juego (" + url + "): " + opened.error()};
    // Success means only that the opener took the address; the outcome of the verification is not
    // known here, so the text asks for a new check.
    return {true, "Se ha pedido a Steam que verifique los archivos del juego (" + url + ", con " +
                      *opened + "). Cuando Steam termine, vuelve a comprobar el estado."};
}

}  // namespace shell
