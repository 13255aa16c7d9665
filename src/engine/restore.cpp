#include "engine/restore.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/earlier.h"
#include "engine/file_helpers.h"
#include "engine/hashing.h"
#include "engine/layout.h"
#include "engine/preflight.h"
#include "engine/progress_meter.h"
#include "engine/scratch_file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace engine {
namespace {

using platform::fail;
using platform::Result;

constexpr std::string_view kNothingToRestore =
    "No hay copias de seguridad guardadas; nada que restaurar.";

// How putting one backup back ended.
enum class PutBack { done, not_original };

// The backup's content put in place of the game file, whole or not at all:
// copied to a new file beside the game file while the very bytes copied are
// hashed, given the game file's permission bits (the backup's where there
// is no game file), flushed, then renamed over it. A backup whose bytes turn
// out not to be the original (another tool's file, one that changed since
// it was looked at) is never put over the game file: the copy is removed
// and the game file stays as it was. A copy cut short (a full disk, a
// file-size limit) fails before the game file is touched, and the partial
// copy is removed. The error is the system's text for the failed step.
Result<PutBack> put_back(SystemInterface& system, const patchset::PatchTarget& target,
                         const std::string& backup, const std::string& path,
                         const ChunkSeen& each_chunk) {
    ScratchFile copy(system, layout::new_path(path));
    const HashedCopy made = system.copy_file_hashed(backup, copy.path(), each_chunk);
    if (!made.digest) return fail(made.digest.error());
    if (!made.written) return fail(made.written.error());
    if (!digest_matches(*made.digest, target.original_digest)) return PutBack::not_original;
    if (platform::exists(path)) static_cast<void>(system.copy_permissions(path, copy.path()));
    if (auto r = system.flush_file(copy.path()); !r) return fail(r.error());
    if (auto r = system.rename_file(copy.path(), path); !r) return fail(r.error());
    copy.keep();
    return PutBack::done;
}

// What restore does with one target.
enum class Action { no_backup, already_original, copy, left_alone, unreadable };

struct PlannedTarget {
    Action action = Action::no_backup;
    std::string path;
    std::string backup;
    std::string error;  // why an unreadable game file could not be read
};

// Decides every target's action before anything is written. A file's digest,
// not the presence of a backup, decides what may be written over it:
// - a game file that holds the original is never replaced, whatever its
//   backup holds (a stale one from an older game build, one left by a killed
//   install): it counts as restored as it is;
// - a game file that holds a translation (this release's or an earlier
//   one's) or is missing gets its backup back;
// - any other game file (a newer build that Steam moved in, another mod's
//   file) is left exactly as it is: putting an older build's file over it
//   would make the game a mix of two builds. It is named in the result.
// A game file that cannot be read is refused, naming it: what it holds
// cannot be told (restore's checks run first, so that a file the game holds
// open is refused as such). The backup is used only when it is a regular file of its
// own; a link, a folder, a FIFO or a hard link to the game file is refused,
// naming it.
Result<std::vector<PlannedTarget>> plan_restore(SystemInterface& system,
                                                const std::string& game_path,
                                                const std::vector<patchset::PatchTarget>& targets) {
    // The game files that have a backup are hashed first, two at a time
    // where the disk allows; read through a link, as the game reads them.
    std::vector<std::string> to_hash;
    std::vector<std::size_t> hashed_at(targets.size(), targets.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const std::string path = target_path(game_path, targets[i].relative_path);
        if (!platform::exists(layout::backup_path(path)) || !platform::exists(path)) continue;
        hashed_at[i] = to_hash.size();
        to_hash.push_back(path);
    }
    const auto digests = hash_files(system, game_path, to_hash);

    std::vector<PlannedTarget> plan;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& t = targets[i];
        PlannedTarget p;
        p.path = target_path(game_path, t.relative_path);
        p.backup = layout::backup_path(p.path);
        if (!platform::exists(p.backup)) {
            plan.push_back(std::move(p));
            continue;
        }
        if (hashed_at[i] < digests.size()) {
            const auto& digest = digests[hashed_at[i]];
            if (!digest) {
                p.action = Action::unreadable;
                p.error = "No se pudo restaurar " + t.key + ": no se pudo leer " + p.path + ": " +
                          digest.error();
                plan.push_back(std::move(p));
                continue;
            }
            if (digest_matches(*digest, t.original_digest)) {
                p.action = Action::already_original;
                plan.push_back(std::move(p));
                continue;
            }
            const bool translated =
                (t.patched_digest && digest_matches(*digest, *t.patched_digest)) ||
                !earlier_versions(t, *digest).empty();
            if (!translated) {
                p.action = Action::left_alone;
                plan.push_back(std::move(p));
                continue;
            }
        }
        if (!own_backup(p.backup, p.path))
            return fail("No se pudo restaurar " + t.key + ": " + p.backup +
                        " no es una copia de seguridad utilizable (es un enlace, una carpeta, un "
                        "archivo especial o el propio archivo del juego con otro nombre).");
        p.action = Action::copy;
        plan.push_back(std::move(p));
    }
    return plan;
}

