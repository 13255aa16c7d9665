// The progress dialog: a task dialog on a thread of its own, since
// TaskDialogIndirect returns only when its dialog is gone while the work
// runs on the caller's thread.
//
// Assumptions, and what breaks if one is wrong:
// - With TDF_CALLBACK_TIMER the dialog calls back about every 200 ms on its
//   own thread (both Windows and Wine). The worker never touches the
//   window: it leaves the latest fraction and line in a slot, and the
//   timer's callback shows them. A dialog that stopped calling back would
//   show the last state it took; the work is not slowed.
// - TDM_CLICK_BUTTON posted to the dialog from another thread is handled
//   like a press of that button. finish() posts it while it holds the lock
//   that TDN_DESTROYED takes, so the window it posts to still exists.
// - TDM_SET_ELEMENT_TEXT lays the dialog out again (a line that wraps makes
//   it taller); it is sent only when the line changed.
#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/win32/task_dialog.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

constexpr UINT kProgressWidth = 260;  // dialog units

class TaskProgress final : public ProgressDialog {
public:
    TaskProgress(TaskDialogFunction task_dialog, std::wstring title, std::wstring heading,
                 std::wstring close_label)
        : task_dialog_(task_dialog),
          title_(std::move(title)),
          heading_(std::move(heading)),
          close_label_(std::move(close_label)) {
        thread_ = std::thread([this] { run(); });
    }
    ~TaskProgress() override { finish(); }

    void update(double fraction, const std::string& text) override {
        const double clamped = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
        std::wstring line;
        try {
            line = to_wide(text);
        } catch (const std::exception&) {
            return;  // out of memory: this update is dropped
        }
        // The dialog's thread holds the lock only to copy the slot; an
        // update that meets it there is dropped rather than waiting.
        const std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || closed_) return;
        percent_ = static_cast<int>(std::floor(clamped * 100));
        line_.swap(line);
        fresh_ = true;
    }

    void finish() override {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
            if (window_ != nullptr) ::PostMessageW(window_, TDM_CLICK_BUTTON, IDCANCEL, 0);
        }
        thread_.join();
    }

private:
    static HRESULT CALLBACK callback(HWND window, UINT notification, WPARAM, LPARAM,
                                     LONG_PTR self) {
        return reinterpret_cast<TaskProgress*>(self)->on(window, notification);
    }

    HRESULT on(HWND window, UINT notification) {
        switch (notification) {
            case TDN_CREATED: {
                const std::lock_guard lock(mutex_);
                window_ = window;
                if (finishing_) ::PostMessageW(window, TDM_CLICK_BUTTON, IDCANCEL, 0);
                break;
            }
            case TDN_TIMER:
                show_latest(window);
                break;
            case TDN_DESTROYED: {
                const std::lock_guard lock(mutex_);
                window_ = nullptr;
                closed_ = true;
                break;
            }
            default:
                break;
        }
        return S_OK;
    }

    void show_latest(HWND window) {
        int percent = 0;
        std::wstring line;
        {
            const std::lock_guard lock(mutex_);
            if (!fresh_) return;
            fresh_ = false;
            percent = percent_;
            line = line_;
        }
        ::SendMessageW(window, TDM_SET_PROGRESS_BAR_POS, static_cast<WPARAM>(percent), 0);
        if (line != shown_line_) {
            shown_line_ = std::move(line);
            ::SendMessageW(window, TDM_SET_ELEMENT_TEXT, TDE_CONTENT,
                           reinterpret_cast<LPARAM>(shown_line_.c_str()));
        }
    }

    void run() {
        const TASKDIALOG_BUTTON close{IDCANCEL, close_label_.c_str()};
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof config;
        config.hInstance = ::GetModuleHandleW(nullptr);
        config.dwFlags = TDF_SHOW_PROGRESS_BAR | TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION;
        config.pszWindowTitle = title_.c_str();
        config.pszMainInstruction = heading_.c_str();
        // One line from the start, so that the first update does not make
        // the dialog grow.
        config.pszContent = L" ";
        config.cButtons = 1;
        config.pButtons = &close;
        config.nDefaultButton = IDCANCEL;
        config.pfCallback = callback;
        config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
        config.cxWidth = kProgressWidth;
        int pressed = 0;
        // A dialog that cannot be shown leaves the work without one, as
        // closing it would.
        task_dialog_(&config, &pressed, nullptr, nullptr);
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }

    TaskDialogFunction task_dialog_;
    std::wstring title_;
    std::wstring heading_;
    std::wstring close_label_;
    std::wstring shown_line_;  // the dialog's thread alone

    std::mutex mutex_;  // guards what follows
    HWND window_ = nullptr;
    bool finishing_ = false;
    bool closed_ = false;
    bool fresh_ = false;
    int percent_ = 0;
    std::wstring line_;

    std::thread thread_;  // last: it uses the members above
};

class NoProgress final : public ProgressDialog {
public:
    void update(double, const std::string&) override {}
    void finish() override {}
};

}  // namespace

std::unique_ptr<ProgressDialog> start_progress_dialog(std::wstring title, std::wstring heading,
                                                      std::wstring close_label) {
    const auto task_dialog = task_dialog_function();
    if (!task_dialog) return std::make_unique<NoProgress>();
    try {
        return std::make_unique<TaskProgress>(*task_dialog, std::move(title), std::move(heading),
                                              std::move(close_label));
    } catch (const std::system_error&) {
        return std::make_unique<NoProgress>();
    }
}

}  // namespace platform::win32
