#pragma once
// The small file helpers the whole engine shares.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"

namespace engine {

// The game folder joined with a manifest path; the manifest's '\\' separators
// become this platform's.
std::string target_path(std::string_view game_path, std::string_view relative_path);

// The MD5 of the whole file as 32 lowercase hexadecimal digits, read in
// chunks of 64 KiB through one buffer while other programs may use the file;
// or the error that stopped the read. `each_chunk`, when given, sees every
// chunk hashed, in order.
platform::Result<std::string> file_md5(
    const std::string& path,
    const std::function<void(std::span<const std::byte>)>& each_chunk = nullptr);
// The same for a file already open, read from where it stands to its end.
platform::Result<std::string> file_md5(
    platform::InputFile& file,
    const std::function<void(std::span<const std::byte>)>& each_chunk = nullptr);

// A finished MD5 as 32 lowercase hexadecimal digits.
std::string digest_text(const std::array<std::uint8_t, 16>& digest);

// Equal length and equal bytes once ASCII A-Z are folded to lowercase.
bool digest_matches(std::string_view a, std::string_view b);

// An existing backup counts only when it is a regular file of its own. A
// link (to the game file, or to anything anywhere) is not one, and neither
// is the game file itself under a second name: deduplicating tools hard-link
// a restored file to its backup, as they hold the same bytes. Restoring from
// such a "backup" would copy the game file onto itself; install replaces it
// by a fresh copy, like a stale one.
bool own_backup(const std::string& backup, const std::string& game_file);

// The folder part of a path, without its last separator ("." for a bare
// name).
std::string parent_folder(const std::string& path);

// The folders holding `paths`, each once, flushed (SystemInterface::
// flush_folder): the renames of a run are on the disk. The error names the
// folder: "No se pudo escribir en el disco {folder}: {error}".
class SystemInterface;
platform::Result<void> flush_folders(SystemInterface& system,
                                     const std::vector<std::string>& paths);

// True when a folder text is empty or holds only white space (space, tab,
// line breaks, form feed, vertical tab): it names no folder. Joined with a
// relative path it would name one at the root of the file system (or of
// the current drive), so no operation looks at such a path.
bool names_no_folder(std::string_view text);

}  // namespace engine
