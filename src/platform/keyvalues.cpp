/*
 * Turns text into a tree of nodes in one forward pass and looks nodes up in it. After the encoding
 * check, entries() pulls tokens from next(), appends a node for each key and calls itself for each
 * block, with pos_ as the one shared place in the text. The first error passes up through every
 * level and the partial tree is dropped. Lookups scan children in order and return pointers into
 * the tree, which hold only while it lives and its child lists stay unchanged.
 */
#include "platform/keyvalues.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "platform/text.h"

namespace platform {

namespace {

// Deeper than any record Steam writes (registry.vdf, the deepest, nests about
// ten), and shallow enough that the recursion below stays small.
constexpr int kMaxDepth = 64;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char lower_ascii(char c) {
    // Only A to Z change, whatever the locale, so the bytes of non-ASCII characters must match
    // exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

// Recursive descent over a view: the text must outlive the parser. Each reader leaves pos_ just
// past what it consumed, and the next one starts there.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {
        if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    }

    Result<KeyValues> parse() {
        KeyValues root;
        if (auto done = entries(root, 0); !done) return fail(std::move(done.error()));
        return root;
    }

private:
    enum class Kind { end, open, close, text };
    struct Token {
        Kind kind;
        std::string text;
        std::size_t at;  // where it starts, for the line in an error
    };

    // The entries of one block up to its '}' (or of the top level up to the
    // end of the text), added to `parent`. `depth` is the number of blocks
    // open around them.
    Result<void> entries(KeyValues& parent, int depth) {
        // For a nested block pos_ is already past its '{' but still on the same line, so an
        // unclosed block is reported where it was opened, not at the end of the text.
        const std::size_t opened_at = pos_;
        for (;;) {
            auto key = next();
            if (!key) return fail(std::move(key.error()));
            switch (key->kind) {
                case Kind::end:
                    if (depth > 0) return error_at(opened_at, "'{' not closed");
                    return {};
                case Kind::close:
                    if (depth == 0) return error_at(key->at, "'}' with no block open");
                    return {};
                case Kind::open:
                    return error_at(key->at, "block without a key");
                case Kind::text:
                    break;
            }
            // This must come before next(), which would take "[$WIN32]" for unquoted text and make
            // it the value.
            if (auto skipped = skip_condition(); !skipped) return skipped;
            auto after = next();
            if (!after) return fail(std::move(after.error()));
            // The reference stays valid through the recursion below, because the inner call
            // appends to node.children and never to parent.children.
            KeyValues& node = parent.children.emplace_back();
            node.key = std::move(key->text);
            if (after->kind == Kind::text) {
                node.value = std::move(after->text);
                // Left in place, the condition would be read as the key of the next entry.
                if (auto skipped = skip_condition(); !skipped) return skipped;
            } else if (after->kind == Kind::open) {
                // The limit is checked before descending: at depth 63 a 64th block is still
                // opened, at depth 64 another is refused.
                if (depth + 1 > kMaxDepth) return error_at(after->at, "blocks nested too deep");
                if (auto inner = entries(node, depth + 1); !inner) return inner;
            } else {
                // Reached on '}' or the end of the text; the error names the key's line, which may
                // lie well above that token.
                return error_at(key->at, "key \"" + node.key + "\" without a value");
            }
        }
    }

    // White space and comments.
    void skip_space() {
        while (pos_ < text_.size()) {
            if (is_space(text_[pos_])) {
                ++pos_;
            } else if (text_.substr(pos_).starts_with("//")) {
                const std::size_t end = text_.find('\n', pos_);
                // A comment on the last line may lack a line feed; pos_ then goes to the end.
                pos_ = end == std::string_view::npos ? text_.size() : end + 1;
            } else {
                return;
            }
        }
    }

    // A condition "[…]" where one may stand, passed over.
    Result<void> skip_condition() {
        // White space here includes line breaks and comments, so a condition on a later line still
        // belongs to the entry before it.
        skip_space();
        if (pos_ >= text_.size() || text_[pos_] != '[') return {};
        const std::size_t end = text_.find(']', pos_);
        if (end == std::string_view::npos) return error_at(pos_, "condition not closed");
        pos_ = end + 1;
        return {};
    }

    Result<Token> next() {
        skip_space();
        const std::size_t at = pos_;
        // The end is a token rather than an error, since only entries() knows whether a block is
        // still open.
        if (pos_ >= text_.size()) return Token{Kind::end, {}, at};
        const char c = text_[pos_];
        if (c == '{' || c == '}') {
            ++pos_;
            return Token{c == '{' ? Kind::open : Kind::close, {}, at};
        }
        if (c == '"') return quoted();
        // The first character is none of the stopping ones, so the token has at least one
        // character and pos_ always advances. Slashes inside a run do not start a comment: a//b is
        // one token.
        while (pos_ < text_.size() && !is_space(text_[pos_]) && text_[pos_] != '"' &&
               text_[pos_] != '{' && text_[pos_] != '}')
            ++pos_;
        return Token{Kind::text, std::string(text_.substr(at, pos_ - at)), at};
    }

    Result<Token> quoted() {
        // at keeps the position of the opening quote for the error below, while pos_ moves past
        // it.
        const std::size_t at = pos_++;
        std::string out;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') return Token{Kind::text, std::move(out), at};
            // A backslash that is the very last character is kept as plain text; the loop then
            // ends and the token is reported as not closed.
            if (c != '\\' || pos_ >= text_.size()) {
                out += c;
                continue;
            }
            const char escaped = text_[pos_];
            switch (escaped) {
                case '\\':
                case '"':
                    out += escaped;
                    ++pos_;
                    break;
                case 'n':
                    out += '\n';
                    ++pos_;
                    break;
                case 't':
                    out += '\t';
                    ++pos_;
                    break;
                default:
                    // Kept as written: a Windows path written with single
                    // backslashes reads as the path.
                    out += '\\';
                    // pos_ stays on the character after the backslash, and the next round appends
                    // it as an ordinary one: \G gives a backslash, then G.
                    break;
            }
        }
        return error_at(at, "quoted text not closed");
    }

    std::unexpected<std::string> error_at(std::size_t at, const std::string& what) const {
        // Lines count from 1, as the line feeds before at plus one. The text is scanned from its
        // start, but only once an error has ended the parse.
        const auto line = 1 + std::count(text_.begin(), text_.begin() + at, '\n');
        return fail("line " + std::to_string(line) + ": " + what);
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

const KeyValues* KeyValues::find(std::string_view wanted) const {
    for (const KeyValues& child : children)
        if (equal_ignoring_case(child.key, wanted)) return &child;
    return nullptr;
}

const KeyValues* KeyValues::find_path(std::initializer_list<std::string_view> keys) const {
    const KeyValues* node = this;
    // With no keys the loop does not run and the node itself is returned.
    for (const std::string_view key : keys) {
        node = node->find(key);
        if (node == nullptr) return nullptr;
    }
    return node;
}

std::optional<std::string> KeyValues::text(std::string_view wanted) const {
    const KeyValues* child = find(wanted);
    if (child == nullptr) return std::nullopt;
    // A block has no value set, so it yields nothing, just as a missing key does; an empty text
    // still counts as a value.
    return child->value;
}

Result<KeyValues> parse_keyvalues(std::string_view text) {
    // Checked whole first: a record with a stray byte was not written by
    // Steam, or not whole, and none of its entries can be trusted.
    if (!is_valid_utf8(text)) return fail("not UTF-8 text");
    return Parser(text).parse();
}

}  // namespace platform
