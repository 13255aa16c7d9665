#include "platform/thread.h"

#include <windows.h>

#include "platform/os_error.h"
#include "platform/win32/wide.h"

namespace platform {
namespace {

DWORD WINAPI run_task(LPVOID task) {
    (*static_cast<const std::function<void()>*>(task))();
    return 0;
}

}  // namespace

Result<void> run_on_thread(std::size_t stack_bytes, const std::function<void()>& task) {
    // The C runtime here is the UCRT/msvcrt that mingw-w64 links statically;
    // CreateThread is safe with it (no per-thread CRT state is required).
    const win32::UniqueHandle thread(::CreateThread(nullptr, stack_bytes, &run_task,
                                                    const_cast<std::function<void()>*>(&task),
                                                    STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) return fail(last_os_error_text());
    if (::WaitForSingleObject(thread.get(), INFINITE) == WAIT_FAILED)
        return fail(last_os_error_text());
    return {};
}

}  // namespace platform
