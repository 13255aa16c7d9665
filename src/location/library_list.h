#pragma once
// Steam's list of library folders, "steamapps/libraryfolders.vdf" under the
// Steam root, read by its lines alone.
//
// Steam has written two forms of the file: today's nests one object per
// library holding "path", "label", "contentid", "totalsize" and "apps";
// before mid-2021 numbered keys held the folders directly. Only a line whose
// first quoted token is exactly "path" names a folder, so the older form
// names none; the nesting of braces plays no part.

#include <string>
#include <string_view>
#include <vector>

namespace location {

// The folders the list names, in file order, each with every pair of
// backslashes made one. Lines split at "\n" (a "\r" before it is dropped)
// and are trimmed of white space; a line counts when its first quoted token
// is "path" and it has a second one, which is the folder. A folder is taken
// as it stands: it may be empty or repeat another. Bytes that are not valid
// UTF-8 name no folder at all. Pure text work on both platforms.
std::vector<std::string> library_folders(std::string_view list_bytes);

// `text` with each pair of backslashes, scanning from the left and without
// overlap, made one; a backslash left without a partner stays.
std::string halve_backslashes(std::string_view text);

}  // namespace location
