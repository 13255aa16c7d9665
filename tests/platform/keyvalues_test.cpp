/*
 * Checks the KeyValues text parser and the lookups on the tree it returns. parse_keyvalues gives a
 * root without key or value whose children are the top-level entries, or an error that mostly
 * starts with a line number. Accepted texts are compared through shape(), which flattens a tree
 * into one string, and nested() makes texts of a chosen depth to test the limit of 64 blocks. The
 * last test walks a parsed tree with find, find_path and text.
 */
#include "platform/keyvalues.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// A tree written compactly: "key=value" for a text, "key{…}" for a block,
// entries separated by ";". Enough to compare whole trees in a table.
std::string shape(const KeyValues& node) {
    // The node's own key is not written, only its children, so the unnamed root adds nothing. A
    // block is written by calling this function again on the child.
    std::string out;
    for (const KeyValues& child : node.children) {
        if (!out.empty()) out += ";";
        out += child.key;
        // A set value marks a text and an unset one a block. An empty text therefore prints as
        // "key=" and an empty block as "key{}".
        if (child.value)
            out += "=" + *child.value;
        else
            out += "{" + shape(child) + "}";
    }
    return out;
}

std::string nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "\"k\" {\n";
    text += "\"leaf\" \"1\"\n";
    for (int i = 0; i < depth; ++i) text += "}\n";
    return text;
}

TEST(KeyValues, ParsesWhatValveWrites) {
    struct Case {
        const char* name;
        std::string text;
        std::string tree;
    };
    // Only backslash, quote, n and t are shown as escapes; before other characters the backslash
    // stays, as in "C:\Games\x". There the last backslash escapes the quote after it, so another
    // quote is needed to close the text. Conditions in square brackets are dropped whatever they
    // say, and the entry before them is kept.
    const std::vector<Case> cases = {
        {"empty text", "", ""},
        {"only space and comments", " \t\r\n// nothing here\n//", ""},
        {"tabs and line feeds as Steam writes",
         "\"AppState\"\n{\n\t\"appid\"\t\t\"42\"\n\t\"name\"\t\t\"Juego Ñ\"\n}\n",
         "AppState{appid=42;name=Juego Ñ}"},
        {"CRLF lines", "\"A\"\r\n{\r\n\t\"b\"\t\t\"c\"\r\n}\r\n", "A{b=c}"},
        {"empty block and empty texts", "\"A\" { \"\" \"\" \"B\" { } }", "A{=;B{}}"},
        {"all on one line, no spaces", "\"A\"{\"b\"\"c\"\"d\"{}}", "A{b=c;d{}}"},
        {"escapes", R"("k" "a\\b\"c\nd\te")", "k=a\\b\"c\nd\te"},
        {"other backslashes stay",
         R"("p" "C:\Games\x\")"
         "\"",
         "p=C:\\Games\\x\""},
        {"backslash before the closing quote escapes it", R"("p" "a\\")", "p=a\\"},
        {"quoted text across lines", "\"k\" \"one\ntwo\"", "k=one\ntwo"},
        {"unquoted keys and values", "AppState\n{\n\tappid 42\n\tname x.y-z\n}",
         "AppState{appid=42;name=x.y-z}"},
        {"unquoted ends at a quote or brace", "a\"b\" c{d e}", "a=b;c{d=e}"},
        {"comments after entries", "\"A\" // the root\n{ // open\n\"b\" \"c\" // a pair\n}\n",
         "A{b=c}"},
        {"// inside quotes is text", "\"u\" \"http://x//y\"", "u=http://x//y"},
        {"conditions skipped", "\"A\" [$WIN32] { \"b\" \"c\" [!$X360] \"d\" \"e\" [$OSX||$LINUX] }",
         "A{b=c;d=e}"},
        {"condition straight after a quote", "\"b\" \"c\"[$WIN32]", "b=c"},
        {"several top-level entries", "\"A\" { } \"B\" \"x\"", "A{};B=x"},
        {"repeated keys kept", "\"k\" \"1\" \"K\" \"2\"", "k=1;K=2"},
        {"byte order mark at the start", "\xEF\xBB\xBF\"A\" \"b\"", "A=b"},
        {"64 blocks deep", nested(64), ""},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_keyvalues(c.text);
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed->key, "") << c.name;
        EXPECT_FALSE(parsed->value) << c.name;
        // An empty expected tree serves two kinds of case. The texts without entries have no
        // children and are compared as usual, while the deep one has children and is walked
        // instead.
        if (c.tree.empty() && !parsed->children.empty()) {
            // The deep case: only that it parsed, and its leaf.
            const KeyValues* node = &*parsed;
            // With 64 blocks, 64 steps down end in the innermost one, which holds the leaf.
            for (int i = 0; i < 64; ++i) node = node->find("k");
            ASSERT_NE(node, nullptr) << c.name;
            EXPECT_EQ(node->text("leaf"), "1") << c.name;
        } else {
            EXPECT_EQ(shape(*parsed), c.tree) << c.name;
        }
    }
}

