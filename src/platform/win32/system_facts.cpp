// Assumptions about Windows' own records, and what breaks if one is wrong:
// - RtlGetVersion (ntdll, always loaded) gives the real version and build;
//   GetVersionEx gives what the compatibility layer makes of the manifest.
// - "ProductName" under HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion"
//   still says "Windows 10" on Windows 11; build 22000 and later is
//   Windows 11, so the name is mended from the build. "DisplayVersion"
//   (21H2 and later; "ReleaseId" before) names the release and the DWORD
//   "UBR" the update. A missing value only leaves its part out.
// - Wine's ntdll exports wine_get_version; Windows' does not.
// - The WebView2 runtime this program loads (win32/webview_runtime.cpp) is
//   the stable channel's, installed per machine or per user, or a fixed
//   version named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER; the preview
//   channels (Beta, Dev, Canary) are used only when a program asks for them,
//   which this one never does.
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "platform/registry.h"
#include "platform/system_facts.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

using win32::from_wide;

constexpr const char* kRuntimeClients =
    "Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::optional<std::string> text_value(RegistryHive hive, const std::string& key,
                                      const char* value) {
    const auto opened = RegistryKey::open(hive, key);
    if (!opened) return std::nullopt;
    auto text = opened->read_text(value);
    if (text && text->empty()) return std::nullopt;
    return text;
}

std::optional<DWORD> dword_value(const wchar_t* key, const wchar_t* value) {
    DWORD data = 0;
    DWORD size = sizeof data;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return data;
}

std::string windows_version() {
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    const auto get = ntdll != nullptr ? reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(
                                            ::GetProcAddress(ntdll, "RtlGetVersion")))
                                      : nullptr;
    const bool known = get != nullptr && get(&info) == 0;
    const std::string key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    std::string name =
        text_value(RegistryHive::local_machine, key, "ProductName").value_or("Windows");
    if (known && info.dwBuildNumber >= 22000 && name.rfind("Windows 10", 0) == 0)
        name.replace(0, 10, "Windows 11");
    auto release = text_value(RegistryHive::local_machine, key, "DisplayVersion");
    if (!release) release = text_value(RegistryHive::local_machine, key, "ReleaseId");
    if (release) name += " " + *release;
    if (known) {
        name += ", versión " + std::to_string(info.dwMajorVersion) + "." +
                std::to_string(info.dwMinorVersion) + ", compilación " +
                std::to_string(info.dwBuildNumber);
        if (const auto update =
                dword_value(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR"))
            name += "." + std::to_string(*update);
    }
    return name;
}

std::string locale_name_of(LCID id) {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (::LCIDToLocaleName(id, name, LOCALE_NAME_MAX_LENGTH, 0) == 0) return "?";
    return from_wide(name);
}

std::string languages() {
    std::string text = "interfaz " + locale_name_of(::GetUserDefaultUILanguage());
    wchar_t format[LOCALE_NAME_MAX_LENGTH] = {};
    if (::GetUserDefaultLocaleName(format, LOCALE_NAME_MAX_LENGTH) > 0)
        text += ", formato " + from_wide(format);
    text += ", página de códigos " + std::to_string(::GetACP());
    return text;
}

std::string environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    if (length == 0 || length >= 32768) return {};
    return from_wide(std::wstring_view(buffer, length));
}

std::string web_view_runtime() {
    if (const auto fixed = environment(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"); !fixed.empty())
        return "WebView2 de versión fija (WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=" + fixed + ")";
    struct Installation {
        RegistryHive hive;
        std::string key;
        const char* where;
    };
    const Installation installations[] = {
        {RegistryHive::local_machine, std::string("SOFTWARE\\WOW6432Node\\") + kRuntimeClients,
         "por equipo"},
        {RegistryHive::current_user, std::string("Software\\") + kRuntimeClients, "por usuario"},
    };
    for (const auto& at : installations) {
        const auto version = text_value(at.hive, at.key, "pv");
        if (!version || *version == "0.0.0.0") continue;
        return "WebView2 " + *version + " (canal estable, instalado " + at.where + ")";
    }
    return "WebView2 no instalado";
}

}  // namespace

SystemFacts system_facts() {
    SystemFacts facts;
    facts.executable = "Windows";
    facts.system = windows_version();
    if (const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
        using WineVersionFn = const char*(CDECL*)();
        const auto wine = reinterpret_cast<WineVersionFn>(
            reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
        if (wine != nullptr) facts.notes.push_back(std::string("Wine ") + wine());
    }
    facts.language = languages();
    facts.window = web_view_runtime();
    if (auto home = environment(L"USERPROFILE"); !home.empty()) {
        facts.homes.push_back(home);
        // The same folder in its other forms: TEMP and paths a program got
        // from the system may carry the 8.3 short name of the profile
        // (C:\Users\JUANPE~1), which holds the start of the login.
        const std::wstring wide = win32::to_wide(home);
        for (const bool short_form : {true, false}) {
            wchar_t buffer[MAX_PATH * 2];
            const DWORD n = short_form ? ::GetShortPathNameW(wide.c_str(), buffer, MAX_PATH * 2)
                                       : ::GetLongPathNameW(wide.c_str(), buffer, MAX_PATH * 2);
            if (n == 0 || n >= MAX_PATH * 2) continue;
            std::string form = win32::from_wide(std::wstring_view(buffer, n));
            if (std::find(facts.homes.begin(), facts.homes.end(), form) == facts.homes.end())
                facts.homes.push_back(std::move(form));
        }
    }
    return facts;
}

}  // namespace platform
