#pragma once
// The desktop's own dialogs, for a desktop where the web view cannot be
// loaded: message boxes with buttons, a folder chooser and a progress bar;
// on POSIX each shown by a dialog program of the desktop run as a child
// process, on Windows by the system itself.
//
// POSIX: zenity (GNOME, and every system whose Steam client runs, which
// depends on it), else kdialog (KDE), found on PATH; run with an argument
// vector, never a shell. Texts are shown as they are: zenity gets
// --no-markup where it has it and escaped Pango markup elsewhere (the
// progress bar's text); kdialog gets escaped rich text. kdialog has no
// progress dialog that is fed through a pipe, so with it the progress is
// not shown. The display is checked before any dialog is shown (the X
// server or the Wayland socket is reached), since the dialog programs end
// with the same exit code for "no display" as for "closed"; a zenity that
// says it cannot open the display fails the call all the same. The dialog
// programs start without the variables that remap their exit codes
// (ZENITY_OK, DIALOG_CANCEL and the like).
// Win32: the system's task dialogs (TaskDialogIndirect of Common Controls
// 6, which the executable's manifest asks for), loaded from comctl32.dll at
// run time; the folder chooser is the shell's (IFileOpenDialog) and the text
// box a dialog of the program's own with a read-only edit control. They are
// shown on the calling thread, which they make a single-threaded COM
// apartment for the dialogs' life; the progress dialog runs on a thread of
// its own. A web address (https://…) in a message becomes a link that opens
// in the player's browser. Texts reach the dialogs as UTF-16.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

// A progress dialog being shown. It cannot be cancelled: closing it ends
// only the dialog, and later updates are dropped.
class ProgressDialog {
public:
    virtual ~ProgressDialog() = default;
    // `fraction` from 0 to 1; `text` is the line under the bar. Never blocks:
    // an update the dialog cannot take at once is dropped. Any thread.
    virtual void update(double fraction, const std::string& text) = 0;
    // Takes the dialog down and waits for its program to end.
    virtual void finish() = 0;
};

class DesktopDialogs {
public:
    virtual ~DesktopDialogs() = default;

    // "zenity" or "kdialog"; Win32 "task dialogs".
    virtual std::string_view program() const = 0;

    // Shows `text` with one button per action and one more, `close_label`,
    // that closes. The action `suggested` is the default button (Enter);
    // without one, closing is. The chosen action's index, or nothing when
    // the dialog was closed (its close button, Escape, the window's close).
    virtual Result<std::optional<std::size_t>> ask(const std::string& text,
                                                   const std::vector<std::string>& actions,
                                                   std::optional<std::size_t> suggested,
                                                   const std::string& close_label) = 0;

    // Shows `text` (its line breaks kept) as information or as an error,
    // with one button, `ok_label`. False when it was closed instead. A web
    // address in `text` is a link the player can open where the dialogs
    // show links (Win32); elsewhere it is text to copy.
    virtual Result<bool> tell(const std::string& text, bool error, const std::string& ok_label) = 0;

    // tell() with a second button, `extra_label`, beside `ok_label` (which
    // stays the default), and `close_label` where the program shows a
    // button that closes (kdialog, Win32): true when `extra_label` was pressed,
    // false for `ok_label`, nothing when the dialog was closed.
    virtual Result<std::optional<bool>> tell_or(const std::string& text, bool error,
                                                const std::string& ok_label,
                                                const std::string& extra_label,
                                                const std::string& close_label) = 0;

    // Shows `text` in a scrolling box where it can be selected and copied,
    // with `ok_label` (and `close_label` where the program shows a second
    // button); returns when the dialog is gone, however it went. The text
    // reaches the program through a pipe, never a file.
    virtual Result<void> show_text(const std::string& text, const std::string& ok_label,
                                   const std::string& close_label) = 0;

    // Asks for a folder; nothing when the chooser was closed.
    virtual Result<std::optional<std::string>> choose_folder() = 0;

    // Shows a progress dialog with `text` above its bar, and a button
    // `close_label` where the program shows one (Win32; zenity's has none,
    // its window closes all the same). Closing it ends only the dialog.
    virtual std::unique_ptr<ProgressDialog> progress(const std::string& text,
                                                     const std::string& close_label) = 0;
};

// The desktop's dialogs, every one with the window title `title`; `menu_ok`
// is the button that runs the item chosen in a menu (kdialog shows the
// actions as one). Fails, with a text saying why, when no display can be
// reached or neither dialog program is on PATH; Win32, when comctl32.dll has
// no task dialogs.
Result<std::unique_ptr<DesktopDialogs>> open_desktop_dialogs(const std::string& title,
                                                             const std::string& menu_ok);

// The last way to show `text` to a player who started the program from a
// desktop, where no dialog program is found: a notification (notify-send),
// else X's message window (xmessage), titled `title`. False when neither
// showed it, or no display can be reached.
// Win32: a message box, shown only when the process has no standard error
// (started by a double-click); true once it was shown and closed.
bool notify_without_dialogs(const std::string& title, const std::string& text);

// The dialog program open_desktop_dialogs would take, with the version it
// prints ("zenity 3.44.0"); the text says why there is none. Asks no display.
// Win32: the task dialogs' library and its version ("comctl32 6.10").
Result<std::string> dialog_program_version();

// Whether the web view's library can be loaded; the text says why not.
// Win32: always (the web view's runtime is looked for when the window is
// made).
Result<void> web_view_library();

}  // namespace platform
