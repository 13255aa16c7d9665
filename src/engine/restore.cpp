#include "engine/restore.h"

#include <vector>

#include "engine/file_helpers.h"
#include "engine/preflight.h"

namespace engine {

shell::ActionResult restore(const std::string& gamePath, RealSystem& system,
                            const TargetSource& load_targets) {
    const auto targets = load_targets();
    // A held game file or a disk without room for the copies is refused
    // before the first file is restored.
    if (auto ready = check_restore(gamePath, targets); !ready) return {false, ready.error()};
    std::size_t restored = 0;
    std::string without_backup;
    for (const auto& t : targets) {
        const std::string path = target_path(gamePath, t.relative_path);
        const std::string backup = path + ".gamebak";
        if (!path_exists(backup)) {
            if (!without_backup.empty()) without_backup += ", ";
            without_backup += t.key;
            continue;
        }
        if (auto r = system.copy_file(backup, path); !r)
            return {false, "No se pudo restaurar " + t.key + ": " + r.error()};
        ++restored;
    }
    if (restored == 0) return {false, "No hay copias de seguridad guardadas; nada que restaurar."};
    std::string message =
        "Juego restaurado al inglés original (" + std::to_string(restored) + " archivos).";
    if (!without_backup.empty())
        message += "\nSin copia de seguridad (no se habían parcheado): " + without_backup + ".";
    return {true, message};
}

}  // namespace engine
