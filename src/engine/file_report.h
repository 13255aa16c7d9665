#pragma once
// What each of the patch's game files is, and its backup, one by one: the
// facts a player's report lists, where get_status sums the folder up as one
// state. Only reads; every target and every backup is hashed whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/status.h"
#include "engine/system.h"
#include "patchset/manifest.h"

namespace engine {

enum class FileKind {
    original,             // the English original
    translated,           // this release's translation
    earlier_translation,  // the translation of an earlier release (`version`)
    unknown,              // none of these
    missing,              // nothing at that path
    unreadable,           // there, but it could not be hashed (`error`)
};

// What one file at a path is.
struct FileLook {
    FileKind kind = FileKind::missing;
    std::uint64_t size = 0;  // when it could be read
    std::string md5;         // when it could be read
    std::string version;     // earlier_translation: that release's version
    std::string error;       // unreadable: why
};

// One target of the patch and its backup "<file>.gamebak".
struct TargetFacts {
    std::string key;
    std::string relative_path;
    FileLook file;
    // Nothing when there is no backup. A backup that is not a file of its
    // own (a link, or the game file under a second name: engine's
    // own_backup) is described by what it points at, with `linked` set:
    // restore and install do not count it.
    std::optional<FileLook> backup;
    bool backup_linked = false;
};

// The version of the earlier release whose translation of `target` has the
// digest `md5`, or nothing when no earlier release is known to have made it.
using EarlierTranslation = std::function<std::optional<std::string>(
    const patchset::PatchTarget& target, std::string_view md5)>;

// The lookup over the earlier releases that `target` carries (the release's
// earlier.json, through embedded_targets): the newest release whose
// translation of the file has `md5`.
std::optional<std::string> earlier_translation(const patchset::PatchTarget& target,
                                               std::string_view md5);

// Every target in manifest order with its backup. `watch` is told as in
// get_status (each target's file, then its backup, under the target's index).
std::vector<TargetFacts> describe_targets(const std::string& game_path,
                                          const std::vector<patchset::PatchTarget>& targets,
                                          const EarlierTranslation& earlier = earlier_translation,
                                          const HashWatch& watch = {},
                                          SystemInterface& system = real_system());

}  // namespace engine
