// Hostile bytes as the manifest data.json. A translator's release tool writes
// the real one, but a broken or hand-edited release must end in the fault
// message, never in a crash, a hang or memory misuse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patchset/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto manifest = patchset::parse_manifest(text);
    if (!manifest) return 0;
    // Only white space may follow an accepted document: a NUL byte would
    // hide whatever came after it.
    if (text.find('\0') != std::string_view::npos) std::abort();
    // What the rest of the installer relies on from an accepted manifest:
    // a digest and a payload for every file, so forming the targets reads no
    // list past its end.
    const auto& files = manifest->FilesInfo;
    if (files.ListMd5Files.size() < files.ListOriFiles.size() ||
        files.ListXdeltaFiles.size() < files.ListOriFiles.size())
        std::abort();
    const auto targets = patchset::patch_targets(*manifest, {});
    if (targets.size() != files.ListOriFiles.size()) std::abort();
    for (const auto& t : targets)
        if (t.relative_path != files.ListOriFiles[&t - targets.data()] || t.patched_digest)
            std::abort();
    return 0;
}
