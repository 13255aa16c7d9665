#include "patchset/patch_info.h"

#include "patchset/manifest.h"

namespace patchset {

PatchInfo patch_info() {
    return {load_manifest().Info.PatchVersion};
}

}  // namespace patchset