// What a cut-short install or restore left beside the targets, and the
// probes of a killed check.
void remove_leftovers(SystemInterface& system, const std::vector<PlannedTarget>& plan) {
    std::vector<std::string> folders;
    for (const auto& p : plan) {
        static_cast<void>(system.remove_file(layout::partial_backup_path(p.path)));
        static_cast<void>(system.remove_file(layout::new_path(p.path)));
        const auto cut = p.path.find_last_of("/\\");
        const std::string folder = cut == std::string::npos ? "." : p.path.substr(0, cut);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) continue;
        folders.push_back(folder);
        if (platform::is_directory(folder)) remove_stale_probes(system, folder);
    }
}

// The run's message. Restore is called done ("Juego restaurado al inglés
// original") only when every game file it looked at is the original now or
// was never changed; a file left alone or not restored makes the result a
// failure that names each one and says how to get the original back, since
// the game is then not the English original, whatever was copied.
ActionResult restore_result(std::size_t restored, const std::vector<std::string>& without_backup,
                            const std::vector<std::string>& left_alone,
                            const std::vector<std::string>& not_original) {
    const std::string no_backup_line = without_backup.empty()
                                           ? std::string()
                                           : "\nSin copia de seguridad (no se habían parcheado): " +
                                                 platform::joined(without_backup) + ".";
    if (left_alone.empty() && not_original.empty()) {
        if (restored == 0) return {false, std::string(kNothingToRestore)};
        return {true, "Juego restaurado al inglés original (" + std::to_string(restored) +
                          " archivos)." + no_backup_line};
    }
    std::string message = restored == 0
                              ? std::string("No se ha restaurado ningún archivo.")
                              : "Restaurados al inglés original " + std::to_string(restored) +
                                    " archivos, pero el juego no ha quedado en inglés original.";
    message += no_backup_line;
    if (!left_alone.empty())
        message +=
            "\nSin tocar, porque no son ni el original ni la traducción (puede que Steam los "
            "haya actualizado): " +
            platform::joined(left_alone) + ".";
    if (!not_original.empty())
        message += "\nSin restaurar, porque su copia de seguridad no es el original: " +
                   platform::joined(not_original) + ".";
    message +=
        "\nVerifica la integridad de los archivos del juego en Steam para volver al inglés "
        "original.";
    ActionResult result{false, message};
    result.steam_repair = true;
    return result;
}

}  // namespace

ActionResult restore(const std::string& gamePath, SystemInterface& system,
                     const TargetSource& load_targets, const ProgressSink& progress) {
    const std::string nothing(kNothingToRestore);
    // A blank folder text names no folder; joined with the targets' paths it
    // would name files at the root of the file system.
    if (names_no_folder(gamePath)) return {false, nothing};
    const auto loaded = load_targets();
    if (!loaded) return {false, no_targets_message(loaded.error())};
    const auto& targets = *loaded;
    const auto plan = plan_restore(system, gamePath, targets);
    if (!plan) return {false, plan.error()};
    // What a cut-short run left goes first: its room is the copies' room.
    remove_leftovers(system, *plan);
    // A game file in use or a disk without room for the copies is refused
    // before the first file is restored.
    // A game file that could not be read is checked as if it were to be
    // copied: held open by the game, it is refused as such.
    std::vector<RestoreCopy> copies;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& p = (*plan)[i];
        if (p.action == Action::copy || p.action == Action::unreadable)
            copies.push_back({targets[i].key, p.path, p.backup});
    }
    if (auto ready = check_restore(system, copies); !ready) return {false, ready.error()};
    for (const auto& p : *plan)
        if (p.action == Action::unreadable) return {false, p.error};

    // Each backup copied is read and written once; one that cannot be sized
    // counts as empty.
    std::vector<std::string> keys;
    for (const auto& t : targets) keys.push_back(t.key);
    ProgressMeter meter(progress, std::move(keys));
    for (std::size_t i = 0; progress && i < targets.size(); ++i) {
        if ((*plan)[i].action != Action::copy) continue;
        const auto size = system.file_size((*plan)[i].backup);
        meter.plan(i, Step::restoring, size ? 2 * *size : 0);
    }

    std::size_t restored = 0;
    std::vector<std::string> without_backup, left_alone, not_original, put_back_paths;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& t = targets[i];
        const auto& p = (*plan)[i];
        switch (p.action) {
            case Action::no_backup:
                without_backup.push_back(t.key);
                continue;
            case Action::left_alone:
                left_alone.push_back(t.key);
                continue;
            case Action::already_original:
            case Action::unreadable:  // refused above
                break;
            case Action::copy: {
                meter.report(i, Step::restoring, 0);
                std::uint64_t copied = 0;
                const ChunkSeen seen = [&](std::span<const std::byte> chunk) {
                    copied += chunk.size();
                    meter.report(i, Step::restoring, 2 * copied);
                };
                const auto r =
                    put_back(system, t, p.backup, p.path, meter.active() ? seen : ChunkSeen());
                if (!r) return {false, "No se pudo restaurar " + t.key + ": " + r.error()};
                if (*r == PutBack::not_original) {
                    not_original.push_back(t.key);
                    continue;
                }
                put_back_paths.push_back(p.path);
                break;
            }
        }
        meter.finish(i, Step::restoring);
        ++restored;
    }
    // The renames themselves on the disk before the run is called done.
    if (auto r = flush_folders(system, put_back_paths); !r) return {false, r.error()};
    return restore_result(restored, without_backup, left_alone, not_original);
}

}  // namespace engine
