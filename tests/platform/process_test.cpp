#include "platform/process.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace platform {
namespace {

using testing_support::child_exe;

TEST(QuoteWindowsArgument, FollowsTheRuntimeParser) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"", "\"\""},
        {"with space", "\"with space\""},
        {"tab\there", "\"tab\there\""},
        {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},
        {"C:\\dir\\file", "C:\\dir\\file"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(quote_windows_argument(in), out) << in;
}

TEST(RunProcess, PassesArgumentsWhole) {
    const std::vector<std::string> args = {"args", "", "with space", "C:\\Program Files\\end\\",
                                           "quote\"inside", "tab\tx", "ñandú 日本"};
    const auto run = run_process(child_exe(), args);
    ASSERT_TRUE(run) << run.error();
    std::string expected;
    for (const auto& a : args) expected += a + "\n";
    // Windows C runtimes write "\r\n" for "\n" on a text-mode stream.
    std::string out = run->standard_output;
    std::erase(out, '\r');
    EXPECT_EQ(out, expected);
    EXPECT_EQ(run->exit_code, 0);
}

TEST(RunProcess, ReportsExitCodesAndBothStreams) {
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{"exit:0"}, 0, "", ""},
        {{"out:o", "err:e", "exit:1"}, 1, "o", "e"},
        {{"errhex:41ff42", "exit:3"}, 3, "", "A\xff" "B"},
        {{"exit:255"}, 255, "", ""},
    };
    for (const auto& c : cases) {
        const auto run = run_process(child_exe(), c.args);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->exit_code, c.code);
        EXPECT_EQ(run->standard_output, c.out);
        EXPECT_EQ(run->standard_error, c.err);
    }
}

TEST(RunProcess, DrainsBothPipesTogether) {
    // Far more than a pipe buffer on each stream: a reader that waits for one
    // stream to end before reading the other would stall here.
    const std::size_t size = 8u << 20;
    const auto run = run_process(child_exe(), {"flood:" + std::to_string(size), "exit:0"});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->standard_output.size(), size);
    EXPECT_EQ(run->standard_error.size(), size);
}

TEST(RunProcess, FailsToStartAMissingProgram) {
    testing_support::TempDir dir;
    const auto run = run_process(dir / "no-such-program", {});
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().find("(os error "), std::string::npos) << run.error();
}

}  // namespace
}  // namespace platform
