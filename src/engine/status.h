#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/results.h"
#include "engine/system.h"
#include "patchset/manifest.h"

namespace engine {

// Where the engine's operations take their targets from. Production parses
// the embedded documents anew on every call; a test hands in its own list.
// A manifest that cannot be read is the operation's error (the entry point
// refuses to start with one, so only a bypassed check gets here): the
// operation answers with it and never judges the folder against no files.
using TargetSource = std::function<platform::Result<std::vector<patchset::PatchTarget>>()>;

// The targets of the embedded patch: manifest and patched digests.
platform::Result<std::vector<patchset::PatchTarget>> embedded_targets();
// The same from the manifest alone, without patched digests (restore needs
// no more).
platform::Result<std::vector<patchset::PatchTarget>> manifest_targets();

// The message of an operation whose targets could not be loaded.
std::string no_targets_message(const std::string& error);

// Told as get_status hashes: the targets, which one it reads, and how many of
// its bytes are hashed so far (0 as it starts on it).
using HashWatch = std::function<void(const std::vector<patchset::PatchTarget>& targets,
                                     std::size_t index, std::uint64_t bytes)>;

// Classifies the game folder: every target is hashed (two at a time where
// the game's disk does not seek slowly: hash_files) and judged original,
// translated, an earlier release's translation or none of these, and the
// folder is summed up as one state with its Spanish message. Only reads; the
// backups play no part.
// The targets are loaded only once the folder is known to exist.
StatusResult get_status(const std::string& gamePath, const TargetSource& targets = embedded_targets,
                        const HashWatch& watch = {}, SystemInterface& system = real_system());

// What the classification judged one target.
enum class Verdict { original, patched, earlier, neither };

// get_status's answer with what stands behind it: the targets it loaded and
// the verdict of each target it judged, in manifest order. The verdicts stop
// where the scan stopped (a missing or unreadable target); without a folder
// there are neither targets nor verdicts.
struct FolderScan {
    StatusResult status;
    std::vector<patchset::PatchTarget> targets;
    std::vector<Verdict> verdicts;
    // Per judged target, the earlier release it is taken to come from
    // (attribute_earlier_versions); empty but for Verdict::earlier.
    std::vector<std::string> earlier_versions;
};
FolderScan scan_folder(const std::string& gamePath, const TargetSource& targets = embedded_targets,
                       const HashWatch& watch = {}, SystemInterface& system = real_system());

}  // namespace engine
