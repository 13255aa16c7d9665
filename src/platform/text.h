#pragma once
// UTF-8 helpers shared by both platforms. All text in the program is UTF-8 in
// std::string; these make sure bytes from outside are valid UTF-8.

#include <string>
#include <string_view>

namespace platform {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode recommendation that
// browsers follow).
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform
