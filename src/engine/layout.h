#pragma once
// The names the installer gives the files it makes, in one place: beside
// each game file (its backup, the backup being written, the decoded file),
// in the user's temporary folder (the staging folder and the decoder staged
// there), and in a folder it tests for writing (the probe). Restore, the
// checks before a run and the tests all find those files by these names.

#include <string>
#include <string_view>

namespace engine::layout {

// "<file>.gamebak": the original, kept beside the game file it was taken
// from. Restore puts it back.
inline constexpr std::string_view kBackupSuffix = ".gamebak";
// "<file>.gamebak.part": a backup being written; renamed to the backup once
// it is whole and on disk.
inline constexpr std::string_view kPartialSuffix = ".part";
// "<file>.new": a decoded file, or a restored copy, before it takes the
// game file's name.
inline constexpr std::string_view kNewSuffix = ".new";

// The staging folder in the user's temporary folder (on POSIX followed by
// "-" and the user's id, platform::per_user_name).
inline constexpr std::string_view kStagingFolder = "hm2_parche_es";
// The decoder's file name in the staging folder, without the platform's
// program suffix (platform::executable_name).
inline constexpr std::string_view kDecoderStem = "xdelta3";
// A probe for writing is ".hm2_parche_es-<random>.probe".
inline constexpr std::string_view kProbePrefix = ".hm2_parche_es-";
inline constexpr std::string_view kProbeSuffix = ".probe";

inline std::string backup_path(const std::string& game_file) {
    return game_file + std::string(kBackupSuffix);
}
inline std::string partial_backup_path(const std::string& game_file) {
    return backup_path(game_file) + std::string(kPartialSuffix);
}
inline std::string new_path(const std::string& game_file) {
    return game_file + std::string(kNewSuffix);
}

}  // namespace engine::layout
