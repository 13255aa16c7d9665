// The Win32 clipboard: the text copied is what a program pastes as Unicode
// text, also after the window that owned it for the copy is gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/clipboard.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

// What a program pasting Unicode text gets now.
std::string pasted() {
    if (!::OpenClipboard(nullptr)) return "(clipboard not opened)";
    std::string text = "(no text)";
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data))) {
            text = win32::from_wide(wide);
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

TEST(Clipboard, HoldsTheTextCopiedUntilTheNextCopy) {
    const std::string cases[] = {
        "### Informe «ñ» 日本\r\n- Carpeta: %USERPROFILE%\\Juegos con espacios\r\n",
        "",
        std::string(100000, 'x'),
    };
    for (const auto& text : cases) {
        const auto copied = copy_to_clipboard(text);
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(pasted(), text);
    }
}

}  // namespace
}  // namespace platform
