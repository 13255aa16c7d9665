// Hostile bytes as Steam's libraryfolders.vdf. The file is Steam's, but any
// program (or a broken disk) may have written it; detection must only find
// fewer folders, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "location/library_list.h"

namespace {

// Standard UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto folders = location::library_folders(text);
    // A folder is the inside of one quoted token of one line.
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (folders.size() > lines) std::abort();
    for (const auto& f : folders)
        if (f.find('"') != std::string::npos || f.find('\n') != std::string::npos) std::abort();
    if (!folders.empty() && !valid_utf8(text)) std::abort();

    const std::string halved = location::halve_backslashes(text);
    if (halved.size() > text.size() || halved.size() * 2 + 1 < text.size()) std::abort();
    return 0;
}
