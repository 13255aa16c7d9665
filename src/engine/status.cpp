/*
 * Judges a game folder by comparing the digests of its targets with the known ones, then sums the
 * verdicts up as one state and message. Both get_status and scan_folder go through classify, which
 * loads the targets, hashes them up to the first missing one and judges them in order. It fills
 * the caller's FolderScan on the way, so an early return leaves there what was gathered before it.
 */
#include "engine/status.h"

#include <vector>

#include "engine/earlier.h"
#include "engine/file_helpers.h"
#include "engine/hashing.h"
#include "patchset/earlier_releases.h"
#include "patchset/patch_info.h"
#include "platform/files.h"
#include "platform/text.h"

namespace engine {

// Only a manifest failure becomes this call's error; the patched digests and the earlier releases
// are joined to the targets as loaded.
platform::Result<std::vector<patchset::PatchTarget>> embedded_targets() {
    const auto manifest = patchset::read_embedded_manifest();
    if (!manifest) return platform::fail(manifest.error());
    auto targets = patchset::patch_targets(*manifest, patchset::load_patched_digests());
    patchset::add_earlier_digests(targets, patchset::load_earlier_releases());
    return targets;
}

platform::Result<std::vector<patchset::PatchTarget>> manifest_targets() {
    const auto manifest = patchset::read_embedded_manifest();
    if (!manifest) return platform::fail(manifest.error());
    return patchset::patch_targets(*manifest, {});
}

std::string no_targets_message(const std::string& error) {
    return "No se pudieron leer los datos del parche que lleva el instalador: " + error;
}

namespace {

// The folder's state, filling in the targets and verdicts of `scan` on the
// way.
StatusResult classify(SystemInterface& system, const std::string& gamePath,
                      const TargetSource& load_targets, const HashWatch& watch, FolderScan& scan) {
    // The folder is tested exactly as entered: blanks around a real folder
    // make another path.
    if (names_no_folder(gamePath) || !platform::is_directory(gamePath))
        return {GameState::path_not_found, "No se encuentra esa carpeta."};

    auto loaded = load_targets();
    if (!loaded) return {GameState::unreadable, no_targets_message(loaded.error())};
    // Moved into the scan before any file is judged, so the caller has the targets even when one
    // turns out missing or unreadable.
    scan.targets = std::move(*loaded);
    const auto& targets = scan.targets;
    std::size_t original = 0, patched = 0;
    std::vector<std::string> unrecognized;
    // The targets up to the first missing one are hashed (two at a time
    // where the disk allows), then judged in order: the first that is
    // missing or cannot be read ends the scan.
    std::vector<std::string> paths;
    for (const auto& t : targets) {
        std::string path = target_path(gamePath, t.relative_path);
        // Stopping here makes paths.size() the index of the first missing target: with five
        // targets and the third absent, two are hashed and the loop below answers file_missing at
        // i == 2.
        if (!platform::exists(path)) break;
        paths.push_back(std::move(path));
    }
    // Path i is target i, since paths holds an unbroken run from the first target; the watch can
    // therefore be given the index unchanged.
    const auto digests = hash_files(
        system, gamePath, paths,
        watch ? HashSeen([&](std::size_t i, std::uint64_t bytes) { watch(targets, i, bytes); })
              : HashSeen());
    std::vector<std::vector<std::string>> earlier(targets.size());
    bool any_earlier = false;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& t = targets[i];
        // Must come before digests[i] is read, as no path was hashed for this index. When no
        // target is missing, i never gets this far.
        if (i == paths.size())
            return {GameState::file_missing,
                    "No se encuentra " + t.relative_path +
                        " en esa carpeta. ¿Es la carpeta correcta de HOLLOWMERE 2?"};
        const auto& digest = digests[i];
        // Ends the scan even if an earlier target was unrecognized, so that finding stays in the
        // verdicts but not in the message.
        if (!digest)
            return {GameState::unreadable,
                    "No se pudo leer " + t.relative_path + ": " + digest.error()};
        // The first match decides: original, then this release, then earlier ones. A target
        // without a patched digest can't be judged patched.
        if (digest_matches(*digest, t.original_digest)) {
            ++original;
            scan.verdicts.push_back(Verdict::original);
        } else if (t.patched_digest && digest_matches(*digest, *t.patched_digest)) {
            ++patched;
            scan.verdicts.push_back(Verdict::patched);
        } else if (earlier[i] = earlier_versions(t, *digest); !earlier[i].empty()) {
            any_earlier = true;
            scan.verdicts.push_back(Verdict::earlier);
        } else {
            unrecognized.push_back(t.key);
            scan.verdicts.push_back(Verdict::neither);
        }
    }
    // Waits for the end of the loop because it takes the matches of all targets together; a scan
    // that ended early leaves this list empty.
    scan.earlier_versions = attribute_earlier_versions(earlier);

    if (!unrecognized.empty())
        return {GameState::unrecognized,
                "Estos archivos no coinciden ni con el original ni con el parcheado: " +
                    platform::joined(unrecognized) +
                    ". Puede que Steam haya actualizado el juego; verifica la integridad de los "
                    "archivos."};
    // A file that matches nothing known wins over an earlier translation,
    // and an earlier translation over the rest.
    if (any_earlier)
        return {GameState::outdated_patch,
                outdated_message(scan.earlier_versions, patchset::patch_info().version)};
    if (patched == targets.size())
        return {GameState::patched, "El parche en español ya está instalado."};
    if (original == targets.size())
        return {GameState::pristine, "Juego en inglés original. Listo para instalar el parche."};
    // Here each target is original or patched and neither count is the full number: two patched
    // and three original give "2 de 5".
    return {GameState::partially_patched,
            "Parche incompleto: " + std::to_string(patched) + " de " +
                std::to_string(targets.size()) +
                " archivos ya parcheados. Pulsa «Instalar parche» para "
                "completarlo."};
}

}  // namespace

StatusResult get_status(const std::string& gamePath, const TargetSource& load_targets,
                        const HashWatch& watch, SystemInterface& system) {
    return scan_folder(gamePath, load_targets, watch, system).status;
}

FolderScan scan_folder(const std::string& gamePath, const TargetSource& load_targets,
                       const HashWatch& watch, SystemInterface& system) {
    FolderScan scan;
    // The scan is filled by reference while the status comes back as the return value; classify
    // doesn't touch scan.status, so the assignment overwrites nothing it wrote.
    scan.status = classify(system, gamePath, load_targets, watch, scan);
    return scan;
}

}  // namespace engine
