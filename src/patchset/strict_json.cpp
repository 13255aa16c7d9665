#include "patchset/strict_json.h"

#include <cstddef>
#include <iterator>
#include <vector>

namespace patchset {
namespace {

using nlohmann::json;

// An input iterator over the text that remembers how far the reader got, so
// that a fault found by the handler can be placed in the text.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    TrackingIterator(const char* base, const char* p, std::size_t* consumed)
        : base_(base), p_(p), consumed_(consumed) {}
    reference operator*() const {
        const auto offset = static_cast<std::size_t>(p_ - base_) + 1;
        if (offset > *consumed_) *consumed_ = offset;
        return *p_;
    }
    TrackingIterator& operator++() {
        ++p_;
        return *this;
    }
    TrackingIterator operator++(int) {
        auto old = *this;
        ++p_;
        return old;
    }
    bool operator==(const TrackingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const TrackingIterator& o) const { return p_ != o.p_; }

private:
    const char* base_;
    const char* p_;
    std::size_t* consumed_;
};

JsonPosition position_of(std::string_view text, std::size_t consumed) {
    JsonPosition pos;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < consumed && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++pos.line;
            line_start = i + 1;
        }
    }
    pos.column = consumed - line_start;
    return pos;
}

std::string escape_token(const std::string& token) {
    std::string out;
    for (char c : token) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

class Handler {
public:
    Handler(std::string_view text, const std::size_t* consumed,
            const std::function<bool(const std::string&)>& repeats_allowed, JsonDocument& doc)
        : text_(text), consumed_(consumed), repeats_allowed_(repeats_allowed), doc_(doc) {}

    bool null() { return add(json(nullptr)); }
    bool boolean(bool v) { return add(json(v)); }
    bool number_integer(json::number_integer_t v) { return add(json(v)); }
    bool number_unsigned(json::number_unsigned_t v) { return add(json(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return add(json(v)); }
    bool string(std::string& v) { return add(json(std::move(v))); }
    bool binary(json::binary_t&) { return add(json(nullptr)); }

    bool start_object(std::size_t) {
        if (!add(json::object())) return false;
        open_.push_back(current_pointer_);
        return true;
    }
    bool key(std::string& name) {
        const std::string& object_pointer = open_.back();
        json& object = *containers_.back();
        if (object.contains(name) && !repeats_allowed_(object_pointer)) {
            error_ = "duplicate member \"" + name + "\" " + here();
            return false;
        }
        key_ = name;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        if (!add(json::array())) return false;
        open_.push_back(current_pointer_);
        return true;
    }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The library's text already names the line and column; only its
        // "[json.exception.parse_error.N] " tag is dropped.
        std::string what = e.what();
        if (const auto close = what.find("] ");
            what.starts_with("[json.") && close != std::string::npos)
            what.erase(0, close + 2);
        error_ = what;
        return false;
    }

    const std::string& error() const { return error_; }

private:
    std::string here() const {
        const JsonPosition p = position_of(text_, *consumed_);
        return "at line " + std::to_string(p.line) + ", column " + std::to_string(p.column);
    }

    bool add(json value) {
        const JsonPosition p = position_of(text_, *consumed_);
        json* placed;
        if (containers_.empty()) {
            doc_.root = std::move(value);
            placed = &doc_.root;
            current_pointer_.clear();
        } else if (containers_.back()->is_object()) {
            json& slot = (*containers_.back())[key_];
            slot = std::move(value);
            placed = &slot;
            current_pointer_ = open_.back() + "/" + escape_token(key_);
        } else {
            json& array = *containers_.back();
            current_pointer_ = open_.back() + "/" + std::to_string(array.size());
            array.push_back(std::move(value));
            placed = &array.back();
        }
        doc_.starts[current_pointer_] = p;
        if (placed->is_structured()) containers_.push_back(placed);
        return true;
    }

    bool close() {
        doc_.ends[open_.back()] = position_of(text_, *consumed_);
        containers_.pop_back();
        open_.pop_back();
        return true;
    }

    std::string_view text_;
    const std::size_t* consumed_;
    const std::function<bool(const std::string&)>& repeats_allowed_;
    JsonDocument& doc_;
    std::vector<json*> containers_;  // open objects and arrays, innermost last
    std::vector<std::string> open_;  // their pointers
    std::string current_pointer_;
    std::string key_;
    std::string error_;
};

std::string describe(const std::map<std::string, JsonPosition>& positions,
                     const std::string& pointer, const std::string& what) {
    const auto it = positions.find(pointer);
    if (it == positions.end()) return what;
    return what + " at line " + std::to_string(it->second.line) + ", column " +
           std::to_string(it->second.column);
}

}  // namespace

std::string JsonDocument::describe_at_start(const std::string& pointer,
                                            const std::string& what) const {
    return describe(starts, pointer, what);
}

std::string JsonDocument::describe_at_end(const std::string& pointer,
                                          const std::string& what) const {
    return describe(ends, pointer, what);
}

platform::Result<JsonDocument> read_strict_json(
    std::string_view text, const std::function<bool(const std::string&)>& repeats_allowed) {
    JsonDocument doc;
    std::size_t consumed = 0;
    Handler handler(text, &consumed, repeats_allowed, doc);
    const TrackingIterator first(text.data(), text.data(), &consumed);
    const TrackingIterator last(text.data(), text.data() + text.size(), &consumed);
    // Containers point into nodes that later insertions must not move: an
    // object's members live in a std::map and an array's entries are only
    // appended to the innermost open array, whose earlier entries are closed.
    if (!json::sax_parse(first, last, &handler, json::input_format_t::json, true, false)) {
        return platform::fail(handler.error().empty() ? "JSON parse error" : handler.error());
    }
    // The library's reader takes a NUL byte for the end of the input, so
    // whatever follows one would go unread. A NUL cannot stand inside a
    // string (raw control characters are refused there) nor between two
    // tokens of an accepted document (the input would end too soon), so a
    // NUL in an accepted text always follows the document.
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
        const JsonPosition p = position_of(text, nul + 1);
        return platform::fail("parse error at line " + std::to_string(p.line) + ", column " +
                              std::to_string(p.column) +
                              ": syntax error while parsing value - unexpected '<U+0000>'; "
                              "expected end of input");
    }
    return doc;
}

}  // namespace patchset
