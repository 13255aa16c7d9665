#pragma once

#include <string>

#include "engine/progress.h"
#include "engine/results.h"
#include "engine/status.h"
#include "engine/system.h"

namespace engine {

// Puts every target's original back from its backup ("<file>.gamebak"),
// in manifest order, where that is sound: a game file's digest, not the
// presence of a backup, decides what may be written over it.
// - A game file that holds this release's or an earlier release's
//   translation, or is missing, gets its backup's content, taken only when
//   the digest of the very bytes copied is the original: a backup that holds
//   anything else is never put over a game file, and is named.
// - A game file that already holds the original is left as it is and counts
//   as restored, whatever its backup holds.
// - Any other game file (a newer build that Steam moved in, another mod's
//   file) is left exactly as it is and named, with the advice to verify the
//   game's files in Steam.
// - A game file that cannot be read, or a backup that is not a regular file
//   of its own (a link, a folder, a special file, a hard link to the game
//   file), is refused before anything is written, and the message names it.
// The backups stay. «Juego restaurado al inglés original ({n} archivos).»
// (ok) is said only when no file was left alone or refused; otherwise the
// result is not ok, counts what was restored and names the rest.
// Each copy is made as "<file>.new" beside the game file, given the game
// file's permission bits, flushed and renamed over it, so a copy that fails
// leaves the game file as it was. What a cut-short run left beside the
// targets ("<file>.gamebak.part", "<file>.new") and stale probes go. A blank
// folder text touches no path: there is nothing to restore.
// `progress` hears, on the calling thread, each file as it starts and ends,
// with the share of the run's bytes (each backup copied read and written).
ActionResult restore(const std::string& gamePath, SystemInterface& system = real_system(),
                     const TargetSource& targets = embedded_targets,
                     const ProgressSink& progress = {});

}  // namespace engine
