// Assumptions about the system, and what breaks if one is wrong:
// - A program that keeps a file open without FILE_SHARE_DELETE blocks both
//   its replacement by MoveFileExW and an open asking for DELETE access, so
//   the open below fails exactly when the install's rename would.
// - rstrtmgr.dll is a system DLL (Windows Vista and later). It is loaded from
//   System32 alone (win32/library.h), and it is not linked: a system without
//   it (or Wine, whose RmGetList names nobody) still gets the check, only
//   without the program's name.
#include "platform/file_use.h"

#include <windows.h>
// restartmanager.h needs the types windows.h declares first.
#include <restartmanager.h>

#include <algorithm>
#include <cwchar>

#include "platform/win32/library.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::from_wide;
using win32::to_wide;
using win32::UniqueHandle;

using StartSession = decltype(&::RmStartSession);
using EndSession = decltype(&::RmEndSession);
using RegisterResources = decltype(&::RmRegisterResources);
using GetList = decltype(&::RmGetList);

// One Restart Manager session, ended when the object goes.
class Session {
public:
    Session(StartSession start, EndSession end) : end_(end) {
        WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
        open_ = start(&handle_, 0, key) == ERROR_SUCCESS;
    }
    ~Session() {
        if (open_) end_(handle_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    bool open() const { return open_; }
    DWORD handle() const { return handle_; }

private:
    EndSession end_;
    DWORD handle_ = 0;
    bool open_ = false;
};

std::string name_of(const WCHAR* text, std::size_t capacity) {
    return from_wide(std::wstring_view(text, ::wcsnlen(text, capacity)));
}

// The programs the Restart Manager finds holding `path`; empty when it
// cannot say.
std::vector<std::string> holders(const std::wstring& path) {
    // Loaded once, on first use, and kept (win32/library.h).
    static const auto rm = win32::Library::system(L"rstrtmgr.dll");
    if (!rm) return {};
    const auto start = rm->function<StartSession>("RmStartSession");
    const auto end = rm->function<EndSession>("RmEndSession");
    const auto add = rm->function<RegisterResources>("RmRegisterResources");
    const auto list = rm->function<GetList>("RmGetList");
    if (!start || !end || !add || !list) return {};

    const Session session(start, end);
    if (!session.open()) return {};
    LPCWSTR files[] = {path.c_str()};
    if (add(session.handle(), 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return {};

    std::vector<RM_PROCESS_INFO> found;
    bool listed = false;
    // A program may start holding the file between two calls: ask again.
    for (int attempt = 0; attempt < 4 && !listed; ++attempt) {
        UINT needed = 0, count = static_cast<UINT>(found.size());
        DWORD reasons = 0;
        const DWORD r = list(session.handle(), &needed, &count,
                             found.empty() ? nullptr : found.data(), &reasons);
        if (r == ERROR_SUCCESS) {
            found.resize(std::min<std::size_t>(count, found.size()));
            listed = true;
        } else if (r == ERROR_MORE_DATA) {
            found.assign(needed + 1, RM_PROCESS_INFO{});
        } else {
            return {};
        }
    }
    if (!listed) return {};

    std::vector<std::string> names;
    for (const auto& p : found) {
        std::string name = name_of(p.strAppName, CCH_RM_MAX_APP_NAME + 1);
        if (name.empty()) name = name_of(p.strServiceShortName, CCH_RM_MAX_SVC_NAME + 1);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    return names;
}

}  // namespace

FileUse file_use(const std::string& path) {
    const std::wstring wide = to_wide(path);
    UniqueHandle h(::CreateFileW(wide.c_str(), DELETE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) return {};
    const DWORD e = ::GetLastError();
    if (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION) return {};
    return {true, holders(wide)};
}

}  // namespace platform
