#include "patchset/patch_info.h"

#include <string>

#include "patchset/manifest.h"

namespace patchset {

// A manifest that cannot be read gives no version (the page then shows
// none); the entry point refuses to start with one anyway.
PatchInfo patch_info() {
    const auto manifest = read_embedded_manifest();
    return {manifest ? manifest->Info.PatchVersion : std::string()};
}

}  // namespace patchset
