#include "engine/preflight.h"

#include <algorithm>

#include "engine/decoder.h"
#include "engine/file_helpers.h"
#include "engine/vcdiff.h"
#include "patchset/embedded.h"
#include "platform/file_use.h"
#include "platform/files.h"
#include "platform/volume.h"

namespace engine {

using platform::fail;
using platform::Result;

namespace {

constexpr std::uint64_t kMegabyte = 1000000;
// The name of the empty file that tells whether the game folder takes new
// files: after the staging folder, so that one left by a killed process
// says whose it is.
constexpr const char* kProbePrefix = ".hm2_parche_es-";

std::uint64_t whole_blocks(std::uint64_t bytes, std::uint64_t block) {
    return (bytes + block - 1) / block * block;
}

std::uint64_t size_or_zero(const std::string& path) {
    const auto size = platform::file_size(path);
    return size ? *size : 0;
}

// The folder part of a path, without its last separator.
std::string parent_folder(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

// `path` or the nearest folder above it that exists; empty when none does.
std::string existing_folder(std::string path) {
    while (!path.empty() && !platform::is_directory(path)) {
        const auto cut = path.find_last_of("/\\");
        if (cut == std::string::npos || cut == 0) return {};
        path.resize(cut);
    }
    return path;
}

// One target that install will decode and put in place.
struct Planned {
    const patchset::PatchTarget* target;
    std::string path;
    std::uint64_t current;  // the file there now, which the decoded one replaces
    std::uint64_t decoded;
    bool backup_to_make;
};

std::uint64_t decoded_size(const patchset::PatchTarget& t, std::uint64_t current) {
    if (const auto payload = patchset::find_payload(t.payload_name)) {
        if (const auto length = vcdiff_target_length(*payload)) return *length;
    }
    // The payload's headers cannot be read (or there is no payload): the
    // decoded file is taken to be as large as the file it replaces, which a
    // translation changes by little. The decode itself then says what is
    // wrong with the payload.
    return current;
}

std::vector<Planned> plan_install(const std::string& game_path, GameState state,
                                  const std::vector<patchset::PatchTarget>& targets) {
    std::vector<Planned> plan;
    for (const auto& t : targets) {
        const std::string path = target_path(game_path, t.relative_path);
        const std::uint64_t current = size_or_zero(path);
        const std::uint64_t decoded = decoded_size(t, current);
        // In a partly translated folder install skips the translated files;
        // a file of another size than the decoded one cannot be one of them.
        if (state == GameState::partially_patched && t.patched_digest && current == decoded) {
            const auto digest = file_md5(path);
            if (digest && digest_matches(*digest, *t.patched_digest)) continue;
        }
        // Install keeps an existing backup only when it is a file of its own
        // holding the original, which has the size of the original in place
        // now.
        const std::string backup = path + ".gamebak";
        const bool backup_to_make = !own_backup(backup, path) || size_or_zero(backup) != current;
        plan.push_back({&t, path, current, decoded, backup_to_make});
    }
    return plan;
}

// The most the walk adds to the game's volume: every backup still to be made
// plus the largest decoded file, or, where translated files are larger than
// the ones they replace, the most it holds at any moment (a target's backup
// and decoded file both beside it, the targets before it already replaced).
std::uint64_t game_space_needed(const std::vector<Planned>& plan, std::uint64_t block) {
    std::uint64_t backups = 0, largest = 0;
    std::int64_t growth = 0, peak = 0;
    for (const auto& p : plan) {
        const auto backup = p.backup_to_make ? whole_blocks(p.current, block) : 0;
        const auto decoded = whole_blocks(p.decoded, block);
        backups += backup;
        largest = std::max(largest, decoded);
        growth += static_cast<std::int64_t>(backup + decoded);
        peak = std::max(peak, growth);
        growth -= static_cast<std::int64_t>(whole_blocks(p.current, block));
    }
    return std::max(backups + largest, static_cast<std::uint64_t>(peak));
}

// The bytes install writes into the staging folder: the decoder when it is
// not staged yet. The payloads go from the executable to the decoder
// through a pipe and take no room there.
std::vector<std::uint64_t> sizes_to_stage(const std::string& staging) {
    std::vector<std::uint64_t> sizes;
    const auto decoder = patchset::decoder_executable();
    const std::string staged = platform::join_path(staging, platform::executable_name("xdelta3"));
    if (!platform::exists(staged) || size_or_zero(staged) != decoder.size())
        sizes.push_back(decoder.size());
    return sizes;
}

std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += ", ";
        out += n;
    }
    return out;
}

Result<void> check_free(const std::vector<std::string>& paths,
                        const std::vector<const patchset::PatchTarget*>& targets, bool restoring) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto use = platform::file_use(paths[i]);
        if (use.held) return fail(held_message(targets[i]->key, use.programs, restoring));
    }
    return {};
}

}  // namespace

