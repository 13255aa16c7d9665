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

}  // namespace
}  // namespace platform
