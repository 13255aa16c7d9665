/*
 * Traces a game file back to the earlier translation releases it may come from, and decides
 * whether a folder holding such files can be updated. A digest is first turned into candidate
 * versions per file; the candidates of the whole folder are then narrowed together to one version
 * per file, since a file shared by several releases can't settle it alone. The resulting versions
 * feed the message shown to the user and the errors of the backup check, which hashes backups but
 * writes nothing.
 */
#include "engine/earlier.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>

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

// The result keeps the order of `earlier_digests`, with no sorting here, so that list must run
// newest first: attribute_earlier_versions takes a file's first candidate as its newest.
std::vector<std::string> earlier_versions(const patchset::PatchTarget& target,
                                          std::string_view digest) {
    std::vector<std::string> out;
    for (const auto& e : target.earlier_digests)
        if (digest_matches(digest, e.digest) && !contains(out, e.version)) out.push_back(e.version);
    return out;
}

std::vector<std::string> attribute_earlier_versions(
    const std::vector<std::vector<std::string>>& candidates) {
    // Every version some file could come from, newest first.
    std::vector<std::string> versions;
    for (const auto& c : candidates)
        for (const auto& v : c)
            if (!contains(versions, v)) versions.push_back(v);
    // From here on an index in `versions` is also a bit number in the masks, so the order must not
    // change any more.
    std::stable_sort(versions.begin(), versions.end(),
                     [](const auto& a, const auto& b) { return patchset::version_newer(a, b); });
    // The fewest releases that explain every file: sets of versions, each a
    // bit mask over `versions` (bit 0 the newest), tried by size, and within
    // a size in increasing order, so that the set taken has the newest
    // oldest member. A folder holds a handful of files and a release lists a
    // few earlier ones; past 20 versions, which no release lists, each file
    // keeps its newest candidate.
    std::vector<std::string> out(candidates.size());
    // True when each file with candidates has at least one of them in `mask`. Files without
    // candidates are skipped, so the empty mask passes only when no file needs explaining.
    const auto covers = [&](std::uint32_t mask) {
        for (const auto& c : candidates) {
            if (c.empty()) continue;
            bool hit = false;
            for (std::size_t v = 0; v < versions.size() && !hit; ++v)
                hit = (mask >> v & 1u) != 0 && contains(c, versions[v]);
            if (!hit) return false;
        }
        return true;
    };
    std::optional<std::uint32_t> chosen;
    // The limit also bounds the work: each size walks up to 2^20 masks, and the shift stays well
    // inside 32 bits. Within it a set is always found, because the full set covers every file.
    if (versions.size() <= 20) {
        const std::uint32_t all = std::uint32_t{1} << versions.size();
        for (std::size_t size = 0; size <= versions.size() && !chosen; ++size) {
            // With files {3, 2} and {2, 1}, `versions` is 3, 2, 1. Size 0 covers nothing; at size
            // 1, mask 1 (only 3) misses the second file and mask 2 (only 2) covers both, so it is
            // taken.
            for (std::uint32_t mask = 0; mask < all; ++mask) {
                if (static_cast<std::size_t>(std::popcount(mask)) != size || !covers(mask))
                    continue;
                chosen = mask;
                break;
            }
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (candidates[i].empty()) continue;
        // Stands when no set was searched for; otherwise the loop below replaces it.
        out[i] = candidates[i].front();
        if (!chosen) continue;
        // The newest release of the chosen set that explains the file.
        for (std::size_t v = 0; v < versions.size(); ++v) {
            if ((*chosen >> v & 1u) != 0 && contains(candidates[i], versions[v])) {
                out[i] = versions[v];
                break;
            }
        }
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
           "). Pulsa «Actualizar parche» para actualizarla a la v" + current + ".";
}

platform::Result<void> check_earlier_backups(SystemInterface& system, const std::string& game_path,
                                             const FolderScan& scan) {
    // Stops at the first file that can't be updated, so one error is reported even when several
    // backups are bad.
    for (std::size_t i = 0; i < scan.verdicts.size() && i < scan.targets.size(); ++i) {
        if (scan.verdicts[i] != Verdict::earlier) continue;
        const auto& t = scan.targets[i];
        const std::string path = target_path(game_path, t.relative_path);
        const std::string backup = layout::backup_path(path);
        const std::string version =
            i < scan.earlier_versions.size() ? scan.earlier_versions[i] : "";
        // A backup that is a second name of the game file holds the translation too, so it counts
        // as no copy of the original. This is settled before the costly hashing.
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
