#pragma once

#include <string>

#include "engine/progress.h"
#include "engine/results.h"
#include "engine/status.h"
#include "engine/system.h"

namespace engine {

// Copies every target's backup ("<file>.gamebak") back over the game file,
// in manifest order, and names the targets that have none. Trusts the
// backups: nothing is classified or hashed, and the backups stay.
// Only the targets' paths and keys are used; the patched digests play no part.
// Each copy is made as "<file>.new" beside the game file, flushed and renamed
// over it, so a copy that fails leaves the game file as it was. A backup that
// is the game file itself needs no copy and counts as restored. A blank
// folder text touches no path: there is nothing to restore.
// `progress` hears, on the calling thread, each file's copy as it starts and
// ends, with the share of the run's bytes (each backup read and written).
ActionResult restore(const std::string& gamePath, SystemInterface& system = real_system(),
                     const TargetSource& targets = manifest_targets,
                     const ProgressSink& progress = {});

}  // namespace engine
