// Assumptions about Steam for Windows, and what breaks if one is wrong:
// - The client keeps "RunningAppID", "Apps\<appid>\Running" and "Updating"
//   as DWORDs under HKEY_CURRENT_USER "Software\Valve\Steam", and its own
//   process id as the DWORD "pid" under its "ActiveProcess" subkey. The
//   client is a 32-bit program, but HKCU\Software is one view for both, so
//   the process's own view finds them. Were they kept elsewhere or as text,
//   they read as absent: nothing known, and the installer cannot tell that
//   the game runs or updates.
// - The pid is left behind when the client ends abnormally and may since
//   name another process, so the process must also run the client's image,
//   "steam.exe". A client renamed reads as not running and its records as
//   stale.
// - PROCESS_QUERY_LIMITED_INFORMATION is granted for another process of the
//   same user, elevated or not; a client that refuses it reads as not
//   running.
#include "platform/steam_client.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/registry.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

constexpr const char* kSteamKey = "Software\\Valve\\Steam";

bool is_app_id(std::string_view appid) {
    return !appid.empty() && appid.size() <= 10 &&
           std::ranges::all_of(appid, [](char c) { return c >= '0' && c <= '9'; });
}

// The full path of a process's image, or nothing.
std::optional<std::wstring> image_path(HANDLE process) {
    // Long paths ("\\?\" prefixed) can reach 32767 characters; MAX_PATH
    // covers nearly every install at the first try.
    for (DWORD capacity = MAX_PATH; capacity <= 32768; capacity *= 4) {
        std::wstring path(capacity, L'\0');
        DWORD size = capacity;
        if (::QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
            path.resize(size);
            return path;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    }
    return std::nullopt;
}

bool is_client(std::uint64_t pid) {
    if (pid == 0 || pid > MAXDWORD) return false;
    const win32::UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process) return false;
    // An ended process stays open to whoever holds a handle to it; its pid is
    // not reused meanwhile, but it runs no more.
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process.get(), &exit_code) || exit_code != STILL_ACTIVE) return false;
    const auto path = image_path(process.get());
    if (!path) return false;
    const std::size_t slash = path->find_last_of(L"\\/");
    const std::wstring_view name =
        std::wstring_view(*path).substr(slash == std::wstring::npos ? 0 : slash + 1);
    return ::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), L"steam.exe", -1,
                                  TRUE) == CSTR_EQUAL;
}

}  // namespace

SteamClientRecord steam_client_record(std::string_view appid) {
    SteamClientRecord record;
    const auto steam = RegistryKey::open(RegistryHive::current_user, kSteamKey);
    if (!steam) return record;
    record.record_found = true;
    record.running_app_id = steam->read_number("RunningAppID");
    if (is_app_id(appid)) {
        const auto app = RegistryKey::open(
            RegistryHive::current_user, std::string(kSteamKey) + "\\Apps\\" + std::string(appid));
        if (app) {
            record.app_running = app->read_number("Running").value_or(0) != 0;
            record.app_updating = app->read_number("Updating").value_or(0) != 0;
        }
    }
    const auto active =
        RegistryKey::open(RegistryHive::current_user, std::string(kSteamKey) + "\\ActiveProcess");
    const auto pid = active ? active->read_number("pid") : std::nullopt;
    // A pid of 0 names no process.
    if (pid && *pid != 0) {
        record.client = "HKCU\\Software\\Valve\\Steam\\ActiveProcess pid " + std::to_string(*pid);
        record.client_running = is_client(*pid);
    }
    return record;
}

}  // namespace platform
