#pragma once
// Finding and loading the WebView2 runtime without its loader DLL, the web
// view's data folder, and what the player is told when the runtime fails.
// docs/webview2.md says which of the facts used here Microsoft documents
// and which were observed on installed runtimes.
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

// Why the window could not be made: the runtime is missing, the installed
// one cannot be used (its DLL loads but lacks the entry point; its version
// is given), the runtime failed otherwise (`runtime`: it did not make the
// web view), or something else.
struct WebviewFailure {
    bool runtime_missing = false;
    std::string text;
    std::string unusable_version;  // not empty: a runtime of this version is unusable
    bool runtime = false;          // the runtime is at fault (implied by the two above)
};

// The runtime's DLL, loaded for good: it is never unloaded, as its own
// threads may still run after the last object is released.
class WebviewRuntime {
public:
    // The fixed-version folder named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
    // when that is set (and then nothing else); otherwise the runtime
    // installed per machine, then the one installed per user, then the same
    // for the preview channels in Microsoft's order (Beta, Dev, Canary),
    // each tried in turn until one loads. Fails with runtime_missing when
    // none loads, or with unusable_version when one loaded but lacked the
    // entry point (the text names its folder and the entry point).
    static std::expected<WebviewRuntime, WebviewFailure> load();

    // Starts making the environment; `handler` gets it through the calling
    // thread's message loop.
    HRESULT create_environment(const std::wstring& data_folder,
                               webview2::IEnvironmentCompleted* handler) const;

private:
    using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
        bool check_running_instance, int runtime_kind, PCWSTR user_data_folder, IUnknown* options,
        webview2::IEnvironmentCompleted* handler);

    WebviewRuntime(RuntimeKind kind, CreateEnvironmentFn create) : kind_(kind), create_(create) {}

    RuntimeKind kind_ = RuntimeKind::installed;
    CreateEnvironmentFn create_ = nullptr;
};

// The web view's data folder for `application_id`, under the user's local
// application data.
Result<std::wstring> webview_data_folder(const std::string& application_id);

// What the player is told, in Spanish, when the window did not open: why,
// where to get the runtime (Microsoft's download address), that the
// installer goes on with its dialogs when the runtime is at fault, and the
// detail (`failure.text`).
std::string player_notice(const WebviewFailure& failure);

// Whether the runtime is at fault for `failure`: missing, unusable or failed.
bool runtime_at_fault(const WebviewFailure& failure);

// A player who double-clicked has no standard error: a message box tells
// them why the window did not open (player_notice). Nothing when the
// process has a standard error. `title` is the box's title (the
// application's name).
void tell_player(const WebviewFailure& failure, const std::string& title);

std::string hresult_text(HRESULT hr);

}  // namespace platform::win32
