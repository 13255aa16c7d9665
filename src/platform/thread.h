#pragma once
// A short-lived thread with a stack of a chosen size, for work that needs
// more stack than the main thread has (window mode builds the shell's
// context on one before the window exists).
//
// POSIX: pthread_create with pthread_attr_setstacksize; the size is rounded
// up to whole pages by the system.
// Win32: CreateThread with STACK_SIZE_PARAM_IS_A_RESERVATION, so the size is
// the thread's reserve (the main thread's is the executable's, 1 MiB).

#include <cstddef>
#include <functional>

#include "platform/result.h"

namespace platform {

// Runs `task` on a new thread whose stack is `stack_bytes`, waits for it to
// end and returns. Fails, without running `task`, when the thread cannot be
// created; the error is the system's text. `task` must not throw: an
// exception leaving it ends the process (std::terminate), as on any thread.
Result<void> run_on_thread(std::size_t stack_bytes, const std::function<void()>& task);

}  // namespace platform
