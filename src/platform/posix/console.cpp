/*
 * Writes bytes straight to descriptors 1 and 2, repeating until all are out or a write fails.
 * Failures on standard output are reported to the caller; those on standard error are dropped.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace platform {
namespace {

// A closed pipe must show as a failed write, not end the process silently.
void ignore_sigpipe() {
    // The static's initialiser runs once, at the first call, even with several threads; its effect
    // covers the whole process.
    static const bool once = [] {
        ::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    static_cast<void>(once);
}

}  // namespace

Result<bool> write_standard_output(std::string_view bytes) {
    if (::fcntl(1, F_GETFD) == -1) return false;  // no standard output at all
    ignore_sigpipe();
    while (!bytes.empty()) {
        const ssize_t n = ::write(1, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error_text());
        }
        // write() may take only part of the bytes; the rest goes in the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void write_standard_error(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(2, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // Zero also ends the loop, which would otherwise spin without progress.
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void tell_player_without_console(std::string_view, std::string_view, bool) {}

}  // namespace platform
