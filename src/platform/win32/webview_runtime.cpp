// Assumptions about the WebView2 runtime, and what breaks if one is wrong:
// - The installed runtime's versioned folder is the string value EBWebView
//   under Software\Microsoft\EdgeUpdate\ClientState\{F3017226-...} (32-bit
//   view), per user first, then per machine. If the updater moved it, the
//   runtime counts as missing and window mode ends with 101.
// - A fixed-version runtime is a folder laid out as the versioned folder of
//   an installed one; WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names it, and when
//   that is set the installed runtime is not looked for (as the runtime's
//   own loader does). A relative name counts from the executable's folder.
// - <folder>\EBWebView\x64\EmbeddedBrowserWebView.dll exports
//   CreateWebViewEnvironmentWithOptionsInternal with the signature declared
//   in webview_runtime.h, whose second argument says which kind of runtime
//   it is (0 installed, 1 fixed version). It is not a documented entry
//   point: a runtime that changes it is detected only when the export is
//   missing; a changed signature would crash.
// - The runtime's threads may outlive the last object the host releases;
//   unloading the DLL under them would crash the process as it ends. The
//   DLL is freed only when its DllCanUnloadNow export says S_OK.
#include "platform/win32/webview_runtime.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <optional>
#include <utility>

#include "platform/os_error.h"
#include "platform/registry.h"
#include "platform/win32/com.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

constexpr const char* kRuntimeClientState =
    "Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kFixedVersionVariable = L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
constexpr const wchar_t* kRuntimeDll = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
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

struct RuntimeFolder {
    std::wstring path;
    RuntimeKind kind;
};

std::optional<RuntimeFolder> fixed_version_folder() {
    const auto named = environment_variable(kFixedVersionVariable);
    if (!named || named->empty()) return std::nullopt;
    std::wstring folder = without_trailing_separators(*named);
    if (::PathIsRelativeW(folder.c_str())) folder = executable_folder() + L'\\' + folder;
    return RuntimeFolder{std::move(folder), RuntimeKind::fixed_version};
}

Result<RuntimeFolder> installed_folder() {
    for (const RegistryHive hive : {RegistryHive::current_user, RegistryHive::local_machine}) {
        const auto key = RegistryKey::open(hive, kRuntimeClientState, RegistryView::bits32);
        if (!key) continue;
        const auto folder = key->read_text("EBWebView");
        if (!folder) continue;
        std::wstring path = without_trailing_separators(to_wide(*folder));
        if (!path.empty()) return RuntimeFolder{std::move(path), RuntimeKind::installed};
    }
    return fail("the WebView2 runtime is not installed (no EBWebView folder registered)");
}

}  // namespace

std::string hresult_text(HRESULT hr) {
    return os_error_text(static_cast<int>(hr));
}

std::expected<WebviewRuntime, WebviewFailure> WebviewRuntime::load() {
    auto folder = fixed_version_folder();
    if (!folder) {
        auto installed = installed_folder();
        if (!installed) return std::unexpected(WebviewFailure{true, installed.error()});
        folder = std::move(*installed);
    }
    const std::wstring dll = folder->path + kRuntimeDll;
    // The DLLs it needs from its own folder and from System32, nowhere else
    // (not the installer's folder nor the current one).
    const HMODULE module = ::LoadLibraryExW(
        dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr)
        return std::unexpected(
            WebviewFailure{true, "the WebView2 runtime could not be loaded from " + from_wide(dll) +
                                     ": " + last_os_error_text()});
    WebviewRuntime runtime(module, folder->kind, nullptr);
    runtime.create_ = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
        ::GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
    if (runtime.create_ == nullptr)
        return std::unexpected(
            WebviewFailure{false, "the WebView2 runtime in " + from_wide(folder->path) +
                                      " has no CreateWebViewEnvironmentWithOptionsInternal"});
    return runtime;
}

WebviewRuntime::WebviewRuntime(WebviewRuntime&& o) noexcept
    : module_(std::exchange(o.module_, nullptr)),
      kind_(o.kind_),
      create_(std::exchange(o.create_, nullptr)) {}

WebviewRuntime::~WebviewRuntime() {
    if (module_ == nullptr) return;
    using CanUnloadFn = HRESULT(STDAPICALLTYPE*)();
    const auto can_unload = reinterpret_cast<CanUnloadFn>(
        reinterpret_cast<void*>(::GetProcAddress(module_, "DllCanUnloadNow")));
    if (can_unload != nullptr && can_unload() == S_OK) ::FreeLibrary(module_);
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

void tell_player(const WebviewFailure& failure) {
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
    ::MessageBoxW(nullptr, to_wide(text).c_str(), L"HOLLOWMERE2 Parche ES",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace platform::win32
