#pragma once
// The report a player copies into a message asking for help: the
// installer, the system, the window, Steam, the game folder file by file
// with each backup, the disks and the temporary folder, and the window's
// last log lines. Plain text that reads well pasted into a forum or a chat
// (Markdown), a few kilobytes for a normal folder.
//
// Making it only reads (every game file and backup is hashed whole, about
// 580 MB on the real game): nothing is written to disk and nothing is sent
// anywhere. Paths under the user's home are written from "~" (Linux) or
// "%USERPROFILE%" (Windows), so the user's name does not show.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_report.h"

namespace shell {

// The record of "get_report" and of `--selftest report`: {"report": text}.
struct ReportResult {
    std::string report;
};

// The page's log lines a report carries at most, and the longest line; the
// bridge refuses more (the page sends its last lines, each cut short).
inline constexpr std::size_t kReportLogMaxLines = 40;
inline constexpr std::size_t kReportLogMaxLineBytes = 1000;

// The report for the folder `game_path`, or, when it names no folder, for
// the folder that detection finds. `log` is the window's log, oldest line
// first, each line with its time as the window shows it; nothing when the
// report is not asked for from a window (the test mode). `earlier` tells
// the translations of earlier releases apart from unknown files: by
// default the releases this one lists.
ReportResult make_report(const std::string& game_path,
                         const std::optional<std::vector<std::string>>& log,
                         const engine::EarlierTranslation& earlier = engine::earlier_translation);

// `text` with every path under one of `homes` written from `shown` ("~",
// "%USERPROFILE%") instead. A home counts where it is followed by a path
// separator or by the end of a path (not by more letters of a longer
// name). `windows`: letter case and the two separators are not told apart.
std::string hide_homes(std::string_view text, const std::vector<std::string>& homes,
                       std::string_view shown, bool windows);

// `text` with the login name in the mount points of removable disks
// ("/media/<login>", "/run/media/<login>", where udisks mounts an SD card or
// a second disk) written as "<usuario>": the rest of the path stays, so the
// game's folder is still recognisable. A longer name that starts with the
// login is left alone; an empty login changes nothing.
std::string hide_login(std::string_view text, std::string_view login);

}  // namespace shell
