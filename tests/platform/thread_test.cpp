#include "platform/thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform {
namespace {

constexpr std::size_t kEightMiB = 8u * 1024 * 1024;

TEST(RunOnThread, RunsTheTaskOnAnotherThreadAndWaitsForIt) {
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    int runs = 0;
    const auto started = run_on_thread(kEightMiB, [&] {
        ran_on = std::this_thread::get_id();
        ++runs;
    });
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(runs, 1);  // done by the time it returns
    EXPECT_NE(ran_on, caller);
}

// Six MiB of locals: more than a default Windows thread (1 MiB) could hold,
// well within the 8 MiB asked for. The compiler probes the frame page by
// page, so a stack that were too small would fault here, not pass.
[[gnu::noinline]] int use_six_mib_of_stack() {
    volatile unsigned char buffer[6u * 1024 * 1024];
    buffer[0] = 1;
    buffer[sizeof buffer / 2] = 2;
    buffer[sizeof buffer - 1] = 3;
    return buffer[0] + buffer[sizeof buffer / 2] + buffer[sizeof buffer - 1];
}

TEST(RunOnThread, GivesTheThreadTheStackAskedFor) {
    int sum = 0;
    const auto started = run_on_thread(kEightMiB, [&] { sum = use_six_mib_of_stack(); });
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(sum, 6);
}

TEST(RunOnThread, FailsWithTheSystemsTextWhenNoThreadCanBeMade) {
    // No system gives a thread a stack of this size.
    bool ran = false;
    const auto started = run_on_thread(static_cast<std::size_t>(-1) / 2, [&] { ran = true; });
    ASSERT_FALSE(started);
    EXPECT_NE(started.error().find("(os error "), std::string::npos) << started.error();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace platform
