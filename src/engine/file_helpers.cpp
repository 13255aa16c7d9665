/*
 * Small helpers shared by the engine: building paths, hashing files and comparing digests as text,
 * telling a real backup from a second name, and flushing folders. Hashing by path opens the file
 * and hands it to the overload for an open file, which reads it in chunks and yields the lowercase
 * hex that digest_matches can compare with digests in either case.
 */
#include "engine/file_helpers.h"

#include <algorithm>
#include <array>
#include <memory>

#include "engine/system.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace engine {

std::string target_path(std::string_view game_path, std::string_view relative_path) {
    return platform::join_path(game_path, platform::native_relative_path(relative_path));
}

platform::Result<std::string> file_md5(
    const std::string& path, const std::function<void(std::span<const std::byte>)>& each_chunk) {
    auto file = platform::InputFile::open(path);
    if (!file) return platform::fail(file.error());
    return file_md5(*file, each_chunk);
}

// Reads from where `file` stands to its end and doesn't rewind it, before or after. A read error
// drops the partial digest.
platform::Result<std::string> file_md5(
    platform::InputFile& file, const std::function<void(std::span<const std::byte>)>& each_chunk) {
    static constexpr std::size_t kChunk = 65536;
    platform::Md5 md5;
    const auto buffer = std::make_unique<std::byte[]>(kChunk);
    for (;;) {
        auto n = file.read({buffer.get(), kChunk});
        if (!n) return platform::fail(n.error());
        if (*n == 0) break;
        md5.update({buffer.get(), *n});
        // The span points into the buffer that the next read overwrites, so a callback must copy
        // what it wants to keep.
        if (each_chunk) each_chunk({buffer.get(), *n});
    }
    const auto digest = md5.finish();
    if (!digest) return platform::fail(digest.error());
    return digest_text(*digest);
}

std::string digest_text(const std::array<std::uint8_t, 16>& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : digest) {
        // High half first, so the byte 0x0A gives "0a" and 16 bytes always give 32 characters.
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
    }
    return text;
}

bool digest_matches(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) {
        // Folds ASCII letters only, whatever the locale.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool own_backup(const std::string& backup, const std::string& game_file) {
    return platform::is_regular_file(backup) && !platform::same_file(backup, game_file);
}

// Cuts at the last separator of either kind: "data/a.bin" gives "data", a bare "a.bin" gives ".",
// and "/a.bin" keeps its separator and gives "/" rather than an empty path.
std::string parent_folder(const std::string& path) {
    const auto cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    if (cut == 0) return path.substr(0, 1);
    return path.substr(0, cut);
}

platform::Result<void> flush_folders(SystemInterface& system,
                                     const std::vector<std::string>& paths) {
    std::vector<std::string> done;
    for (const auto& path : paths) {
        const std::string folder = parent_folder(path);
        // Files in the same folder share one flush. Folders are compared as text, so two spellings
        // of one folder are flushed twice, which does no harm.
        if (std::find(done.begin(), done.end(), folder) != done.end()) continue;
        done.push_back(folder);
        if (auto r = system.flush_folder(folder); !r)
            return platform::fail("No se pudo escribir en el disco " + folder + ": " + r.error());
    }
    return {};
}

// True for empty text as well as for blanks alone.
bool names_no_folder(std::string_view text) {
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
    return true;
}

}  // namespace engine