TEST(KeyValues, RefusesMalformedText) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"'{' not closed", "\"A\"\n{\n\"b\" \"c\"\n", "line 2: '{' not closed"},
        {"inner '{' not closed", "\"A\" {\n\"B\" {\n}\n", "line 1: '{' not closed"},
        {"'}' with no block open", "\"A\" { }\n}\n", "line 2: '}' with no block open"},
        {"text after the end", "\"A\" { }\n\"tail\"", "line 2: key \"tail\" without a value"},
        {"key without value in a block", "\"A\" {\n\"b\"\n}", "line 2: key \"b\" without a value"},
        {"block without a key", "{ \"b\" \"c\" }", "line 1: block without a key"},
        {"block without a key inside", "\"A\" { { } }", "line 1: block without a key"},
        {"quoted text not closed", "\"A\" \"b", "line 1: quoted text not closed"},
        {"escaped quote leaves it open", "\"A\" \"b\\\"", "line 1: quoted text not closed"},
        {"condition not closed", "\"A\" \"b\" [$WIN32", "line 1: condition not closed"},
        {"not UTF-8", "\"A\" \"caf\xE9\"", "not UTF-8 text"},
        {"truncated UTF-8", "\"A\" \"\xC3\"", "not UTF-8 text"},
        {"65 blocks deep", nested(65), "line 65: blocks nested too deep"},
        {"far too deep", std::string(100000, '{'), "line 1: block without a key"},
        {"far too deep with keys", nested(100000), "line 65: blocks nested too deep"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_keyvalues(c.text);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
    }
}

TEST(KeyValues, FindsKeysIgnoringAsciiCase) {
    const auto parsed = parse_keyvalues(
        "\"AppState\" { \"InstalledDepots\" { \"228981\" { \"manifest\" \"77\" } }"
        " \"StateFlags\" \"4\" \"stateflags\" \"6\" \"Ñame\" \"n\" }");
    ASSERT_TRUE(parsed);
    const KeyValues& root = *parsed;
    // "StateFlags" and "stateflags" are the same key in a lookup, and the first, 4, is found
    // although the tree keeps both.
    EXPECT_EQ(root.find_path({"appstate", "STATEFLAGS"})->value, "4") << "the first of repeats";
    EXPECT_EQ(root.find_path({"APPSTATE", "installeddepots", "228981"})->text("Manifest"), "77");
    EXPECT_EQ(root.find_path({"AppState", "InstalledDepots", "228982"}), nullptr);
    EXPECT_EQ(root.find_path({"AppState", "StateFlags", "x"}), nullptr) << "a text has no children";
    // An empty path takes no step and returns the node it was called on.
    EXPECT_EQ(root.find_path({}), &root);
    const KeyValues* state = root.find("appState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->text("InstalledDepots"), std::nullopt) << "a block is no text";
    EXPECT_EQ(state->text("missing"), std::nullopt);
    EXPECT_EQ(state->text("Ñame"), "n");
    // The case of "Ñ" is not folded, so "ñame" finds nothing, although its remaining ASCII letters
    // match.
    EXPECT_EQ(state->text("ñame"), std::nullopt) << "only ASCII letters ignore case";
}

}  // namespace
}  // namespace platform
