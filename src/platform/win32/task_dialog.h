#pragma once
// The system's task dialogs, loaded from comctl32.dll at run time, and the
// dialogs the desktop dialogs build from them (win32/dialogs.cpp): a page of
// buttons or command links, a progress dialog fed from another thread, and
// a text box of the program's own.
#include <windows.h>

#include <commctrl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "platform/result.h"

namespace platform::win32 {

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect of the comctl32.dll the executable's manifest selects
// (Common Controls 6), loaded once; fails when that DLL has none (version
// 5, which a program without the manifest gets).
Result<TaskDialogFunction> task_dialog_function();

// The version of that comctl32.dll ("6.10"), or why it is unknown.
Result<std::string> common_controls_version();

struct TaskButton {
    int id;
    std::wstring label;
};

// One task dialog: `content` under no heading, an icon (TD_ERROR_ICON,
// TD_INFORMATION_ICON or none), its buttons in order; the one with
// `default_id` takes Enter. A button with the id IDCANCEL is also what
// Escape and the window's close press; without one they do nothing but
// close the window (the answer is then IDCANCEL too).
struct TaskPage {
    std::wstring title;
    std::wstring content;
    PCWSTR icon = nullptr;
    std::vector<TaskButton> buttons;
    int default_id = IDCANCEL;
    bool command_links = false;  // the buttons as command links, one under the other
};

// Shows `page` on the calling thread until a button is pressed or it is
// closed: that button's id. Web addresses in the content are links that
// open in the browser. Fails when the dialog cannot be shown.
Result<int> show_task_dialog(const TaskPage& page);

// `text` with every web address (http:// or https:// up to the next
// space) marked up as a task dialog link; nothing when it holds none, or
// holds '<' or '>', which the markup has no way to escape.
std::optional<std::wstring> with_links(std::wstring_view text);

// A task dialog with a progress bar, `heading` above it and the line of the
// latest update under the heading, shown on a thread of its own; its one
// button, `close_label`, closes it (so do Escape and the window's close),
// the work going on. A process that cannot start the thread shows none.
std::unique_ptr<ProgressDialog> start_progress_dialog(std::wstring title, std::wstring heading,
                                                      std::wstring close_label);

// A dialog of the program's own showing `text` in a read-only edit control,
// where it can be selected and copied, with `ok_label` (the default) and
// `close_label` below; returns when it is gone.
Result<void> show_text_dialog(const std::wstring& title, const std::wstring& text,
                              const std::wstring& ok_label, const std::wstring& close_label);

}  // namespace platform::win32
