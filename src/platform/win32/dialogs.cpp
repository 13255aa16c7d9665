// The desktop's dialogs on Windows: task dialogs (win32/task_dialog.h), the
// shell's folder chooser and a text box of the program's own.
//
// Assumptions, and what breaks if one is wrong:
// - The dialogs run on the thread that called open_desktop_dialogs (the main
//   thread), which has no window of its own then: each dialog is a
//   top-level window without an owner, brought to the foreground when it
//   appears.
// - The buttons' texts are the ones given (Spanish), never the system's
//   common buttons, whose texts follow the system's language. The close
//   button has the id IDCANCEL, so that Escape and the window's close press
//   it (Wine's task dialog needs the button for Escape).
// - IFileOpenDialog with FOS_PICKFOLDERS chooses a folder (Windows Vista
//   and later, Wine); it needs a single-threaded apartment, which the
//   dialogs enter for their life on their thread. A thread that is already
//   in the multithreaded apartment keeps it, and the chooser still works
//   there on Windows 10 and Wine. Show() fails with ERROR_CANCELLED when it
//   is closed.
// - FOS_FORCEFILESYSTEM: only folders with a file system path can be
//   chosen (not "This PC"), so the answer always has one.
#include "platform/dialogs.h"

#include <objbase.h>
#include <shobjidl.h>
#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/com.h"
#include "platform/win32/task_dialog.h"
#include "platform/win32/wide.h"

namespace platform {

namespace {

using win32::to_wide;

// The ids of the buttons: an action's is its index after this one.
constexpr int kFirstAction = 1000;
constexpr int kOkButton = 1000;
constexpr int kExtraButton = 1001;

std::string hresult_text(HRESULT hr) {
    return os_error_text(static_cast<int>(hr));
}

class TaskDialogs final : public DesktopDialogs {
public:
    TaskDialogs(const std::string& title, const std::string& menu_ok)
        : title_(to_wide(title)), menu_ok_(to_wide(menu_ok)) {
        apartment_.enter();
    }

    std::string_view program() const override { return "task dialogs"; }

    // The actions as command links, one under the other, the close button
    // last; Enter runs the suggested action, or closes.
    Result<std::optional<std::size_t>> ask(const std::string& text,
                                           const std::vector<std::string>& actions,
                                           std::optional<std::size_t> suggested,
                                           const std::string& close_label) override {
        win32::TaskPage page = page_of(text, nullptr);
        page.command_links = true;
        for (std::size_t i = 0; i < actions.size(); ++i)
            page.buttons.push_back({kFirstAction + static_cast<int>(i), to_wide(actions[i])});
        page.buttons.push_back({IDCANCEL, to_wide(close_label)});
        page.default_id = suggested ? kFirstAction + static_cast<int>(*suggested) : IDCANCEL;
        const auto pressed = win32::show_task_dialog(page);
        if (!pressed) return fail(pressed.error());
        const int index = *pressed - kFirstAction;
        if (index >= 0 && static_cast<std::size_t>(index) < actions.size())
            return std::optional<std::size_t>(static_cast<std::size_t>(index));
        return std::optional<std::size_t>();
    }

    Result<bool> tell(const std::string& text, bool error, const std::string& ok_label) override {
        win32::TaskPage page = page_of(text, error ? TD_ERROR_ICON : TD_INFORMATION_ICON);
        page.buttons.push_back({kOkButton, to_wide(ok_label)});
        page.default_id = kOkButton;
        const auto pressed = win32::show_task_dialog(page);
        if (!pressed) return fail(pressed.error());
        return *pressed == kOkButton;
    }

    Result<std::optional<bool>> tell_or(const std::string& text, bool error,
                                        const std::string& ok_label, const std::string& extra_label,
                                        const std::string& close_label) override {
        win32::TaskPage page = page_of(text, error ? TD_ERROR_ICON : TD_INFORMATION_ICON);
        page.buttons.push_back({kOkButton, to_wide(ok_label)});
        page.buttons.push_back({kExtraButton, to_wide(extra_label)});
        page.buttons.push_back({IDCANCEL, to_wide(close_label)});
        page.default_id = kOkButton;
        const auto pressed = win32::show_task_dialog(page);
        if (!pressed) return fail(pressed.error());
        if (*pressed == kOkButton) return std::optional<bool>(false);
        if (*pressed == kExtraButton) return std::optional<bool>(true);
        return std::optional<bool>();
    }

    Result<void> show_text(const std::string& text, const std::string& ok_label,
                           const std::string& close_label) override {
        return win32::show_text_dialog(title_, to_wide(text), to_wide(ok_label),
                                       to_wide(close_label));
    }

    Result<std::optional<std::string>> choose_folder() override {
        win32::ComPtr<IFileOpenDialog> dialog;
        HRESULT hr =
            ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()));
        if (FAILED(hr) || !dialog)
            return fail("the folder chooser could not be made: " + hresult_text(hr));
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                           FOS_NOCHANGEDIR);
        dialog->SetTitle(title_.c_str());
        dialog->SetOkButtonLabel(menu_ok_.c_str());
        hr = dialog->Show(nullptr);
        if (hr == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
        if (FAILED(hr)) return fail("the folder chooser failed: " + hresult_text(hr));
        win32::ComPtr<IShellItem> item;
        hr = dialog->GetResult(item.put());
        if (FAILED(hr) || !item)
            return fail("the folder chooser gave no folder: " + hresult_text(hr));
        win32::CoTaskString path;
        hr = item->GetDisplayName(SIGDN_FILESYSPATH, path.put());
        if (FAILED(hr)) return fail("the chosen folder has no path: " + hresult_text(hr));
        return std::optional<std::string>(win32::from_wide(path.view()));
    }

    std::unique_ptr<ProgressDialog> progress(const std::string& text,
                                             const std::string& close_label) override {
        return win32::start_progress_dialog(title_, to_wide(text), to_wide(close_label));
    }

private:
    win32::TaskPage page_of(const std::string& text, PCWSTR icon) const {
        win32::TaskPage page;
        page.title = title_;
        page.content = to_wide(text);
        page.icon = icon;
        return page;
    }

    win32::ComApartment apartment_;
    std::wstring title_;
    std::wstring menu_ok_;  // the folder chooser's button
};

}  // namespace

Result<std::unique_ptr<DesktopDialogs>> open_desktop_dialogs(const std::string& title,
                                                             const std::string& menu_ok) {
    if (const auto task_dialog = win32::task_dialog_function(); !task_dialog)
        return fail(task_dialog.error());
    return std::unique_ptr<DesktopDialogs>(std::make_unique<TaskDialogs>(title, menu_ok));
}

bool notify_without_dialogs(const std::string& title, const std::string& text) {
    const HANDLE standard_error = ::GetStdHandle(STD_ERROR_HANDLE);
    if (standard_error != nullptr && standard_error != INVALID_HANDLE_VALUE) return false;
    return ::MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(title).c_str(),
                         MB_OK | MB_ICONERROR | MB_SETFOREGROUND) != 0;
}

Result<std::string> dialog_program_version() {
    if (const auto task_dialog = win32::task_dialog_function(); !task_dialog)
        return fail(task_dialog.error());
    const auto version = win32::common_controls_version();
    if (!version) return fail(version.error());
    return "comctl32 " + *version;
}

Result<void> web_view_library() {
    return {};
}

}  // namespace platform
