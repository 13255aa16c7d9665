#pragma once
// UTF-8 helpers shared by both platforms. All text in the program is UTF-8 in
// std::string; these make sure bytes from outside are valid UTF-8.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The texts in order, with `separator` between each two ("a021, a036").
std::string joined(const std::vector<std::string>& texts, std::string_view separator = ", ");

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every ill-formed sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (the Unicode recommendation that
// browsers follow).
std::string utf8_lossy(std::string_view bytes);

// Texts for the desktop's dialog programs, each shown as it is written.

// For markup, Pango's or Qt's rich text: '&', '<', '>', '"' and '\'' as
// character references, which both read; a line break stays one, or becomes
// `line_break` ("<br>" for rich text, where a line break is a space).
std::string markup_escaped(std::string_view text, std::string_view line_break = "\n");

// For a reader that undoes C escapes (GLib's g_strcompress): backslashes
// doubled, a line break as "\n", carriage returns dropped. The result is one
// line.
std::string c_escaped(std::string_view text);

// The lines of `text` broken at spaces so that none is longer than `width`
// characters (UTF-8 counted by characters; a word longer than that keeps a
// line of its own). Line breaks already there are kept.
std::string wrapped(std::string_view text, std::size_t width);

}  // namespace platform
