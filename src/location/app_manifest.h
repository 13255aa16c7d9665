#pragma once
// Steam's record of one installed game, "steamapps/appmanifest_<appid>.acf"
// in the library that holds it: which build is installed, and whether Steam
// is updating it or will at the next launch.
//
// The file is Valve's KeyValues text (platform/keyvalues.h) with the root
// "AppState". Steam rewrites it as an update moves on: "StateFlags" and the
// byte counts tell how far; "TargetBuildID" names the build being fetched.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace location {

struct AppManifest {
    std::string path;                          // the .acf file
    std::string appid;                         // decimal digits only (1 to 10 of them), checked
    std::string installdir;                    // the game folder's name under steamapps/common
    std::string buildid;                       // decimal digits, or empty when absent
    std::optional<std::int64_t> last_updated;  // LastUpdated, Unix time
    std::uint64_t state_flags = 0;
    std::string target_build_id;  // digits or empty
    std::uint64_t bytes_to_download = 0, bytes_downloaded = 0, bytes_to_stage = 0, bytes_staged = 0;
};

// One manifest's text (`path` left empty). It must parse as KeyValues and
// hold a block "AppState" with "appid" (1 to 10 decimal digits) and a
// non-empty "installdir". Each numeric member read here ("buildid",
// "LastUpdated", "StateFlags", "TargetBuildID", "BytesToDownload",
// "BytesDownloaded", "BytesToStage", "BytesStaged") may be absent (0, empty,
// or nothing), but when present must be a text of decimal digits with no sign
// that fits 64 bits ("LastUpdated" 63). Keys compare ignoring ASCII case, as
// in Steam's own reader; members not named here are not looked at. Otherwise
// the error text, for logs.
platform::Result<AppManifest> parse_app_manifest(std::string_view text);

// The manifest of the game folder `game_path`, or nothing. Never fails
// towards the caller and changes nothing.
//
// The folder's parent must be named "common" and its parent "steamapps" (the
// library's), names compared as the file system compares them
// (platform::paths_ignore_case: ASCII letters ignoring case on Windows,
// bytes elsewhere). Every entry "appmanifest_<digits>.acf" of that steamapps
// folder (same comparison for the fixed parts) that is itself a regular file
// is read, at most 1 MiB of it, and parsed; it is kept when its "installdir"
// names the game folder's last component (same comparison) and its "appid"
// is the file name's digits, exactly. One kept: it, with `path` the file's.
// None or several kept: nothing, as the record cannot be told. A manifest
// that is unreadable, larger than 1 MiB, malformed or not a regular file (a
// link, a FIFO or a device, never opened) is passed over quietly.
//
// `game_path` may end with separators. Win32: '\\' and '/' both separate;
// POSIX: '/' only.
std::optional<AppManifest> find_app_manifest(const std::string& game_path);

enum class SteamUpdate { none, pending, under_way };

// What the manifest says of an update.
// under_way: StateFlags has 1024 (update started), 2097152 (staging) or
// 4194304 (committing); or bytes_to_download > bytes_downloaded or
// bytes_to_stage > bytes_staged while target_build_id is non-empty, not "0"
// and differs from buildid.
// pending (Steam will apply it at the next launch): otherwise StateFlags has 2
// (update required), or target_build_id is non-empty, not "0" and differs
// from buildid.
// none otherwise.
SteamUpdate update_state(const AppManifest& manifest);

// The flags in Spanish words, joined with ", ", lowest bit first: 4
// "instalado", 2 "actualización pendiente", 1024 "actualización iniciada",
// 2097152 "preparando archivos", 4194304 "aplicando archivos"; any other set
// bit as "bit " and its value in decimal ("bit 512"); 0 → "ninguno".
std::string state_flags_words(std::uint64_t flags);

// A Unix time as its date in Spanish, in UTC: "18 de diciembre de 2026".
// Any 64-bit time, those before 1970 included.
std::string spanish_date(std::int64_t unix_time);

}  // namespace location
