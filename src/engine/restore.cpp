#include "engine/restore.h"

#include <algorithm>
#include <vector>

#include "engine/file_helpers.h"
#include "engine/hashing.h"
#include "engine/layout.h"
#include "engine/preflight.h"
#include "engine/progress_meter.h"
#include "engine/scratch_file.h"
#include "platform/files.h"

namespace engine {
namespace {

using platform::fail;
using platform::Result;

// The backup's content put in place of the game file, whole or not at all:
// copied to a new file beside the game file, given the game file's
// permission bits (the backup's where there is no game file), flushed, then
// renamed over it. A copy cut short (a full disk, a file-size limit, a
// backup that changes while it is read) fails before the game file is
// touched, and the partial copy is removed. The error is the system's text
// for the failed step.
Result<void> put_back(SystemInterface& system, const std::string& backup, const std::string& path) {
    ScratchFile copy(system, layout::new_path(path));
    auto r = system.copy_file(backup, copy.path());
    if (r && platform::exists(path)) static_cast<void>(system.copy_permissions(path, copy.path()));
    if (r) r = system.flush_file(copy.path());
    if (r) r = system.rename_file(copy.path(), path);
    if (r) copy.keep();
    return r;
}

// What restore does with one target.
enum class Action { no_backup, already_original, copy };

struct PlannedTarget {
    Action action = Action::no_backup;
    std::string path;
    std::string backup;
};

// Decides every target's action before anything is written. A game file
// that holds the original is never replaced: whatever its backup holds
// (a stale one from an older game build, one left by a killed install), it
// counts as restored as it is. Otherwise the backup is used only when it
// is a regular file of its own; a link, a folder, a FIFO or a hard link to
// the game file is refused, naming it.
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
            if (digest && digest_matches(*digest, t.original_digest)) {
                p.action = Action::already_original;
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

}  // namespace

ActionResult restore(const std::string& gamePath, SystemInterface& system,
                     const TargetSource& load_targets, const ProgressSink& progress) {
    static const std::string nothing = "No hay copias de seguridad guardadas; nada que restaurar.";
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
    std::vector<RestoreCopy> copies;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& p = (*plan)[i];
        if (p.action == Action::copy) copies.push_back({targets[i].key, p.path, p.backup});
    }
    if (auto ready = check_restore(system, copies); !ready) return {false, ready.error()};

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
    std::string without_backup;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& t = targets[i];
        const auto& p = (*plan)[i];
        if (p.action == Action::no_backup) {
            if (!without_backup.empty()) without_backup += ", ";
            without_backup += t.key;
            continue;
        }
        meter.report(i, Step::restoring, 0);
        if (p.action == Action::copy) {
            if (auto r = put_back(system, p.backup, p.path); !r)
                return {false, "No se pudo restaurar " + t.key + ": " + r.error()};
        }
        meter.finish(i, Step::restoring);
        ++restored;
    }
    if (restored == 0) return {false, nothing};
    std::string message =
        "Juego restaurado al inglés original (" + std::to_string(restored) + " archivos).";
    if (!without_backup.empty())
        message += "\nSin copia de seguridad (no se habían parcheado): " + without_backup + ".";
    return {true, message};
}

}  // namespace engine
