/*
 * Fixes the exact compact JSON that to_json writes for the records and json_string for single
 * strings, with member order, enclosing quotes and escapes included.
 */
#include "shell/records.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(RecordJson, MembersInOrderCompact) {
    EXPECT_EQ(to_json(location::DetectResult{}), R"({"found":false,"gamePath":""})");
    EXPECT_EQ(to_json(location::DetectResult{true, "C:\\Steam\\steamapps\\common\\HOLLOWMERE_2"}),
              R"({"found":true,"gamePath":"C:\\Steam\\steamapps\\common\\HOLLOWMERE_2"})");
    EXPECT_EQ(to_json(patchset::PatchInfo{"1.9.5"}), R"({"version":"1.9.5"})");
    EXPECT_EQ(to_json(engine::StatusResult{engine::GameState::pristine, "m"}),
              R"({"state":"Pristine","message":"m"})");
    EXPECT_EQ(to_json(engine::ActionResult{true, "x"}), R"({"ok":true,"message":"x"})");
    EXPECT_EQ(to_json(engine::ActionResult{false, ""}), R"({"ok":false,"message":""})");
}

TEST(RecordJson, EscapesOnlyWhatJsonNeeds) {
    // The string with a zero byte is given its length, since a plain literal would end there. Each
    // stray byte becomes one U+FFFD, so the encoded surrogate ED A0 80 gives three. The "\xff" and
    // "b" literals are split because b would otherwise be read as another hex digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quote \" back \\ slash /", R"("quote \" back \\ slash /")"},
        {"a\nb\tc\rd\be\ff", R"("a\nb\tc\rd\be\ff")"},
        {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
        {"\x1b", R"("\u001b")"},
        {"ñ á ¡ ¿ « » — …", "\"ñ á ¡ ¿ « » — …\""},
        {"\x7f", "\"\x7f\""},
        {"日本 Жук 🎮", "\"日本 Жук 🎮\""},
        // Bytes that are not UTF-8 never make the JSON invalid.
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
        {"\xC3", "\"\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& [text, json] : cases) EXPECT_EQ(json_string(text), json) << text;
}

}  // namespace
}  // namespace shell
