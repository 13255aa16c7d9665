#include "engine/earlier.h"

#include <algorithm>

#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "patchset/earlier_releases.h"

namespace engine {
namespace {

constexpr const char* kSteamCheck =
    ": verifica la integridad de los archivos del juego en Steam y vuelve a pulsar «Instalar "
    "parche».";

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<std::string> earlier_versions(const patchset::PatchTarget& target,
                                          std::string_view digest) {
    std::vector<std::string> out;
    for (const auto& e : target.earlier_digests)
        if (digest_matches(digest, e.digest) && !contains(out, e.version)) out.push_back(e.version);
    return out;
}

std::vector<std::string> attribute_earlier_versions(
    const std::vector<std::vector<std::string>>& candidates) {
    std::vector<std::string> out(candidates.size());
    std::vector<std::string> named;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].size() != 1) continue;
        out[i] = candidates[i].front();
        if (!contains(named, out[i])) named.push_back(out[i]);
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].size() < 2) continue;
        // Candidates come newest first: the first one already named is the
        // newest of those.
        const auto it = std::find_if(candidates[i].begin(), candidates[i].end(),
                                     [&](const std::string& v) { return contains(named, v); });
        out[i] = it != candidates[i].end() ? *it : candidates[i].front();
        if (!contains(named, out[i])) named.push_back(out[i]);
    }
    return out;
}

std::string outdated_message(const std::vector<std::string>& versions, const std::string& current) {
    std::vector<std::string> sorted;
    for (const auto& v : versions)
        if (!v.empty() && !contains(sorted, v)) sorted.push_back(v);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return patchset::version_newer(a, b); });
    std::string list;
    for (const auto& v : sorted) list += (list.empty() ? "v" : ", v") + v;
    return "Está instalada una versión anterior del parche (" + list +
           "). Pulsa «Instalar parche» para actualizarla a la v" + current + ".";
}

platform::Result<void> check_earlier_backups(SystemInterface& system, const std::string& game_path,
                                             const FolderScan& scan) {
    for (std::size_t i = 0; i < scan.verdicts.size() && i < scan.targets.size(); ++i) {
        if (scan.verdicts[i] != Verdict::earlier) continue;
        const auto& t = scan.targets[i];
        const std::string path = target_path(game_path, t.relative_path);
        const std::string backup = layout::backup_path(path);
        const std::string version =
            i < scan.earlier_versions.size() ? scan.earlier_versions[i] : "";
        if (!platform::exists(backup) || !own_backup(backup, path))
            return platform::fail(t.key + " tiene la versión " + version +
                                  " del parche y no queda copia del original" + kSteamCheck);
        const auto digest = system.file_md5(backup, nullptr);
        if (!digest)
            return platform::fail("No se pudo leer la copia de seguridad de " + t.key + ": " +
                                  digest.error());
        if (!digest_matches(*digest, t.original_digest))
            return platform::fail("La copia de seguridad de " + t.key + " no es el original" +
                                  kSteamCheck);
    }
    return {};
}

}  // namespace engine
