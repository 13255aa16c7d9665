// Hostile bytes as the patched-digest document. A malformed one must give an
// error (the installer then checks no result), never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patchset/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto table = patchset::parse_patched_digests(text);
    if (!table) return 0;
    // Only white space may follow an accepted document: a NUL byte would
    // hide whatever came after it.
    if (text.find('\0') != std::string_view::npos) std::abort();
    // Every entry came from the text: neither a key nor a digest can be
    // longer than the document that held it.
    for (const auto& [key, digest] : *table)
        if (key.size() > size || digest.size() > size) std::abort();
    return 0;
}
