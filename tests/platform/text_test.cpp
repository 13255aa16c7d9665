#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Utf8, ReplacesEachMaximalIllFormedSubpart) {
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ASCII", "plain ASCII"},
        {"ñ€𝄞", "ñ€𝄞"},
        {"\x80", R},
        {"a\xC0\xAF"
         "b",
         "a" + R + R + "b"},  // overlong: each byte alone
        {"\xE2\x82", R},      // truncated three-byte sequence: one
        {"\xE2\x82"
         "x",
         R + "x"},
        {"\xED\xA0\x80", R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"\xF0\x9F\x8E", R},                  // truncated four-byte sequence
        {"\xFF\xFE", R + R},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(utf8_lossy(in), out);
        EXPECT_EQ(is_valid_utf8(in), in == out);
    }
}

// What the dialog programs are handed: every character that Pango or Qt
// would read as markup, and every backslash that GLib would take for an
// escape, comes out as itself.
TEST(DialogText, EscapesForEachReader) {
    struct Case {
        std::string text;
        std::string markup;      // Pango markup (zenity)
        std::string rich;        // Qt rich text (kdialog), "<br>" for a line break
        std::string compressed;  // for g_strcompress (zenity's progress)
    };
    const std::vector<Case> cases = {
        {"plain ñ", "plain ñ", "plain ñ", "plain ñ"},
        {"a & b", "a &amp; b", "a &amp; b", "a & b"},
        {"<b>x</b>", "&lt;b&gt;x&lt;/b&gt;", "&lt;b&gt;x&lt;/b&gt;", "<b>x</b>"},
        {"it's \"q\"", "it&#39;s &quot;q&quot;", "it&#39;s &quot;q&quot;", "it's \"q\""},
        {"C:\\n\\101", "C:\\n\\101", "C:\\n\\101", "C:\\\\n\\\\101"},
        {"one\ntwo", "one\ntwo", "one<br>two", "one\\ntwo"},
        {"crlf\r\n", "crlf\r\n", "crlf\r<br>", "crlf\\n"},
        {"/home/ana/Juegos & más/<a> 'b' \"c\" \\d",
         "/home/ana/Juegos &amp; más/&lt;a&gt; &#39;b&#39; &quot;c&quot; \\d",
         "/home/ana/Juegos &amp; más/&lt;a&gt; &#39;b&#39; &quot;c&quot; \\d",
         "/home/ana/Juegos & más/<a> 'b' \"c\" \\\\d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(markup_escaped(c.text), c.markup);
        EXPECT_EQ(markup_escaped(c.text, "<br>"), c.rich);
        EXPECT_EQ(c_escaped(c.text), c.compressed);
    }
}

// Lines are broken at the last space that keeps them within the width,
// counted in characters; a longer word keeps its own line; breaks already
// there start the count again.
TEST(DialogText, WrapsAtSpaces) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string lines;
    };
    const std::vector<Case> cases = {
        {"", 10, ""},
        {"short", 10, "short"},
        {"exactly ten", 11, "exactly ten"},
        {"one two three four", 9, "one two\nthree\nfour"},
        {"ñññ ñññ ñññ", 7, "ñññ ñññ\nñññ"},  // two bytes a letter, one character
        {"a verylongwordindeed b", 5, "a\nverylongwordindeed\nb"},
        {"first line\nsecond line here", 11, "first line\nsecond line\nhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrapped(c.text, c.width), c.lines);
    }
}

}  // namespace
}  // namespace platform
