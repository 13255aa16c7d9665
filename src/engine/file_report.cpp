/*
 * Classifies a patch's game files and their backups by hashing each one found and comparing its
 * digest with those known for its target. The work takes two passes: the first looks at each
 * target's file and then its backup, and the second revises the version names of earlier
 * translations, which needs the results for the whole folder. A file that is absent or can't be
 * hashed becomes a kind in the result, so one bad file doesn't stop the rest.
 */
#include "engine/file_report.h"

#include "engine/earlier.h"

#include "engine/file_helpers.h"
#include "engine/layout.h"
#include "platform/files.h"

namespace engine {
namespace {

FileLook look_at(SystemInterface& system, const std::string& path,
                 const patchset::PatchTarget& target, const EarlierTranslation& earlier,
                 const std::function<void(std::uint64_t)>& hashed) {
    FileLook look;
    if (!platform::exists(path)) return look;
    std::uint64_t bytes = 0;
    // Announces the file before its first chunk, so the watcher hears of it even if the read then
    // fails.
    if (hashed) hashed(0);
    const auto digest = system.file_md5(path, hashed ? ChunkSeen([&](auto chunk) {
                                            // The watcher gets running totals, not chunk sizes:
                                            // chunks of 65536 and 36864 bytes are told as 65536,
                                            // then 102400.
                                            bytes += chunk.size();
                                            hashed(bytes);
                                        })
                                                     : ChunkSeen());
    if (!digest) {
        look.kind = FileKind::unreadable;
        look.error = digest.error();
        return look;
    }
    look.md5 = *digest;
    // The size of the bytes hashed, where the file is read whole; asked
    // apart only when nothing watched the read.
    if (hashed) {
        look.size = bytes;
    } else if (const auto size = system.file_size(path)) {
        // When the size can't be read it stays 0, while the digest and kind are still filled in.
        look.size = *size;
    }
    if (digest_matches(*digest, target.original_digest)) {
        look.kind = FileKind::original;
    } else if (target.patched_digest && digest_matches(*digest, *target.patched_digest)) {
        // A target without a patched digest can't be reported as translated; its file goes on to
        // the earlier-release lookup.
        look.kind = FileKind::translated;
    } else if (auto version = earlier ? earlier(target, *digest) : std::nullopt) {
        look.kind = FileKind::earlier_translation;
        look.version = std::move(*version);
    } else {
        look.kind = FileKind::unknown;
    }
    return look;
}

}  // namespace

std::optional<std::string> earlier_translation(const patchset::PatchTarget& target,
                                               std::string_view md5) {
    const auto versions = earlier_versions(target, md5);
    if (versions.empty()) return std::nullopt;
    return versions.front();
}

std::vector<TargetFacts> describe_targets(const std::string& game_path,
                                          const std::vector<patchset::PatchTarget>& targets,
                                          const EarlierTranslation& earlier, const HashWatch& watch,
                                          SystemInterface& system) {
    std::vector<TargetFacts> facts;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto& target = targets[i];
        // Left empty without a watch, which makes look_at ask for the size separately. It captures
        // the loop's index by reference, so it must not outlive this iteration.
        const std::function<void(std::uint64_t)> hashed =
            watch ? std::function<void(std::uint64_t)>(
                        [&](std::uint64_t bytes) { watch(targets, i, bytes); })
                  : nullptr;
        TargetFacts entry{target.key, target.relative_path, {}, std::nullopt, false};
        const std::string game_file = target_path(game_path, target.relative_path);
        entry.file = look_at(system, game_file, target, earlier, hashed);
        const std::string backup = layout::backup_path(game_file);
        if (platform::exists(backup)) {
            entry.backup = look_at(system, backup, target, earlier, hashed);
            entry.backup_linked = !own_backup(backup, game_file);
        }
        facts.push_back(std::move(entry));
    }
    // Each earlier-translated game file named by the release status names
    // for it (attribute_earlier_versions over the whole folder), not by its
    // own newest match, so that the report and the status agree.
    std::vector<std::vector<std::string>> candidates(facts.size());
    // Candidates stay aligned with facts by index; files of other kinds keep an empty list.
    for (std::size_t i = 0; i < facts.size(); ++i)
        if (facts[i].file.kind == FileKind::earlier_translation)
            candidates[i] = earlier_versions(targets[i], facts[i].file.md5);
    const auto attributed = attribute_earlier_versions(candidates);
    // An empty attribution leaves the version look_at found. Backups keep theirs too, as only game
    // files are revised.
    for (std::size_t i = 0; i < facts.size(); ++i)
        if (!attributed[i].empty()) facts[i].file.version = attributed[i];
    return facts;
}

}  // namespace engine
