#include "shell/report.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/file_helpers.h"
#include "engine/status.h"
#include "location/detect.h"
#include "patchset/patch_info.h"
#include "platform/file_use.h"
#include "platform/files.h"
#include "platform/steam_root.h"
#include "platform/system_facts.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "shell/steam_game.h"

// Set by the build: the commit the executable was built from, and whether it
// is the portable Linux build.
#ifndef HM2_BUILD_COMMIT
#define HM2_BUILD_COMMIT ""
#endif
#ifndef HM2_PORTABLE_BUILD
#define HM2_PORTABLE_BUILD 0
#endif

namespace shell {
namespace {

constexpr const char* kUnknown = "desconocido";

std::string megabytes(std::uint64_t bytes) {
    return std::to_string(bytes / 1'000'000) + " MB";
}

std::string kind_text(const engine::FileLook& look) {
    switch (look.kind) {
        case engine::FileKind::original:
            return "original";
        case engine::FileKind::translated:
            return "esta traducción";
        case engine::FileKind::earlier_translation:
            return "traducción anterior v" + look.version;
        case engine::FileKind::unknown:
            return "desconocido";
        case engine::FileKind::missing:
            return "no está";
        case engine::FileKind::unreadable:
            return "no se puede leer: " + look.error;
    }
    return "desconocido";
}

// Size, digest and what it is: "12345678 bytes, MD5 0123…, original".
std::string look_text(const engine::FileLook& look) {
    if (look.kind == engine::FileKind::missing || look.kind == engine::FileKind::unreadable)
        return kind_text(look);
    return std::to_string(look.size) + " bytes, MD5 " + look.md5 + ", " + kind_text(look);
}

// The folder's state as get_status names it, from the same facts: the first
// missing or unreadable file (in manifest order) decides, then any file that
// is neither original nor translated.
std::string_view state_of(const std::vector<engine::TargetFacts>& facts) {
    using engine::FileKind;
    std::size_t original = 0, translated = 0;
    bool other = false, earlier = false;
    for (const auto& f : facts) {
        if (f.file.kind == FileKind::missing)
            return engine::state_name(engine::GameState::file_missing);
        if (f.file.kind == FileKind::unreadable)
            return engine::state_name(engine::GameState::unreadable);
        if (f.file.kind == FileKind::original)
            ++original;
        else if (f.file.kind == FileKind::translated)
            ++translated;
        else if (f.file.kind == FileKind::earlier_translation)
            earlier = true;
        else
            other = true;
    }
    // A file that matches nothing known wins over an earlier translation.
    if (other) return engine::state_name(engine::GameState::unrecognized);
    if (earlier) return engine::state_name(engine::GameState::outdated_patch);
    if (translated == facts.size()) return engine::state_name(engine::GameState::patched);
    if (original == facts.size()) return engine::state_name(engine::GameState::pristine);
    return engine::state_name(engine::GameState::partially_patched);
}

// The folder holding `path`: everything before its last separator.
std::string parent_of(const std::string& path) {
    const auto at = path.find_last_of(std::string("/") + platform::path_separator());
    return at == std::string::npos ? path : path.substr(0, at);
}

bool is_separator(char c, bool windows) {
    return c == '/' || (windows && c == '\\');
}

char folded(char c, bool windows) {
    if (windows && c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (windows && c == '\\') return '/';
    return c;
}

// Whether a name goes on after `c` (a longer name than the home's own). A
// space ends it: text follows a path more often than a folder's name has
// one, and a name shown by mistake is worse than a "~" too many.
bool continues_name(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
           (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '_';
}

}  // namespace

std::string hide_homes(std::string_view text, const std::vector<std::string>& homes,
                       std::string_view shown, bool windows) {
    // The longest home first, so that a real path that extends a linked one
    // is taken whole.
    std::vector<std::string> order;
    for (const auto& home : homes) {
        std::string h = home;
        while (h.size() > 1 && is_separator(h.back(), windows)) h.pop_back();
        // A home of the root alone would hide every path.
        if (h.size() > 1 && !(windows && h.size() <= 3)) order.push_back(h);
    }
    std::sort(order.begin(), order.end(),
              [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        // A home is a path of its own: it starts the text or follows a
        // character that no path goes on with ("/run/media/root" holds no
        // home "/root").
        const bool starts = i == 0 || (!is_separator(text[i - 1], windows) && text[i - 1] != '/' &&
                                       !continues_name(text[i - 1]));
        for (const auto& home : order) {
            if (!starts || text.size() - i < home.size()) continue;
            bool same = true;
            for (std::size_t k = 0; k < home.size() && same; ++k)
                same = folded(text[i + k], windows) == folded(home[k], windows);
            if (!same) continue;
            const std::size_t end = i + home.size();
            if (end < text.size() && !is_separator(text[end], windows) && continues_name(text[end]))
                continue;
            out += shown;
            i = end;
            replaced = true;
            break;
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string hide_login(std::string_view text, std::string_view login) {
    if (login.empty()) return std::string(text);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // A mount point is a path of its own: it starts the text or follows
        // a character that no path name goes on with.
        const bool starts = i == 0 || (text[i - 1] != '/' && !continues_name(text[i - 1]));
        bool replaced = false;
        for (const std::string_view place : {"/run/media/", "/media/"}) {
            const std::string mount = std::string(place) + std::string(login);
            const std::size_t end = i + mount.size();
            if (!starts || text.substr(i, mount.size()) != mount) continue;
            if (end < text.size() && text[end] != '/' && continues_name(text[end])) continue;
            out += std::string(place) + "<usuario>";
            i = end;
            replaced = true;
            break;
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

ReportResult make_report(const std::string& game_path,
                         const std::optional<std::vector<std::string>>& log,
                         const engine::EarlierTranslation& earlier) {
    const auto facts = platform::system_facts();
    const bool windows = facts.executable == "Windows";
    std::string r = "### Informe del instalador del parche en español de HOLLOWMERE 2\n\n";

    r += "**Instalador**\n";
    r += "- Parche: v" + patchset::patch_info().version + "\n";
    const std::string commit = HM2_BUILD_COMMIT;
    r += "- Compilado desde: " + (commit.empty() ? std::string(kUnknown) : commit) + "\n";
    r += "- Ejecutable: " + facts.executable;
    if (!windows) r += HM2_PORTABLE_BUILD ? ", compilación portable" : ", no portable";
    r += "\n\n";

    r += "**Sistema**\n";
    r += "- Sistema: " + facts.system + "\n";
    if (!facts.kernel.empty()) r += "- Núcleo: " + facts.kernel + "\n";
    for (const auto& note : facts.notes) r += "- Nota: " + note + "\n";
    r += "- Idioma: " + facts.language + "\n";
    r += "- Ventana: " + facts.window + "\n\n";

    r += "**Steam**\n";
    const auto root = platform::find_steam_root();
    location::DetectResult detected;
    if (!root) {
        r += "- Raíz: no encontrada\n";
    } else {
        r += "- Raíz: " + root->path + " (hallada en " + root->found_by + ")\n";
        const auto folders = location::candidate_folders(root->path);
        detected = location::find_game(folders);
        r += "- Bibliotecas:\n";
        bool marked = false;
        for (const auto& folder : folders) {
            const bool holds = !marked && detected.found && location::find_game({folder}).found;
            marked = marked || holds;
            r += "  - " + (folder.empty() ? std::string("(vacía)") : folder) +
                 (holds ? " — tiene el juego" : "") + "\n";
        }
        if (!detected.found) r += "- El juego no está en ninguna biblioteca.\n";
    }
    r += "\n";

    r += "**Carpeta del juego**\n";
    std::string folder = game_path;
    if (engine::names_no_folder(game_path)) {
        folder = detected.gamePath;
        r += "- Carpeta: " +
             (detected.found ? folder + " (detectada)" : std::string("no encontrada")) + "\n";
    } else {
        r += "- Carpeta: " + folder + "\n";
    }
    std::vector<engine::TargetFacts> files;
    const bool exists = !engine::names_no_folder(folder) && platform::is_directory(folder);
    if (!engine::names_no_folder(folder) && !exists) r += "- No se encuentra esa carpeta.\n";
    if (exists) {
        const auto targets = engine::embedded_targets();
        if (!targets) {
            r += "- " + engine::no_targets_message(targets.error()) + "\n";
        } else {
            files = engine::describe_targets(folder, *targets, earlier);
            r += "- Estado: " + std::string(state_of(files)) + "\n";
            for (const auto& f : files) {
                r += "- `" + f.key + "`: " + look_text(f.file) + ". Copia: ";
                if (!f.backup)
                    r += "ninguna";
                else
                    r += look_text(*f.backup) +
                         (f.backup_linked ? " (enlace o el mismo archivo: no cuenta)" : "");
                r += ".\n";
            }
        }
    }
    r += "\n";

    if (exists) {
        r += "**Registro de Steam del juego**\n";
        r += steam_report(steam_game(folder));
        r += "\n";
    }

    r += "**Discos**\n";
    // Each volume written to once: where the game files are (a data folder
    // may be a link to another disk) and the temporary folder.
    std::vector<std::string> written;
    if (exists)
        for (const auto& f : files)
            written.push_back(parent_of(engine::target_path(folder, f.relative_path)));
    const std::string temp = platform::temp_directory();
    written.push_back(temp);
    // One line per volume, named by the first folder on it; the temporary
    // folder said where it shares a game folder's volume.
    std::vector<std::pair<std::uint64_t, std::string>> volumes;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const auto& place = written[i];
        const bool is_temp = i + 1 == written.size();
        if (!platform::is_directory(place)) continue;
        const auto space = platform::volume_space(place);
        if (!space) {
            volumes.push_back(
                {0, "- Espacio libre en " + place + ": no se pudo saber (" + space.error() + ")"});
            continue;
        }
        const auto same = std::find_if(volumes.begin(), volumes.end(),
                                       [&](const auto& v) { return v.first == space->volume; });
        if (same == volumes.end())
            volumes.push_back({space->volume,
                               "- Espacio libre en " + place + ": " + megabytes(space->available)});
        else if (is_temp)
            same->second += " (también la carpeta temporal)";
    }
    for (const auto& [volume, line] : volumes) r += line + "\n";
    r += "- Carpeta temporal: " + temp;
    if (const auto runs = platform::runs_programs(temp); !runs)
        r += " (no se pudo saber si ejecuta el descodificador: " + runs.error() + ")\n";
    else
        r += *runs ? " (puede ejecutar el descodificador)\n"
                   : " (no puede ejecutar el descodificador: montada noexec)\n";
    if (windows) {
        std::string running;
        for (const auto& f : files) {
            const auto use = platform::file_use(engine::target_path(folder, f.relative_path));
            if (!use.in_use) continue;
            if (!running.empty()) running += "; ";
            running += f.key;
            for (std::size_t i = 0; i < use.programs.size(); ++i)
                running += (i == 0 ? " abierto por " : ", ") + use.programs[i];
        }
        r +=
            "- Juego en marcha: " + (running.empty() ? std::string("no") : "sí (" + running + ")") +
            "\n";
    }
    r += "\n";

    r += "**Registro de la ventana**\n";
    if (!log) {
        r += "(sin ventana: informe del modo de prueba)\n";
    } else if (log->empty()) {
        r += "(vacío)\n";
    } else {
        r += "```\n";
        for (const auto& line : *log) r += platform::utf8_lossy(line) + "\n";
        r += "```\n";
    }
    r += "\nNada de esto se ha enviado a ningún sitio.\n";
    return {hide_homes(hide_login(r, facts.login), facts.homes, windows ? "%USERPROFILE%" : "~",
                       windows)};
}

}  // namespace shell
