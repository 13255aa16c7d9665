#include "location/dropped.h"

#include <cstddef>

#include "platform/files.h"

namespace location {
namespace {

bool is_separator(char c) {
    return c == '/' || c == platform::path_separator();
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Where the last component of `path` starts (after its separator).
std::size_t last_component(std::string_view path) {
    std::size_t at = path.size();
    while (at > 0 && !is_separator(path[at - 1])) --at;
    return at;
}

// `path` without separators at its end, unless all that is left is a root
// ("/", "C:\"; a UNC path "\\server\share\dir" trims to its share).
std::string_view trimmed(std::string_view path) {
    while (path.size() > 1 && is_separator(path.back())) {
        const std::string_view shorter = path.substr(0, path.size() - 1);
        if (shorter.size() == 2 && shorter[1] == ':') break;  // "C:\"
        path = shorter;
    }
    return path;
}

// The folder that holds `path` (a root keeps its separator, as trimmed()
// says), or `path` itself when it has no separator.
std::string_view parent_of(std::string_view path) {
    const std::size_t at = last_component(path);
    if (at == 0) return path;
    return trimmed(path.substr(0, at));
}

}  // namespace

std::string dropped_game_folder(std::string_view dropped) {
    std::string_view path = trimmed(dropped);
    if (path.empty()) return {};
    if (!platform::is_directory(std::string(path))) path = parent_of(path);
    for (const char* inner : {"StreamingAssets", "HOLLOWMERE_2_Data"})
        if (same_name(path.substr(last_component(path)), inner)) path = parent_of(path);
    return std::string(path);
}

}  // namespace location
