// The text box: a modal dialog made from a template built in memory, with a
// read-only multi-line edit control and two buttons.
//
// Assumptions, and what breaks if one is wrong:
// - A dialog template is a run of WORDs: the dialog's header, then each
//   control's, each aligned to a DWORD; DialogBoxIndirectParamW reads it
//   only while it makes the dialog. A wrong layout makes the call fail
//   (-1), which fails show_text_dialog, never a wrong dialog.
// - "MS Shell Dlg" with DS_SHELLFONT is the system's dialog font; the
//   controls are then given the message font the task dialogs use, so the
//   two kinds of dialog look alike.
// - A multi-line edit control without ES_WANTRETURN hands Enter to the
//   dialog's default button, and Escape closes the dialog; read-only, it
//   still selects (mouse, Shift with the arrows, Ctrl+A) and copies
//   (Ctrl+C). Its line breaks must be "\r\n".
#include <cstdint>
#include <vector>

#include "platform/os_error.h"
#include "platform/win32/task_dialog.h"
#include "platform/win32/wide.h"

namespace platform::win32 {

namespace {

constexpr WORD kEditId = 100;
constexpr WORD kEditClass = 0x0081;
constexpr WORD kButtonClass = 0x0080;

// Dialog units.
constexpr short kWidth = 340, kHeight = 240, kMargin = 7;
constexpr short kButtonWidth = 56, kButtonHeight = 14;

class DialogTemplate {
public:
    DialogTemplate(const std::wstring& title, WORD controls) {
        dword(DS_SHELLFONT | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND | WS_POPUP | WS_CAPTION |
              WS_SYSMENU);
        dword(0);
        words_.push_back(controls);
        box(0, 0, kWidth, kHeight);
        words_.push_back(0);  // no menu
        words_.push_back(0);  // the standard dialog class
        text(title);
        words_.push_back(8);  // points
        text(L"MS Shell Dlg");
    }

    void control(DWORD style, short x, short y, short cx, short cy, WORD id, WORD kind,
                 const std::wstring& title) {
        if (words_.size() % 2 != 0) words_.push_back(0);
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);
        box(x, y, cx, cy);
        words_.push_back(id);
        words_.push_back(0xFFFF);
        words_.push_back(kind);
        text(title);
        words_.push_back(0);  // no creation data
    }

    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

private:
    void dword(DWORD value) {
        words_.push_back(LOWORD(value));
        words_.push_back(HIWORD(value));
    }
    void box(short x, short y, short cx, short cy) {
        for (const short v : {x, y, cx, cy}) words_.push_back(static_cast<WORD>(v));
    }
    void text(const std::wstring& value) {
        words_.insert(words_.end(), value.begin(), value.end());
        words_.push_back(0);
    }

    // Its storage is aligned for any type, DWORDs included.
    std::vector<WORD> words_;
};

class FontOwner {
public:
    explicit FontOwner(HFONT font) : font_(font) {}
    FontOwner(const FontOwner&) = delete;
    FontOwner& operator=(const FontOwner&) = delete;
    ~FontOwner() {
        if (font_ != nullptr) ::DeleteObject(font_);
    }
    HFONT get() const { return font_; }

private:
    HFONT font_;
};

struct Shown {
    const std::wstring* text;
    HFONT font;
};

BOOL CALLBACK set_font(HWND control, LPARAM font) {
    ::SendMessageW(control, WM_SETFONT, static_cast<WPARAM>(font), FALSE);
    return TRUE;
}

INT_PTR CALLBACK text_dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* shown = reinterpret_cast<const Shown*>(lparam);
            if (shown->font != nullptr)
                ::EnumChildWindows(dialog, set_font, reinterpret_cast<LPARAM>(shown->font));
            const HWND edit = ::GetDlgItem(dialog, kEditId);
            ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
            ::SetWindowTextW(edit, shown->text->c_str());
            // The keyboard in the text, nothing selected: Ctrl+A, Ctrl+C
            // copy it, Enter presses the default button.
            ::SetFocus(edit);
            ::SendMessageW(edit, EM_SETSEL, 0, 0);
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
                ::EndDialog(dialog, LOWORD(wparam));
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

std::wstring with_crlf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
        out += text[i];
    }
    return out;
}

}  // namespace

Result<void> show_text_dialog(const std::wstring& title, const std::wstring& text,
                              const std::wstring& ok_label, const std::wstring& close_label) {
    DialogTemplate layout(title, 3);
    const short buttons_y = kHeight - kMargin - kButtonHeight;
    layout.control(
        ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_BORDER | WS_TABSTOP, kMargin,
        kMargin, kWidth - 2 * kMargin, buttons_y - 2 * kMargin, kEditId, kEditClass, L"");
    layout.control(BS_DEFPUSHBUTTON | WS_TABSTOP, kWidth - 2 * (kMargin + kButtonWidth) + 3,
                   buttons_y, kButtonWidth, kButtonHeight, IDOK, kButtonClass, ok_label);
    layout.control(BS_PUSHBUTTON | WS_TABSTOP, kWidth - kMargin - kButtonWidth, buttons_y,
                   kButtonWidth, kButtonHeight, IDCANCEL, kButtonClass, close_label);

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    const FontOwner font(
        ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)
            ? ::CreateFontIndirectW(&metrics.lfMessageFont)
            : nullptr);
    const std::wstring shown_text = with_crlf(text);
    const Shown shown{&shown_text, font.get()};
    const INT_PTR ended =
        ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), layout.get(), nullptr,
                                  text_dialog_proc, reinterpret_cast<LPARAM>(&shown));
    if (ended == -1 || ended == 0)
        return fail("the text dialog could not be shown: " + last_os_error_text());
    return {};
}

}  // namespace platform::win32
