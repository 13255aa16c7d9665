#pragma once

#include <string>

#include "engine/progress.h"
#include "engine/results.h"
#include "engine/status.h"
#include "engine/system.h"

namespace engine {

// Turns every original target into the translated file, one after another in
// manifest order: backup beside it ("<file>.gamebak", only ever holding the
// original: a second name of it where the folder takes hard links, given
// once the translation is known to be right, else a copy made whole or not
// at all), decode into "<file>.new", check the digest, put in place. Stops at the first failure and
// keeps what was done before it; the message then says how many files were changed. `progress`
// hears, on the calling thread, which file and step the run is at and the share of its bytes done:
// the status check first (every file hashed), then per file the backup (read and copied), the
// decode (the payload fed to the decoder and the result written) and the check of the result, which
// is the hash taken as the result was written.
ActionResult install(const std::string& gamePath, SystemInterface& system = real_system(),
                     const TargetSource& targets = embedded_targets,
                     const ProgressSink& progress = {});

}  // namespace engine
