#pragma once

#include <string>

#include "engine/progress.h"
#include "engine/results.h"
#include "engine/status.h"
#include "engine/system.h"

namespace engine {

// Puts every target's original back from its backup ("<file>.gamebak"),
// in manifest order, and names the targets that have none. A game file that
// already holds the original digest is left as it is and counts as restored,
// whatever its backup holds: an original is never replaced. Any other game
// file gets its backup's content, whatever that holds (the next status says
// what it finds), but only from a backup that is a regular file of its own:
// a link, a folder, a special file or a hard link to the game file is
// refused before anything is written, and the message names it. The backups
// stay. The patched digests play no part.
// Each copy is made as "<file>.new" beside the game file, given the game
// file's permission bits, flushed and renamed over it, so a copy that fails
// leaves the game file as it was. What a cut-short run left beside the
// targets ("<file>.gamebak.part", "<file>.new") and stale probes go. A blank
// folder text touches no path: there is nothing to restore.
// `progress` hears, on the calling thread, each file as it starts and ends,
// with the share of the run's bytes (each backup copied read and written).
ActionResult restore(const std::string& gamePath, SystemInterface& system = real_system(),
                     const TargetSource& targets = manifest_targets,
                     const ProgressSink& progress = {});

}  // namespace engine
