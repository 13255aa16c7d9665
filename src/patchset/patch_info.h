#pragma once

#include "shell/records.h"

namespace patchset {

// The patch version as the embedded manifest writes it.
shell::PatchInfo patch_info();

}  // namespace patchset
