#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/quote.h"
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
    const std::vector<std::string> args = {
        "args",          "",       "with space", "C:\\Program Files\\end\\",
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
        {{"errhex:41ff42", "exit:3"},
         3,
         "",
         "A\xff"
         "B"},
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
    for (const bool streamed : {false, true}) {
        const auto run = streamed ? run_process(dir / "no-such-program", {}, ProcessStreams{})
                                  : run_process(dir / "no-such-program", {});
        ASSERT_FALSE(run);
        EXPECT_NE(run.error().find("(os error "), std::string::npos) << run.error();
    }
}

// Bytes that a text-mode C runtime passes through unchanged (no '\r', '\n'
// or 0x1A), in an order that shows any piece lost, doubled or moved.
std::string pattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 12345;
    for (auto& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(0x20 + (x >> 16) % 0xDF);
    }
    return bytes;
}

using testing_support::bytes_of;

TEST(RunProcessStreamed, FeedsInputAndHandsOverOutputTogether) {
    // Far more than a pipe holds each way: a runner that fed all the input
    // before reading any output would stall with the child.
    const std::string input = pattern(24u << 20);
    std::string output;
    std::vector<std::uint64_t> fed;
    ProcessStreams streams;
    streams.input = bytes_of(input);
    streams.on_output = [&](std::span<const std::byte> piece) -> Result<void> {
        output.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return {};
    };
    streams.on_input = [&](std::uint64_t n) { fed.push_back(n); };
    const auto run = run_process(child_exe(), {"cat", "err:done", "exit:4"}, streams);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 4);
    EXPECT_EQ(run->standard_error, "done");
    EXPECT_TRUE(run->standard_output.empty());
    EXPECT_TRUE(output == input) << output.size() << " bytes out of " << input.size();
    ASSERT_FALSE(fed.empty());
    EXPECT_TRUE(std::is_sorted(fed.begin(), fed.end()));
    EXPECT_EQ(fed.back(), input.size());
}

TEST(RunProcessStreamed, AChildThatTakesOnlyPartOfItsInput) {
    // The child reads a little or nothing and ends while input is still
    // being fed: no error of the run, its exit code tells. On POSIX the
    // writes that then fail raise SIGPIPE, which must neither end this
    // process nor stay pending or blocked after the run.
    const std::string input(16u << 20, 'z');
    for (const char* takes : {"exit:3", "in:1000", "in:5000000"}) {
        ProcessStreams streams;
        streams.input = bytes_of(input);
        std::uint64_t fed = 0;
        streams.on_input = [&](std::uint64_t n) { fed = n; };
        const auto run = run_process(child_exe(), {takes, "exit:3"}, streams);
        ASSERT_TRUE(run) << takes << ": " << run.error();
        EXPECT_EQ(run->exit_code, 3) << takes;
        EXPECT_LT(fed, input.size()) << takes;
        EXPECT_FALSE(testing_support::sigpipe_pending_or_blocked()) << takes;
    }
}

TEST(RunProcessStreamed, AnOutputThatCannotBeTakenEndsTheChild) {
    // The child would write 100 GB; the run ends at the first piece refused,
    // with the refusal as its error.
    int calls = 0;
    ProcessStreams streams;
    streams.on_output = [&](std::span<const std::byte>) -> Result<void> {
        ++calls;
        return fail("disco lleno (os error 28)");
    };
    const auto run = run_process(child_exe(), {"outn:100000000000"}, streams);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), "disco lleno (os error 28)");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
