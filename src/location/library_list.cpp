#include "location/library_list.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "platform/text.h"

namespace location {

namespace {

// The length of the white-space character that ends `text`, or 0. White
// space in Unicode's sense (the White_Space property), so that a no-break
// space an editor left at the end of a line is trimmed like a tab.
std::size_t trailing_space(std::string_view text) {
    static constexpr std::string_view kMultiByte[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
        "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
        "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
    if (text.empty()) return 0;
    const char last = text.back();
    if (last == ' ' || (last >= '\t' && last <= '\r')) return 1;
    for (const std::string_view space : kMultiByte)
        if (text.ends_with(space)) return space.size();
    return 0;
}

// The line without the white space at its end. White space at its start
// lies before the first quote, where nothing counts, so only the end can
// change what the line names: the text of a last token left unclosed.
std::string_view trim_end(std::string_view line) {
    while (const std::size_t n = trailing_space(line)) line.remove_suffix(n);
    return line;
}

// The folder a line names, or nothing. The quoted tokens are the pieces
// between the first and second quote, the third and fourth and so on; a
// second token without its closing quote runs to the end of the line.
std::optional<std::string> folder_on_line(std::string_view line) {
    const std::size_t q1 = line.find('"');
    if (q1 == std::string_view::npos) return std::nullopt;
    const std::size_t q2 = line.find('"', q1 + 1);
    if (q2 == std::string_view::npos || line.substr(q1 + 1, q2 - q1 - 1) != "path")
        return std::nullopt;
    const std::size_t q3 = line.find('"', q2 + 1);
    if (q3 == std::string_view::npos) return std::nullopt;
    const std::size_t q4 = line.find('"', q3 + 1);
    return halve_backslashes(
        line.substr(q3 + 1, q4 == std::string_view::npos ? std::string_view::npos : q4 - q3 - 1));
}

}  // namespace

std::string halve_backslashes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
    }
    return out;
}

std::vector<std::string> library_folders(std::string_view list_bytes) {
    // A list that is not UTF-8 was not written by Steam, or not whole: none
    // of its folders can be trusted, not even the lines that look right.
    if (!platform::is_valid_utf8(list_bytes)) return {};
    std::vector<std::string> folders;
    while (!list_bytes.empty()) {
        const std::size_t end = list_bytes.find('\n');
        std::string_view line = list_bytes.substr(0, end);
        list_bytes.remove_prefix(end == std::string_view::npos ? list_bytes.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto folder = folder_on_line(trim_end(line))) folders.push_back(std::move(*folder));
    }
    return folders;
}

}  // namespace location
