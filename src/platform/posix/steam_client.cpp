// Assumptions about Steam for Linux, and what breaks if one is wrong:
// - The client keeps the Windows registry values it uses in
//   "~/.steam/registry.vdf" (the Flatpak one inside its own home,
//   "~/.var/app/com.valvesoftware.Steam/.steam"), as KeyValues text with the
//   hive's path as nested blocks and numbers in decimal, and rewrites the
//   file as they change. Were it kept elsewhere, no record is found: nothing
//   known, and the installer cannot tell that the game runs or updates.
// - "steam.pid" beside it holds the client's process id, written at start
//   and left behind when the client ends. A pid alone could since belong to
//   any process, so the process must also be named "steam", as the
//   client's main process is. Were it named otherwise, the client reads as
//   not running and its records as stale.
// - The Flatpak client runs in a pid namespace of its own and writes the pid
//   it has there. From outside, the process is found by its name in /proc
//   instead; a native client running at the same time is taken for it, and
//   then the Flatpak records are believed while that one runs.
// - /proc is the kernel's procfs: /proc/<pid>/comm is the name truncated to
//   15 bytes with a line feed, and /proc/<pid>/stat shows the state after
//   the last ')'. Without /proc no client is seen running.
#include "platform/steam_client.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "platform/files.h"
#include "platform/keyvalues.h"

namespace platform {

namespace {

// registry.vdf grows with every app Steam has known; a few hundred KiB is
// large. The bound keeps a huge or endless file from taking all memory.
constexpr std::uint64_t kRegistryLimit = 4u << 20;
constexpr std::uint64_t kPidFileLimit = 64;
constexpr std::uint64_t kProcFileLimit = 4096;

struct Place {
    const char* folder;  // under the home folder
    bool sandboxed;      // pids recorded there are the sandbox's own
};
constexpr std::array<Place, 2> kPlaces = {{
    {".steam", false},
    {".var/app/com.valvesoftware.Steam/.steam", true},
}};

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

bool is_app_id(std::string_view appid) {
    return appid.size() <= 10 && decimal(appid).has_value();
}

std::optional<std::string> read_small(const std::string& path, std::uint64_t limit) {
    if (!is_regular_file(path)) return std::nullopt;
    auto bytes = read_file(path, limit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The pid a pid file holds: digits, then only white space.
std::optional<std::uint64_t> pid_in(std::string_view text) {
    const std::size_t end = text.find_first_of(" \t\r\n");
    if (end != std::string_view::npos) {
        if (text.find_first_not_of(" \t\r\n", end) != std::string_view::npos) return std::nullopt;
        text = text.substr(0, end);
    }
    const auto pid = decimal(text);
    // The kernel's pids are at most 2^22; anything above names no process.
    if (!pid || *pid == 0 || *pid > (1u << 22)) return std::nullopt;
    return pid;
}

// The name of a live process, or nothing when it has ended (a zombie has).
// /proc files show a size of 0, so read_file's bound is what counts.
std::optional<std::string> live_process_name(const std::string& pid) {
    const std::string folder = "/proc/" + pid;
    const auto stat = read_small(folder + "/stat", kProcFileLimit);
    if (!stat) return std::nullopt;
    // "pid (comm) S …": the name may itself hold ") ", so the state is found
    // after the last one.
    const std::size_t close = stat->rfind(") ");
    if (close == std::string::npos || close + 2 >= stat->size()) return std::nullopt;
    const char state = (*stat)[close + 2];
    if (state == 'Z' || state == 'X' || state == 'x') return std::nullopt;
    auto comm = read_small(folder + "/comm", kProcFileLimit);
    if (!comm) return std::nullopt;
    if (comm->ends_with('\n')) comm->pop_back();
    return comm;
}

bool is_client(const std::string& pid) {
    return live_process_name(pid) == "steam";
}

// The first live process named like the client, by its pid.
std::optional<std::string> client_by_name() {
    const auto names = list_folder("/proc");
    if (!names) return std::nullopt;
    for (const std::string& name : *names)
        if (decimal(name) && is_client(name)) return name;
    return std::nullopt;
}

bool nonzero(const KeyValues* block, std::string_view key) {
    if (block == nullptr) return false;
    const auto text = block->text(key);
    return text && decimal(*text).value_or(0) != 0;
}

void read_record(const std::string& path, std::string_view appid, SteamClientRecord& record) {
    const auto bytes = read_small(path, kRegistryLimit);
    if (!bytes) return;
    const auto parsed = parse_keyvalues(*bytes);
    if (!parsed) return;
    const KeyValues* steam = parsed->find_path({"Registry", "HKCU", "Software", "Valve", "Steam"});
    if (steam == nullptr || steam->value) return;
    record.record_found = true;
    if (const auto id = steam->text("RunningAppID")) record.running_app_id = decimal(*id);
    if (!is_app_id(appid)) return;
    const KeyValues* app = steam->find_path({"Apps", appid});
    record.app_running = nonzero(app, "Running");
    record.app_updating = nonzero(app, "Updating");
}

void read_client(const std::string& home, const Place& place, SteamClientRecord& record) {
    const std::string shown = std::string("~/") + place.folder + "/steam.pid";
    const auto text = read_small(join_path(home, shown.substr(2)), kPidFileLimit);
    const auto pid = text ? pid_in(*text) : std::nullopt;
    if (pid) {
        record.client = shown + ": " + std::to_string(*pid);
        // Inside a sandbox the pid is the sandbox's; it may still happen to
        // name the client outside, and is then as good as any.
        record.client_running = is_client(std::to_string(*pid));
    }
    if (record.client_running || !place.sandboxed) return;
    if (const auto found = client_by_name()) {
        if (!record.client.empty()) record.client += "; ";
        record.client += "/proc/" + *found + "/comm: steam";
        record.client_running = true;
    }
}

}  // namespace

SteamClientRecord steam_client_record(std::string_view appid) {
    SteamClientRecord record;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return record;
    for (const Place& place : kPlaces) {
        const std::string registry = join_path(home, std::string(place.folder) + "/registry.vdf");
        if (!exists(registry)) continue;
        read_record(registry, appid, record);
        read_client(home, place, record);
        break;
    }
    return record;
}

}  // namespace platform
