// Assumptions about the task dialogs, and what breaks if one is wrong:
// - comctl32.dll version 6 is the one a LoadLibraryExW by name gets when
//   the executable's manifest asks for Common Controls 6: the activation
//   context's redirection comes before any search path, System32's alone
//   included. Without it version 5 loads, which has no TaskDialogIndirect,
//   and the dialogs are not offered at all (open_desktop_dialogs fails).
// - TaskDialogIndirect returns only when its dialog is gone, with the id of
//   the button pressed. Wine's returns S_OK also when the dialog could not
//   be made, with -1 (or 0) as the button: either counts as a failure.
// - Escape presses the button whose id is IDCANCEL; the window's close does
//   the same, and with TDF_ALLOW_DIALOG_CANCELLATION closes a dialog that
//   has no such button (with IDCANCEL as the answer). Wine's task dialog
//   does nothing on Escape without such a button.
// - With TDF_ENABLE_HYPERLINKS the content is read as markup where
//   <a href="…">…</a> is a link (a SysLink control under Wine) and the
//   callback is told of a click with the address; the markup has no
//   escapes, so a text holding '<' or '>' is never shown as markup.
#include "platform/win32/task_dialog.h"

#include <shlwapi.h>

#include <optional>

#include "platform/os_error.h"
#include "platform/url_opener.h"
#include "platform/win32/library.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

// The message text width, in dialog units: about as wide as the zenity
// dialogs of the Linux build (560 pixels at the usual font).
constexpr UINT kContentWidth = 280;

struct CommonControls {
    Result<Library> library = fail("not loaded");
    TaskDialogFunction task_dialog = nullptr;
};

const CommonControls& common_controls() {
    static const CommonControls loaded = [] {
        CommonControls controls;
        controls.library = Library::system(L"comctl32.dll");
        if (!controls.library) return controls;
        controls.task_dialog = controls.library->function<TaskDialogFunction>("TaskDialogIndirect");
        // The classes the dialogs use (progress bar, links), registered as
        // the documentation asks before they are made.
        using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
        if (const auto init = controls.library->function<InitFunction>("InitCommonControlsEx")) {
            const INITCOMMONCONTROLSEX classes{
                sizeof(INITCOMMONCONTROLSEX),
                ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LINK_CLASS};
            init(&classes);
        }
        return controls;
    }();
    return loaded;
}

HRESULT CALLBACK page_callback(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
    if (notification == TDN_HYPERLINK_CLICKED && lparam != 0) {
        const std::string address = from_wide(reinterpret_cast<const wchar_t*>(lparam));
        // Only the addresses with_links marked; an address that cannot be
        // opened leaves the dialog as it is (the address stays readable).
        if (address.starts_with("https://") || address.starts_with("http://"))
            static_cast<void>(open_url(address));
    }
    return S_OK;
}

}  // namespace

Result<TaskDialogFunction> task_dialog_function() {
    const CommonControls& controls = common_controls();
    if (!controls.library)
        return fail("comctl32.dll could not be loaded: " + controls.library.error());
    if (controls.task_dialog == nullptr)
        return fail("comctl32.dll has no TaskDialogIndirect (Common Controls 6 is not in use)");
    return controls.task_dialog;
}

Result<std::string> common_controls_version() {
    const CommonControls& controls = common_controls();
    if (!controls.library)
        return fail("comctl32.dll could not be loaded: " + controls.library.error());
    using VersionFunction = HRESULT(CALLBACK*)(DLLVERSIONINFO*);
    const auto get = controls.library->function<VersionFunction>("DllGetVersion");
    DLLVERSIONINFO version{};
    version.cbSize = sizeof version;
    if (get == nullptr || FAILED(get(&version))) return fail("comctl32.dll gives no version");
    return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion);
}

std::optional<std::wstring> with_links(std::wstring_view text) {
    if (text.find_first_of(L"<>") != std::wstring_view::npos) return std::nullopt;
    std::wstring marked;
    bool linked = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t http = text.find(L"http", at);
        if (http == std::wstring_view::npos) break;
        const std::wstring_view rest = text.substr(http);
        if (!rest.starts_with(L"https://") && !rest.starts_with(L"http://")) {
            marked += text.substr(at, http + 4 - at);
            at = http + 4;
            continue;
        }
        std::size_t end = text.find_first_of(L" \t\r\n", http);
        if (end == std::wstring_view::npos) end = text.size();
        const std::wstring_view address = text.substr(http, end - http);
        marked += text.substr(at, http - at);
        marked += L"<a href=\"";
        marked += address;
        marked += L"\">";
        marked += address;
        marked += L"</a>";
        linked = true;
        at = end;
    }
    if (!linked) return std::nullopt;
    marked += text.substr(at);
    return marked;
}

Result<int> show_task_dialog(const TaskPage& page) {
    const auto task_dialog = task_dialog_function();
    if (!task_dialog) return fail(task_dialog.error());
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (const TaskButton& button : page.buttons)
        buttons.push_back({button.id, button.label.c_str()});
    const std::optional<std::wstring> linked = with_links(page.content);

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hInstance = ::GetModuleHandleW(nullptr);
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    if (page.command_links) config.dwFlags |= TDF_USE_COMMAND_LINKS;
    if (linked) config.dwFlags |= TDF_ENABLE_HYPERLINKS;
    config.pszWindowTitle = page.title.c_str();
    config.pszMainIcon = page.icon;
    config.pszContent = linked ? linked->c_str() : page.content.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = page.default_id;
    config.pfCallback = page_callback;
    config.cxWidth = kContentWidth;

    int pressed = 0;
    const HRESULT hr = task_dialog.value()(&config, &pressed, nullptr, nullptr);
    if (FAILED(hr))
        return fail("the task dialog could not be shown: " + os_error_text(static_cast<int>(hr)));
    if (pressed <= 0) return fail("the task dialog could not be shown");
    return pressed;
}

}  // namespace platform::win32