Result<void> check_room(bool game_disk, std::uint64_t needed, std::uint64_t available) {
    const std::uint64_t with_margin = needed + (needed + 99) / 100;
    if (available >= with_margin) return {};
    return fail(std::string("No hay espacio suficiente ") +
                (game_disk ? "en el disco del juego" : "en la carpeta temporal") +
                ": hacen falta " + std::to_string((with_margin + kMegabyte - 1) / kMegabyte) +
                " MB y quedan " + std::to_string(available / kMegabyte) + " MB libres.");
}

std::string held_message(const std::string& key, const std::vector<std::string>& programs,
                         bool restoring) {
    const std::string before =
        restoring ? " antes de restaurar el original: " : " antes de instalar el parche: ";
    if (programs.empty()) return "Cierra el juego" + before + key + " está en uso.";
    return "Cierra " + join(programs) + before + "tiene abierto " + key + ".";
}

Result<void> check_install(const std::string& game_path, GameState state,
                           const std::vector<patchset::PatchTarget>& targets) {
    const auto plan = plan_install(game_path, state, targets);

    std::vector<std::string> paths;
    std::vector<const patchset::PatchTarget*> planned;
    for (const auto& p : plan) {
        paths.push_back(p.path);
        planned.push_back(p.target);
    }
    if (auto r = check_free(paths, planned, false); !r) return r;

    std::vector<std::string> folders;
    for (const auto& p : plan) {
        const std::string folder = parent_folder(p.path);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
        if (auto r = platform::try_new_file(folder, kProbePrefix); !r)
            return fail("No se puede escribir en la carpeta del juego (" + folder +
                        "): " + r.error() + ". Comprueba sus permisos.");
    }

    // A volume whose room cannot be read is not checked: the install then
    // meets a full disk, if it is full, where it used to.
    const auto game = platform::volume_space(game_path);
    const std::string staging = staging_path();
    const std::string temp_folder = existing_folder(staging);
    const auto temp = temp_folder.empty() ? Result<platform::VolumeSpace>(fail("no folder"))
                                          : platform::volume_space(temp_folder);
    std::uint64_t game_need = game ? game_space_needed(plan, game->block) : 0;
    std::uint64_t temp_need = 0;
    for (const auto size : sizes_to_stage(staging))
        temp_need += whole_blocks(size, temp ? temp->block : 4096);
    if (game && temp && game->volume == temp->volume) {
        game_need += temp_need;
        temp_need = 0;
    }
    if (game) {
        if (auto r = check_room(true, game_need, game->available); !r) return r;
    }
    if (temp && temp_need > 0) {
        if (auto r = check_room(false, temp_need, temp->available); !r) return r;
    }
    return {};
}

Result<void> check_restore(const std::string& game_path,
                           const std::vector<patchset::PatchTarget>& targets) {
    std::vector<std::string> present;
    std::vector<const patchset::PatchTarget*> held_targets;
    std::vector<std::string> backups;
    for (const auto& t : targets) {
        const std::string path = target_path(game_path, t.relative_path);
        if (!platform::exists(path + ".gamebak")) continue;
        // A backup that is the game file itself is not copied.
        if (!platform::same_file(path + ".gamebak", path)) backups.push_back(path + ".gamebak");
        if (!platform::exists(path)) continue;
        present.push_back(path);
        held_targets.push_back(&t);
    }
    if (auto r = check_free(present, held_targets, true); !r) return r;

    if (backups.empty()) return {};
    const auto game = platform::volume_space(game_path);
    if (!game) return {};
    std::uint64_t largest = 0;
    for (const auto& b : backups)
        largest = std::max(largest, whole_blocks(size_or_zero(b), game->block));
    return check_room(true, largest, game->available);
}

}  // namespace engine
