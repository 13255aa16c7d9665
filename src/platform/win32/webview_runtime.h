#pragma once
// Finding and loading the WebView2 runtime without its loader DLL, the web
// view's data folder, and what the player is told when the runtime fails.
#include <windows.h>

#include <expected>
#include <string>

#include "platform/result.h"
#include "platform/win32/webview2.h"

namespace platform::win32 {

// Which runtime the export is told it belongs to.
enum class RuntimeKind : int {
    installed = 0,      // the one the updater keeps, found through the registry
    fixed_version = 1,  // a folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
};

// Why the window could not be made: the runtime is missing, or something else.
struct WebviewFailure {
    bool runtime_missing = false;
    std::string text;
};

// The runtime's DLL, loaded. It is unloaded when the owner goes only if its
// DllCanUnloadNow says it may be; otherwise it stays until the process ends,
// as its own threads may still run after the last object is released.
class WebviewRuntime {
public:
    // The fixed-version folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    // when that is set, the installed runtime otherwise; fails with
    // runtime_missing when there is no runtime to load.
    static std::expected<WebviewRuntime, WebviewFailure> load();

    WebviewRuntime(WebviewRuntime&& o) noexcept;
    WebviewRuntime& operator=(WebviewRuntime&&) = delete;
    WebviewRuntime(const WebviewRuntime&) = delete;
    WebviewRuntime& operator=(const WebviewRuntime&) = delete;
    ~WebviewRuntime();

    // Starts making the environment; `handler` gets it through the calling
    // thread's message loop.
    HRESULT create_environment(const std::wstring& data_folder,
                               webview2::IEnvironmentCompleted* handler) const;

private:
    using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
        bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
        webview2::IEnvironmentCompleted* handler);

    WebviewRuntime(HMODULE module, RuntimeKind kind, CreateEnvironmentFn create)
        : module_(module), kind_(kind), create_(create) {}

    HMODULE module_ = nullptr;
    RuntimeKind kind_ = RuntimeKind::installed;
    CreateEnvironmentFn create_ = nullptr;
};

// The web view's data folder for `application_id`, under the user's local
// application data.
Result<std::wstring> webview_data_folder(const std::string& application_id);

// A player who double-clicked has no standard error: a message box tells
// them why the window did not open and where to get the runtime. Nothing
// when the process has a standard error.
void tell_player(const WebviewFailure& failure);

std::string hresult_text(HRESULT hr);

}  // namespace platform::win32
