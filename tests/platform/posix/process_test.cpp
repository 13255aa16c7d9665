#include "platform/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

namespace platform {
namespace {

using testing_support::child_exe;

TEST(RunProcess, TheChildGetsItsStandardDescriptorsOnly) {
    // A descriptor this process opened without close-on-exec (as a library
    // may) does not reach the child, in either form.
    testing_support::TempDir dir;
    testing_support::write_bytes(dir / "held", "x");
    std::FILE* held = std::fopen((dir / "held").c_str(), "r");
    ASSERT_NE(held, nullptr);
    const std::string fd = std::to_string(::fileno(held));
    std::string streamed;
    ProcessStreams streams;
    streams.on_output = [&](std::span<const std::byte> piece) -> Result<void> {
        streamed.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return {};
    };
    const auto plain = run_process(child_exe(), {"fd:" + fd, "fd:1"});
    const auto piped = run_process(child_exe(), {"fd:" + fd}, streams);
    std::fclose(held);
    ASSERT_TRUE(plain && piped);
    EXPECT_EQ(plain->standard_output, "closedopen");
    EXPECT_EQ(streamed, "closed");
}

}  // namespace
}  // namespace platform
