#include "platform/process.h"

#include <gtest/gtest.h>

// windows.h first: the wide-text helpers use its types.
#include <windows.h>

#include "platform/win32/wide.h"
#include "support/test_support.h"

namespace platform {
namespace {

using testing_support::bytes_of;
using testing_support::child_exe;

TEST(RunProcessStreamed, TheChildInheritsItsStandardHandlesOnly) {
    // An inheritable handle of this process holding a file without sharing:
    // while the child runs, the file can be opened again only if the child
    // did not inherit that handle.
    testing_support::TempDir dir;
    const std::wstring path = win32::to_wide(dir / "held");
    testing_support::write_bytes(dir / "held", "x");
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const std::string input(64u << 20, 'z');
    bool looked = false, reopened = false;
    ProcessStreams streams;
    streams.input = bytes_of(input);
    streams.on_output = [&](std::span<const std::byte>) -> Result<void> {
        if (!looked) {
            looked = true;
            ::CloseHandle(held);
            HANDLE again =
                ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            reopened = again != INVALID_HANDLE_VALUE;
            if (reopened) ::CloseHandle(again);
        }
        return {};
    };
    // The child says it runs, then reads its whole input: it is alive while
    // this process looks.
    const auto run = run_process(child_exe(), {"out:ready", "in", "exit:0"}, streams);
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(looked);
    EXPECT_TRUE(reopened) << "the child inherited a handle it was not given";
}

}  // namespace
}  // namespace platform
