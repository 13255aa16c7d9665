#pragma once
// The native window that holds the web view: its class, icon, size and
// place, its window procedure, and the mailbox through which texts for the
// page reach the window's thread from any thread.
#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "platform/result.h"
#include "platform/webview.h"

namespace platform::win32 {

// Deletes a GDI object (a brush, a bitmap) when its owner goes.
struct GdiFree {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};

// Texts for the page (answers and events, as the JSON the page receives),
// handed from any thread to the window's thread. Each text goes on the heap
// and is posted to the window as a message naming it; the window takes it
// back from here when the message arrives. The mailbox keeps every text
// posted and not yet taken, so that one whose message never arrives (the
// window went first) is freed when the window goes, and such a message that
// some other program made up names nothing here and is ignored. Messages
// posted to one window from one thread arrive in the order posted; the lock
// orders posts from different threads. The mailbox is also the one place
// where other threads learn whether the window still exists: its handle is
// read and cleared under the lock, so a close asked for from another thread
// never posts to a handle that is gone (and possibly reused).
class Mailbox {
public:
    // Opens the mailbox for `window`; posts before that fail.
    void open(HWND window);
    // Frees what was posted and not taken; later posts fail. On the
    // window's thread, when the window goes.
    void close();
    // Any thread. False, with the text freed, when the window is gone or
    // the post failed.
    bool post(std::wstring text);
    // Any thread: asks the window's thread to destroy the window once the
    // current message is done, without asking the close guard. False when
    // the window is gone.
    bool post_close();
    // The text a message names, now the caller's; null for one that is not
    // (or no longer) here.
    std::unique_ptr<std::wstring> take(LPARAM key);

private:
    std::mutex mutex_;
    HWND window_ = nullptr;
    std::unordered_map<LPARAM, std::unique_ptr<std::wstring>> posted_;
};

// What the window tells its owner, on the window's thread.
class WindowEvents {
public:
    virtual void resized() = 0;
    // The window was minimised (false) or restored (true).
    virtual void shown(bool visible) = 0;
    // The window became the active one (not on deactivation).
    virtual void activated() = 0;
    // The window moved on the screen.
    virtual void moved() = 0;
    // A text for the page that came through the mailbox.
    virtual void deliver(const std::wstring& text) = 0;
    // The user asks to close the window; false keeps it open.
    virtual bool may_close() = 0;
    // The window is being destroyed: its children go first.
    virtual void destroying() = 0;

protected:
    ~WindowEvents() = default;
};

class NativeWindow {
public:
    NativeWindow() = default;
    NativeWindow(const NativeWindow&) = delete;
    NativeWindow& operator=(const NativeWindow&) = delete;
    ~NativeWindow();

    // Registers the class `class_name` and makes the window, hidden, with
    // its content area at the described size for its monitor's DPI (centred
    // on the monitor's work area if asked). `events` must outlive the window.
    Result<void> create(const std::string& class_name, const WindowDescription& description,
                        WindowEvents& events);
    // Shows the window as made.
    void show();
    // Destroys the window, once the current message is done, without asking
    // may_close; from any thread (through the mailbox, which the window
    // outlives).
    void close_later() { mailbox_->post_close(); }
    // Destroys the window now, if it still exists.
    void destroy();

    // Null before create() and once the window is gone.
    HWND handle() const { return window_; }
    const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

    struct IconFree {
        void operator()(HICON icon) const { ::DestroyIcon(icon); }
    };
    WindowEvents* events_ = nullptr;
    std::unique_ptr<std::remove_pointer_t<HICON>, IconFree> icon_;
    std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiFree> background_;
    std::wstring class_name_;  // registered when not empty
    HWND window_ = nullptr;
    // Shared with the replies handed out, which may outlive the window.
    std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
};

}  // namespace platform::win32
