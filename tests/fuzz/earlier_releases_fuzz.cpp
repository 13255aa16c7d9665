// Hostile bytes as the earlier-release document. A malformed one must give
// an error (the installer then knows no earlier release), never a crash or a
// hang; an accepted one lists each version once, newest first.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "patchset/earlier_releases.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto releases = patchset::parse_earlier_releases(text);
    if (!releases) return 0;
    if (text.find('\0') != std::string_view::npos) std::abort();
    std::set<std::string> seen;
    for (std::size_t i = 0; i < releases->size(); ++i) {
        const auto& r = (*releases)[i];
        if (r.version.empty() || r.version.size() > size || !seen.insert(r.version).second)
            std::abort();
        if (i > 0 && patchset::version_newer(r.version, (*releases)[i - 1].version)) std::abort();
        for (const auto& [key, digest] : r.digests)
            if (key.size() > size || digest.size() > size) std::abort();
    }
    return 0;
}
