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
// - After the WebView2 Runtime, the preview channels Beta, Dev and Canary
//   are tried in that order (documented: the loader's order when it looks
//   for the most stable channel), each registered under its own product
//   code (documented in the same way) and laid out as the runtime is, under
//   Microsoft\Edge Beta, Edge Dev or Edge SxS (observed).
// - A DLL that loads but lacks the export is an installed runtime that
//   cannot be used, not a missing one: the player is told to repair or
//   update it, not to install it.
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
// - The process looks for DLLs in System32 alone (restrict_library_search),
//   and LoadLibraryExW's flags reach only the DLLs the runtime's DLL imports.
//   A DLL that the runtime's DLL loads later by name (a sibling of its own)
//   would then be looked for in System32 alone and not found: before the
//   runtime is loaded, its own folder is added to the search
//   (AddDllDirectory) and the default widened to System32 and the added
//   folders (SetDefaultDllDirectories, LOAD_LIBRARY_SEARCH_USER_DIRS). The
//   executable's folder is never added: a DLL planted beside the installer
//   is still never loaded. A folder that does not load is taken out again.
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

// The runtime's channels as the updater registers them, with the folder an
// installation of each lives in under its base folder: the WebView2
// Runtime, then the preview channels Beta, Dev and Canary (Microsoft
// Edge's), in the order Microsoft's loader tries them when asked for the
// most stable one.
struct Channel {
    const char* product;
    const wchar_t* folder;
};
constexpr Channel kChannels[] = {
    {"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"\\Microsoft\\EdgeWebView\\Application\\"},
    {"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"\\Microsoft\\Edge Beta\\Application\\"},
    {"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"\\Microsoft\\Edge Dev\\Application\\"},
    {"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"\\Microsoft\\Edge SxS\\Application\\"},
};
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
    std::string version;  // as registered (pv), or the folder's own name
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
    for (const Channel& channel : kChannels) {
        for (const Installation& at : kInstallations) {
            const std::string updater = at.updater_key;
            const std::string product = channel.product;
            const auto version = read_value(at.hive, updater + "Clients\\" + product, "pv");
            if (!version || version->empty() || *version == "0.0.0.0") continue;
            const auto registered =
                read_value(at.hive, updater + "ClientState\\" + product, "EBWebView");
            std::wstring named =
                registered ? without_trailing_separators(to_wide(*registered)) : L"";
            if (!named.empty()) folders.push_back({named, RuntimeKind::installed, *version});
            const std::wstring base = known_folder(*at.base);
            if (base.empty()) continue;
            std::wstring usual = base + channel.folder + to_wide(*version);
            if (_wcsicmp(usual.c_str(), named.c_str()) != 0)
                folders.push_back({std::move(usual), RuntimeKind::installed, *version});
        }
    }
    return folders;
}

std::vector<RuntimeFolder> runtime_folders() {
    const auto named = environment_variable(kFixedVersionVariable);
    if (!named || named->empty()) return installed_folders();
    std::wstring folder = without_trailing_separators(*named);
    if (::PathIsRelativeW(folder.c_str())) folder = executable_folder() + L'\\' + folder;
    const auto last = folder.find_last_of(L"\\/");
    std::string version = from_wide(last == std::wstring::npos ? folder : folder.substr(last + 1));
    return {{std::move(folder), RuntimeKind::fixed_version, std::move(version)}};
}

}  // namespace

std::string hresult_text(HRESULT hr) {
    return os_error_text(static_cast<int>(hr));
}

std::expected<WebviewRuntime, WebviewFailure> WebviewRuntime::load() {
    const auto folders = runtime_folders();
    if (folders.empty())
        return std::unexpected(WebviewFailure{
            true, "the WebView2 runtime is not installed (no installation has a version)", {}});
    std::string why;
    std::string unusable;  // the version of the first runtime without the entry point
    for (const RuntimeFolder& folder : folders) {
        if (!why.empty()) why += "; ";
        const std::wstring dll = folder.path + kRuntimeDll;
        // The DLL's own folder joins the search before it loads (above).
        const std::wstring dll_folder = dll.substr(0, dll.find_last_of(L'\\'));
        const DLL_DIRECTORY_COOKIE added = ::AddDllDirectory(dll_folder.c_str());
        if (added != nullptr)
            ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                       LOAD_LIBRARY_SEARCH_USER_DIRS);
        const auto forget_folder = [added] {
            if (added != nullptr) ::RemoveDllDirectory(added);
        };
        const auto library = Library::at(dll);
        if (!library) {
            forget_folder();
            why += "the WebView2 runtime could not be loaded from " + from_wide(dll) + ": " +
                   library.error();
            continue;
        }
        const auto create = library->function<CreateEnvironmentFn>(kRuntimeExport);
        if (create == nullptr) {
            forget_folder();
            why += "the WebView2 runtime in " + from_wide(folder.path) + " (version " +
                   folder.version + ") has no " + kRuntimeExport;
            if (unusable.empty()) unusable = folder.version.empty() ? "?" : folder.version;
            continue;
        }
        return WebviewRuntime(folder.kind, create);
    }
    return std::unexpected(WebviewFailure{unusable.empty(), std::move(why), std::move(unusable)});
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

bool runtime_at_fault(const WebviewFailure& failure) {
    return failure.runtime || failure.runtime_missing || !failure.unusable_version.empty();
}

std::string player_notice(const WebviewFailure& failure) {
    std::string text;
    if (!failure.unusable_version.empty())
        text =
            "No se puede abrir la ventana del instalador: el runtime de Microsoft Edge WebView2 "
            "instalado (versión " +
            failure.unusable_version +
            ") no se pudo usar.\n\nPara repararlo o actualizarlo, descárgalo e instálalo de "
            "nuevo desde la página de Microsoft:\n";
    else if (failure.runtime_missing)
        text =
            "No se puede abrir la ventana del instalador: falta el runtime de Microsoft "
            "Edge WebView2.\n\nDescárgalo e instálalo desde la página de Microsoft:\n";
    else
        text =
            "No se puede abrir la ventana del instalador: el runtime de Microsoft Edge "
            "WebView2 no se pudo iniciar.\n\nSi no está instalado, o para repararlo, "
            "descárgalo desde la página de Microsoft:\n";
    text += kRuntimeDownload;
    if (runtime_at_fault(failure))
        text +=
            "\n\nMientras tanto, puedes instalar o restaurar el parche desde estos cuadros de "
            "diálogo.";
    text += "\n\nDetalle: " + failure.text;
    return text;
}

void tell_player(const WebviewFailure& failure, const std::string& title) {
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (error != nullptr && error != INVALID_HANDLE_VALUE) return;
    ::MessageBoxW(nullptr, to_wide(player_notice(failure)).c_str(), to_wide(title).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform::win32
