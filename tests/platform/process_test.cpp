#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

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

// The variables a run leaves out are missing in the child; the rest of the
// environment is the caller's.
TEST(RunProcess, LeavesNamedVariablesOut) {
    const testing_support::ScopedEnv ok("ZENITY_OK", "1");
    const testing_support::ScopedEnv cancel("DIALOG_CANCEL", "0");
    const testing_support::ScopedEnv kept("HM2_KEPT", "kept value");
    const auto run =
        run_process(child_exe(), {"env:ZENITY_OK", "env:DIALOG_CANCEL", "env:HM2_KEPT"},
                    {"ZENITY_OK", "DIALOG_CANCEL", "HM2_ABSENT"});
    ASSERT_TRUE(run) << run.error();
    std::string out = run->standard_output;
    std::erase(out, '\r');
    EXPECT_EQ(out, "(unset)\n(unset)\nkept value\n");
    // Without a list the child gets every variable.
    const auto all = run_process(child_exe(), {"env:ZENITY_OK"});
    ASSERT_TRUE(all) << all.error();
    out = all->standard_output;
    std::erase(out, '\r');
    EXPECT_EQ(out, "1\n");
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

// Input that comes while the child runs: pieces queued from another thread
// reach the child in order, a piece at a time after each one came back
// (the child echoes it), and closing the feed ends the child's input.
TEST(RunProcessFed, PiecesQueuedWhileTheChildRuns) {
    ProcessFeed feed;
    std::string output;
    std::mutex mutex;
    std::condition_variable grown;
    ProcessStreams streams;
    streams.feed = &feed;
    streams.on_output = [&](std::span<const std::byte> piece) -> Result<void> {
        const std::lock_guard<std::mutex> lock(mutex);
        output.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        grown.notify_all();
        return {};
    };
    std::uint64_t fed = 0;
    streams.on_input = [&](std::uint64_t n) { fed = n; };
    std::thread feeder([&] {
        std::string sent;
        const std::vector<std::string> pieces = {"one\n", "two\n", std::string(300000, 'x') + "\n",
                                                 "end\n"};
        for (const auto& piece : pieces) {
            EXPECT_TRUE(feed.push(piece));
            sent += piece;
            std::unique_lock<std::mutex> lock(mutex);
            // The next piece only once the child has echoed this one: the
            // run feeds the pieces as they come, not at the end.
            EXPECT_TRUE(grown.wait_for(lock, std::chrono::seconds(60), [&] {
                std::string echoed = output;
                std::erase(echoed, '\r');  // Windows' text mode
                return echoed == sent;
            }));
        }
        feed.close();
    });
    const auto run = run_process(child_exe(), {"lines", "exit:7"}, streams);
    feeder.join();
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 7);
    std::erase(output, '\r');
    EXPECT_EQ(output, "one\ntwo\n" + std::string(300000, 'x') + "\nend\n");
    EXPECT_EQ(fed, output.size());
    // The run is over: nothing more is taken.
    EXPECT_FALSE(feed.push("late"));
}

// What the feed refuses: a piece that would make too much wait, anything
// after close(), and anything once the child is gone, even with the feed
// never closed (the run ends with the child's output).
TEST(RunProcessFed, RefusesWhatCannotReachTheChild) {
    {
        ProcessFeed feed;
        EXPECT_TRUE(feed.push(std::string(ProcessFeed::kLimit, 'a')));
        EXPECT_FALSE(feed.push("b")) << "over the limit";
        feed.close();
        EXPECT_FALSE(feed.push("c")) << "closed";
        ProcessStreams streams;
        streams.feed = &feed;
        std::size_t taken = 0;
        streams.on_output = [&](std::span<const std::byte> piece) -> Result<void> {
            taken += piece.size();
            return {};
        };
        const auto run = run_process(child_exe(), {"cat"}, streams);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(taken, ProcessFeed::kLimit) << "what waited before the run still went";
    }
    {
        ProcessFeed feed;
        ProcessStreams streams;
        streams.feed = &feed;
        const auto run = run_process(child_exe(), {"exit:2"}, streams);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->exit_code, 2);
        EXPECT_FALSE(feed.push("after the child"));
        EXPECT_FALSE(testing_support::sigpipe_pending_or_blocked());
    }
}

}  // namespace
}  // namespace platform
