/*
 * Checks, repairs and reshapes text, each function working only from its arguments and keeping no
 * state between calls. The validity check and the lossy conversion step through the bytes with one
 * shared decoder, so they agree on what is well formed. The escaping and wrapping functions go
 * byte by byte without checking validity. Multibyte characters still come through whole, because
 * the characters looked for are ASCII, whose values never occur inside a longer sequence.
 */
#include "platform/text.h"

#include <cstdint>

namespace platform {
namespace {

// Length of the well-formed sequence at bytes[i], or 0 with `bad` set to the
// number of bytes that form the maximal ill-formed subpart there.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
    // Plain char may be signed, so without the cast a lead byte such as 0xE2 could compare as
    // negative.
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // The narrowed second byte rules out overlong forms after E0 and F0, surrogates after ED,
        // and values above U+10FFFF after F4.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        const std::uint8_t b = byte(i + k);
        const std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (b < l || b > h) break;
    }
    if (k > need) return need + 1;
    // For E2 82 41 the loop stops at k = 2, so two bytes are bad and 41 is decoded afresh. k is at
    // least 1 here, which keeps the lossy loop moving forward.
    bad = k;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(bytes, i, bad);
        if (n != 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

std::string markup_escaped(std::string_view text, std::string_view line_break) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\n':
                // Appended unescaped, so a tag given by the caller still works as markup.
                out += line_break;
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string c_escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c != '\r')
            out += c;
    }
    return out;
}

// A GTK message dialog grows as wide as its longest line, past the screen's
// edge for a long message: the dialogs get their texts wrapped.
std::string wrapped(std::string_view text, std::size_t width) {
    std::string out;
    std::size_t line_start = 0;   // in out
    std::size_t line_length = 0;  // characters, not bytes
    std::size_t last_space = std::string::npos;
    std::size_t length_at_space = 0;
    for (char c : text) {
        if (c == '\n') {
            out += c;
            line_start = out.size();
            line_length = 0;
            last_space = std::string::npos;
            continue;
        }
        if (c == ' ') {
            last_space = out.size();
            length_at_space = line_length;
        }
        out += c;
        // UTF-8 continuation bytes (10xxxxxx) add nothing, so a character counts once, at its
        // first byte.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++line_length;
        if (line_length > width && last_space != std::string::npos && last_space >= line_start) {
            out[last_space] = '\n';
            line_start = last_space + 1;
            // With width 5, "ab cdef" reaches length 6 at the e; the space at length 2 becomes the
            // break, and 6 - 3 leaves 3 for "cde".
            line_length -= length_at_space + 1;
            last_space = std::string::npos;
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (const auto& text : texts) {
        if (!out.empty()) out += separator;
        out += text;
    }
    return out;
}

}  // namespace platform
