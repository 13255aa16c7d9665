#pragma once

#include <string>

#include "engine/status.h"
#include "engine/system.h"
#include "shell/records.h"

namespace engine {

// Copies every target's backup ("<file>.gamebak") back over the game file,
// in manifest order, and names the targets that have none. Trusts the
// backups: nothing is classified or hashed, and the backups stay.
// Only the targets' paths and keys are used; the patched digests play no part.
shell::ActionResult restore(const std::string& gamePath, RealSystem& system = real_system(),
                            const TargetSource& targets = manifest_targets);

}  // namespace engine
