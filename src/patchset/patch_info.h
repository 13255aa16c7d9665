#pragma once

#include <string>

namespace patchset {

struct PatchInfo {
    std::string version;
};

// The patch version as the embedded manifest writes it.
PatchInfo patch_info();

}  // namespace patchset
