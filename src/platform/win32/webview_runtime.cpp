// Assumptions about the WebView2 runtime, and what breaks if one is wrong
// (docs/webview2.md tells the documented facts from the observed ones):
// - An installed runtime is told by the string value pv under
//   Software\Microsoft\EdgeUpdate\Clients\{F3017226-...}: per machine in
//   HKLM under WOW6432Node, per user in HKCU; missing, empty or "0.0.0.0"
//   means not installed (documented). Per machine is looked at first, as
//   Microsoft's loader does.
// - Its versioned folder is the string value EBWebView under the same
//   product's ClientState key of the same hive, and otherwise the folder
//   Microsoft\EdgeWebView\Application\<pv> under Program Files (x86) or the
//   local application data (observed, undocumented). A runtime that moved
//   elsewhere is not found and the next installation is tried; with none
//   left window mode ends with 101.
// - A fixed-version runtime is a folder laid out as the versioned folder of
//   an installed one; WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names it, and when
//   that is set the installed runtime is not looked for (as the runtime's
//   own loader does). A relative name counts from the executable's folder.
// - <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll exports
//   CreateWebViewEnvironmentWithOptionsInternal with the signature declared
//   in webview_runtime.h, whose second argument says which kind of runtime
//   it is (0 installed, 1 fixed version) (observed). It is not a documented
//   entry point: a runtime that changes it is detected only when the export
//   is missing; a changed signature would crash.
// - The runtime's threads may outlive the last object the host releases,
//   and its own DllCanUnloadNow counts objects, not threads: the DLL is
//   never unloaded.
#include "platform/win32/webview_runtime.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/os_error.h"
#include "platform/registry.h"
#include "platform/win32/com.h"
#include "platform/win32/library.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

constexpr const char* kRuntimeProduct = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kFixedVersionVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const wchar_t* kRuntimeDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr const char* kRuntimeExport = "CreateWebViewEnvironmentWithOptionsInternal";
constexpr const char* kRuntimeDownload = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

std::wstring without_trailing_separators(std::wstring folder) {
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder;
}

std::optional<std::wstring> environment_variable(const wchar_t* name) {
    std::wstring value(::GetEnvironmentVariableW(name, nullptr, 0), L'\0');
    if (value.empty()) return std::nullopt;
    value.resize(::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
    return value;
}

// The folder of the running executable, without a trailing separator.
std::wstring executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.resize(path.find_last_of(L"\\/") == std::wstring::npos ? 0 : path.find_last_of(L"\\/"));
    return path;
}

std::wstring known_folder(const KNOWNFOLDERID& id) {
    CoTaskString path;
    if (FAILED(::SHGetKnownFolderPath(id, 0, nullptr, path.put()))) return {};
    return std::wstring(path.view());
}

// A versioned runtime folder to try.
struct RuntimeFolder {
    std::wstring path;
    RuntimeKind kind;
};

// Where one installation of the runtime keeps its keys and its files.
struct Installation {
    RegistryHive hive;
    const char* updater_key;  // the updater's key in that hive
    const KNOWNFOLDERID* base;
};

// Per machine first, then per user, as Microsoft's loader looks.
const Installation kInstallations[] = {
    {RegistryHive::local_machine, "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\",
     &FOLDERID_ProgramFilesX86},
    {RegistryHive::current_user, "Software\\Microsoft\\EdgeUpdate\\", &FOLDERID_LocalAppData},
};

std::optional<std::string> read_value(RegistryHive hive, const std::string& key,
                                      const char* value) {
    const auto opened = RegistryKey::open(hive, key);
    if (!opened) return std::nullopt;
    return opened->read_text(value);
}

// The folders of the installed runtime, in the order they are tried.
std::vector<RuntimeFolder> installed_folders() {
    std::vector<RuntimeFolder> folders;
    for (const Installation& at : kInstallations) {
        const std::string updater = at.updater_key;
        const auto version = read_value(at.hive, updater + "Clients\\" + kRuntimeProduct, "pv");
        if (!version || version->empty() || *version == "0.0.0.0") continue;
        const auto registered =
            read_value(at.hive, updater + "ClientState\\" + kRuntimeProduct, "EBWebView");
        std::wstring named = registered ? without_trailing_separators(to_wide(*registered)) : L"";
        if (!named.empty()) folders.push_back({named, RuntimeKind::installed});
        const std::wstring base = known_folder(*at.base);
        if (base.empty()) continue;
        std::wstring usual = base + L"\\Microsoft\\EdgeWebView\\Application\\" + to_wide(*version);
        if (_wcsicmp(usual.c_str(), named.c_str()) != 0)
            folders.push_back({std::move(usual), RuntimeKind::installed});
    }
    return folders;
}

std::vector<RuntimeFolder> runtime_folders() {
    const auto named = environment_variable(kFixedVersionVariable);
    if (!named || named->empty()) return installed_folders();
    std::wstring folder = without_trailing_separators(*named);
    if (::PathIsRelativeW(folder.c_str())) folder = executable_folder() + L'\\' + folder;
    return {{std::move(folder), RuntimeKind::fixed_version}};
}

}  // namespace

std::string hresult_text(HRESULT hr) {
    return os_error_text(static_cast<int>(hr));
}

std::expected<WebviewRuntime, WebviewFailure> WebviewRuntime::load() {
    const auto folders = runtime_folders();
    if (folders.empty())
        return std::unexpected(WebviewFailure{
            true, "the WebView2 runtime is not installed (no installation has a version)"});
    std::string why;
    for (const RuntimeFolder& folder : folders) {
        if (!why.empty()) why += "; ";
        const std::wstring dll = folder.path + kRuntimeDll;
        const auto library = Library::at(dll);
        if (!library) {
            why += "the WebView2 runtime could not be loaded from " + from_wide(dll) + ": " +
                   library.error();
            continue;
        }
        const auto create = library->function<CreateEnvironmentFn>(kRuntimeExport);
        if (create == nullptr) {
            why +=
                "the WebView2 runtime in " + from_wide(folder.path) + " has no " + kRuntimeExport;
            continue;
        }
        return WebviewRuntime(folder.kind, create);
    }
    return std::unexpected(WebviewFailure{true, std::move(why)});
}

HRESULT WebviewRuntime::create_environment(const std::wstring& data_folder,
                                           webview2::IEnvironmentCompleted* handler) const {
    return create_(true, static_cast<int>(kind_), data_folder.c_str(), nullptr, handler);
}

Result<std::wstring> webview_data_folder(const std::string& application_id) {
    CoTaskString base;
    const HRESULT hr =
        ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, base.put());
    if (FAILED(hr))
        return fail("the user's local application data folder is unknown: " + hresult_text(hr));
    std::wstring folder(base.view());
    folder += L'\\';
    folder += to_wide(application_id);
    return folder;
}

void tell_player(const WebviewFailure& failure, const std::string& title) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) return;
    std::string text;
    if (failure.runtime_missing)
        text =
            "No se puede abrir la ventana del instalador: falta el runtime de Microsoft "
            "Edge WebView2.\n\nDescárgalo e instálalo desde la página de Microsoft:\n";
    else
        text =
            "No se puede abrir la ventana del instalador: el runtime de Microsoft Edge "
            "WebView2 no se pudo iniciar.\n\nSi no está instalado, o para repararlo, "
            "descárgalo desde la página de Microsoft:\n";
    text += kRuntimeDownload;
    text += "\n\nDetalle: " + failure.text;
    ::MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(title).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform::win32
