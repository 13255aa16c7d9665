#include "engine/restore.h"

#include <vector>

#include "engine/file_helpers.h"
#include "engine/preflight.h"
#include "engine/progress_meter.h"
#include "platform/files.h"

namespace engine {
namespace {

// The backup's content put in place of the game file, whole or not at all:
// copied to a new file beside the game file, flushed, then renamed over it.
// A copy cut short (a full disk, a file-size limit, a backup that changes
// while it is read) fails before the game file is touched, and the partial
// copy is removed. The error is the system's text for the failed step.
platform::Result<void> put_back(SystemInterface& system, const std::string& backup,
                                const std::string& path) {
    const std::string temporary = path + ".new";
    auto r = system.copy_file(backup, temporary);
    if (r) r = system.flush_file(temporary);
    if (r) r = system.rename_file(temporary, path);
    if (!r) static_cast<void>(system.remove_file(temporary));
    return r;
}

}  // namespace

ActionResult restore(const std::string& gamePath, SystemInterface& system,
                     const TargetSource& load_targets, const ProgressSink& progress) {
    static const std::string nothing = "No hay copias de seguridad guardadas; nada que restaurar.";
    // A blank folder text names no folder; joined with the targets' paths it
    // would name files at the root of the file system.
    if (blank(gamePath)) return {false, nothing};
    const auto targets = load_targets();
    // A held game file or a disk without room for the copies is refused
    // before the first file is restored.
    if (auto ready = check_restore(gamePath, targets); !ready) return {false, ready.error()};
    // Each backup is read and written once; one that cannot be sized (or is
    // missing) counts as empty.
    std::vector<std::string> keys;
    for (const auto& t : targets) keys.push_back(t.key);
    ProgressMeter meter(progress, std::move(keys));
    for (std::size_t i = 0; progress && i < targets.size(); ++i) {
        const auto size =
            platform::file_size(target_path(gamePath, targets[i].relative_path) + ".gamebak");
        meter.plan(i, Step::restoring, size ? 2 * *size : 0);
    }

    std::size_t restored = 0;
    std::string without_backup;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& t = targets[i];
        const std::string path = target_path(gamePath, t.relative_path);
        const std::string backup = path + ".gamebak";
        if (!platform::exists(backup)) {
            if (!without_backup.empty()) without_backup += ", ";
            without_backup += t.key;
            continue;
        }
        meter.report(i, Step::restoring, 0);
        // A backup that is the game file itself (a hard link, or a symbolic
        // link one way or the other) already holds what the game file holds:
        // there is nothing to copy, and copying a file onto itself is how
        // both would be lost.
        if (!platform::same_file(backup, path)) {
            if (auto r = put_back(system, backup, path); !r)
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
