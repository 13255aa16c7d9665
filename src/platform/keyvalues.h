#pragma once
// Valve's KeyValues text, the form of Steam's own records (app manifests,
// registry.vdf on Linux): nested pairs of a key and either a text or a block
// of further pairs,
//
//   "AppState"
//   {
//       "appid"     "1234560"
//       "UserConfig" { "language" "english" }
//   }
//
// Read here strictly, so that a record cut short or written by something
// other than Steam is refused as a whole rather than half believed. Pure text
// work on both platforms.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// One node of Valve's KeyValues text: a key with either a text value or a
// block of children. Keys repeat as written; nothing is merged.
struct KeyValues {
    std::string key;
    std::optional<std::string> value;  // set for "key" "value"
    std::vector<KeyValues> children;   // for "key" { … }

    // The first child whose key equals `key` ignoring ASCII case (as Valve's
    // own reader compares keys), or nullptr.
    const KeyValues* find(std::string_view key) const;
    // find() along a path of keys; nullptr when any step is missing.
    const KeyValues* find_path(std::initializer_list<std::string_view> keys) const;
    // The child's text value, or nothing (missing, or a block).
    std::optional<std::string> text(std::string_view key) const;
};

// Parses KeyValues text. The returned root has an empty key, no value, and
// the top-level entries, in file order, as its children (Steam's files have
// one; any number is accepted, none included).
//
// Tokens are separated by white space; a token is
// - quoted: "…", where \\ \" \n \t stand for a backslash, a quote, a line
//   feed and a tab, and any other backslash stays as written together with
//   the character after it ("C:\Games" keeps its backslash); it may span
//   lines;
// - unquoted: a run of characters other than white space, '"', '{' and '}';
// - '{' or '}'.
// "//" where a token could start comments out the rest of the line. A
// condition such as "[$WIN32]" after a key or after a value is skipped, not
// evaluated: the entry is kept whatever it says. A UTF-8 byte order mark at
// the very start is skipped.
//
// Errors, with the line they were met on: bytes that are not UTF-8, a quoted
// token or condition left open, a key without a value or block (also at the
// end of the text), a block without a key, a '{' not closed or a '}' with no
// block open (text after the end of the last entry), more than 64 blocks
// nested. The caller bounds the size of the text.
Result<KeyValues> parse_keyvalues(std::string_view text);

}  // namespace platform
