/*
 * Turns two records of the game, its app manifest and the Steam client's current state, into
 * Spanish text: a refusal before a write, notes for the player and a report section. steam_game
 * takes the snapshot and the other functions only read it, so texts built from one SteamGame rest
 * on the same facts. Without a manifest the refusal and the two lines are empty, while the report
 * says that there is no record. The helpers that dereference game.app rely on their callers having
 * checked it first.
 */
#include "shell/steam_game.h"
#include "platform/text.h"

#include <cstdint>
#include <vector>

namespace shell {
namespace {

using location::SteamUpdate;

// Decimal megabytes: 1 byte gives 1'000'000 / 1'000'000 = 1 MB, 1'000'001 bytes give 2 MB, and 0
// stays 0 MB.
std::string megabytes(std::uint64_t bytes) {
    // Rounded up: "0 MB" left to download would read as nothing left.
    return std::to_string((bytes + 999'999) / 1'000'000) + " MB";
}

// Whether Steam's client runs, so that its record of the game counts.
bool client_counts(const SteamGame& game) {
    return game.client.client_running;
}

bool manifest_updating(const location::AppManifest& app) {
    return location::update_state(app) == SteamUpdate::under_way;
}

bool steam_says_running(const SteamGame& game) {
    const auto& c = game.client;
    std::uint64_t id = 0;
    // Builds the number digit by digit, "620" going 6, 62, 620. The appid must hold decimal digits
    // only, since another character would add a wrong amount.
    for (const char d : game.app->appid) id = id * 10 + static_cast<std::uint64_t>(d - '0');
    // Either sign is enough; without a RunningAppID the app's own Running value decides alone.
    return c.app_running || (c.running_app_id && *c.running_app_id == id);
}

// What Steam reported of an update, in Spanish.
std::string update_facts(const SteamGame& game) {
    const auto& app = *game.app;
    std::vector<std::string> facts;
    facts.push_back("estado: " + location::state_flags_words(app.state_flags));
    // Compared before subtracting: megabytes takes an unsigned count, so a negative difference
    // would become a huge one.
    if (app.bytes_to_download > app.bytes_downloaded)
        facts.push_back("faltan " + megabytes(app.bytes_to_download - app.bytes_downloaded) +
                        " por descargar");
    if (app.bytes_to_stage > app.bytes_staged)
        facts.push_back("faltan " + megabytes(app.bytes_to_stage - app.bytes_staged) +
                        " por preparar");
    // An empty or "0" target counts as no target, and one equal to the installed build adds
    // nothing. Build 100 with target 120 reads "compilación 120 en lugar de la 100".
    if (!app.target_build_id.empty() && app.target_build_id != "0" &&
        app.target_build_id != app.buildid)
        facts.push_back("compilación " + app.target_build_id + " en lugar de la " +
                        (app.buildid.empty() ? std::string("actual") : app.buildid));
    if (game.client.app_updating) facts.push_back("Updating = 1 en el registro de Steam");
    return platform::joined(facts, "; ");
}

// What Steam reported of the game running.
std::string running_facts(const SteamGame& game) {
    std::vector<std::string> facts;
    const auto& c = game.client;
    // Each sign is listed by itself, so the message shows which of the two, or both, made
    // steam_says_running true.
    if (c.running_app_id && std::to_string(*c.running_app_id) == game.app->appid)
        facts.push_back("RunningAppID = " + game.app->appid);
    if (c.app_running) facts.push_back("Apps\\" + game.app->appid + "\\Running = 1");
    return platform::joined(facts, "; ");
}

// Starts with a comma because callers append it to a list of facts inside parentheses.
std::string steam_process(const SteamGame& game) {
    return game.client.client.empty() ? std::string() : ", Steam en " + game.client.client;
}

}  // namespace

SteamGame steam_game(const std::string& game_path) {
    SteamGame game;
    game.app = location::find_app_manifest(game_path);
    // The client's record is looked up by appid, so without a manifest it keeps its default value.
    if (game.app) game.client = platform::steam_client_record(game.app->appid);
    return game;
}

std::optional<std::string> steam_refusal(const SteamGame& game, GameWrite what) {
    // Must stay first: everything below dereferences game.app.
    if (!game.app || !client_counts(game)) return std::nullopt;
    const std::string nothing_changed = "; no se ha cambiado nada.";
    const std::string act =
        what == GameWrite::install ? "instalar el parche" : "restaurar el original";
    // Tested before the running game, so when both hold the player is told to wait for the update.
    if (manifest_updating(*game.app) || game.client.app_updating)
        return "Steam está actualizando HOLLOWMERE 2 (" + update_facts(game) + steam_process(game) +
               "). Espera a que Steam termine antes de " + act + nothing_changed;
    if (steam_says_running(game))
        return "Steam dice que HOLLOWMERE 2 está en marcha (" + running_facts(game) +
               steam_process(game) + "). Cierra el juego antes de " + act + nothing_changed;
    return std::nullopt;
}

std::string pending_update_line(const SteamGame& game) {
    if (!game.app) return {};
    const auto state = location::update_state(*game.app);
    // Pending wins over the client's flag: with both, this text is used and "Updating = 1" appears
    // among its facts.
    if (state == SteamUpdate::pending)
        return "\nSteam tiene pendiente una actualización del juego (" + update_facts(game) +
               "): cuando Steam la aplique, la traducción dejará de funcionar hasta que haya "
               "una versión nueva de la traducción.";
    // An update under way counts here only when Steam's process does not
    // run (a running one refuses the install): Steam left it unfinished and
    // will go on with it when it starts again.
    if (state == SteamUpdate::under_way || game.client.app_updating)
        return "\nSteam dejó a medias una actualización del juego (" + update_facts(game) +
               "): cuando Steam la termine, la traducción dejará de funcionar hasta que haya "
               "una versión nueva de la traducción.";
    return {};
}

std::string last_update_line(const SteamGame& game) {
    if (!game.app || !game.app->last_updated) return {};
    return "\nSteam actualizó el juego el " + location::spanish_date(*game.app->last_updated) +
           ". Espera una versión nueva de la traducción, o verifica el juego en Steam para "
           "jugar en inglés.";
}

std::string steam_report(const SteamGame& game) {
    if (!game.app)
        return "- Sin registro de Steam para esta carpeta (no está en la carpeta common de una "
               "biblioteca de Steam, o su appmanifest falta o no se puede leer).\n";
    const auto& app = *game.app;
    std::string r;
    r += "- Aplicación: " + app.appid + " (" + app.path + ")\n";
    r +=
        "- Compilación: " + (app.buildid.empty() ? std::string("desconocida") : app.buildid) + "\n";
    r += "- Última actualización: " +
         (app.last_updated ? location::spanish_date(*app.last_updated) + " (LastUpdated " +
                                 std::to_string(*app.last_updated) + ")"
                           : std::string("desconocida")) +
         "\n";
    r += "- Estado: " + location::state_flags_words(app.state_flags) + " (StateFlags " +
         std::to_string(app.state_flags) + ")\n";
    // Judged from the manifest alone; the client's own updating flag gets its separate line at the
    // end.
    switch (location::update_state(app)) {
        case SteamUpdate::none:
            r += "- Actualización: ninguna\n";
            break;
        case SteamUpdate::pending:
            r += "- Actualización: pendiente (" + update_facts(game) + ")\n";
            break;
        case SteamUpdate::under_way:
            r += "- Actualización: en curso (" + update_facts(game) + ")\n";
            break;
    }
    const auto& c = game.client;
    r += "- Steam en marcha: " + std::string(c.client_running ? "sí" : "no") +
         (c.client.empty() ? std::string() : " (" + c.client + ")") + "\n";
    if (!c.record_found) {
        r += "- Registro de Steam (juego en marcha): no encontrado\n";
    } else {
        // Worked out even when Steam is stopped, so the report can answer "sí" where steam_refusal
        // refuses nothing; the note below explains that difference.
        const bool says = steam_says_running(game);
        r += "- Steam dice que el juego está en marcha: " +
             std::string(says ? "sí (" + running_facts(game) + ")" : "no");
        if (says && !c.client_running) r += ", no se tiene en cuenta: Steam no está en marcha";
        r += "\n";
        if (c.app_updating) r += "- Steam dice que está actualizando el juego (Updating = 1)\n";
    }
    return r;
}

}  // namespace shell
