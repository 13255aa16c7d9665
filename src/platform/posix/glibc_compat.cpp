// Linked into the portable Linux executable only (cmake/linux-portable.cmake),
// which is built against glibc 2.31 with GCC 12's static libstdc++.
//
// That libstdc++.a was compiled against glibc 2.36 and refers to two symbols
// that glibc 2.31 does not have. Defined here, in the executable, the linker
// binds libstdc++'s references to them and the image asks the C library for
// no version newer than 2.31. On a newer glibc the C library keeps its own
// copies for itself; the program's code uses these.
//
// Assumptions, and what breaks if one is wrong:
// - libstdc++ only reads __libc_single_threaded to skip atomic operations
//   while a process has one thread. 0 ("maybe several threads") is always
//   correct, merely a little slower; a 1 here would be wrong as soon as the
//   window's worker thread starts.
// - arc4random (one of std::random_device's sources) may block until the
//   kernel's random pool is ready and must never fail. getrandom(2), in glibc since 2.25,
//   gives exactly that. The installer does use std::random_device (the
//   token of the window's bridge events, the name of the file that probes a
//   volume), so these values reach it: a shim that returned the same number
//   each time would make those predictable (tests/platform/posix/
//   glibc_compat_test.cpp checks that it does not).
#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

extern "C" {

char __libc_single_threaded = 0;

std::uint32_t arc4random(void) {
    std::uint32_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t done = 0;
    while (done < sizeof value) {
        const ssize_t got = ::getrandom(bytes + done, sizeof value - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // Only a kernel older than 3.17 lacks the call; glibc's own
            // arc4random also ends the process when no randomness can be had.
            std::abort();
        }
    }
    return value;
}

}  // extern "C"
