#include "shell/call_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace shell {
namespace {

using namespace std::chrono_literals;

// A latch the test opens to let a task end.
struct Gate {
    std::promise<void> opened;
    std::shared_future<void> wait = opened.get_future().share();
    void open() { opened.set_value(); }
};

TEST(CallQueue, RunsTasksOneAtATimeInArrivalOrderOffTheCallersThread) {
    CallQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> on_caller{false};
    const auto caller = std::this_thread::get_id();
    std::promise<void> all_done;
    constexpr int kTasks = 20;
    for (int i = 0; i < kTasks; ++i) {
        queue.push(
            [&, i] {
                if (++running > 1) overlapped = true;
                if (std::this_thread::get_id() == caller) on_caller = true;
                std::this_thread::sleep_for(1ms);
                {
                    std::lock_guard lock(mutex);
                    order.push_back(i);
                }
                --running;
                if (i == kTasks - 1) all_done.set_value();
            },
            [] { FAIL() << "dropped"; });
    }
    ASSERT_EQ(all_done.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(on_caller);
    std::vector<int> expected;
    for (int i = 0; i < kTasks; ++i) expected.push_back(i);
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, expected);
}

TEST(CallQueue, IsIdleOnlyWhenNothingRunsOrWaits) {
    CallQueue queue;
    EXPECT_TRUE(queue.idle());
    Gate first, second;
    std::promise<void> started;
    queue.push(
        [&] {
            started.set_value();
            first.wait.wait();
        },
        [] {});
    queue.push([&] { second.wait.wait(); }, [] {});
    started.get_future().wait();
    EXPECT_FALSE(queue.idle());  // one runs, one waits
    first.open();
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(queue.idle());  // the second runs
    second.open();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!queue.idle() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(queue.idle());
}

TEST(CallQueue, StopFinishesTheRunningTaskAndDropsTheWaitingOnes) {
    CallQueue queue;
    Gate gate;
    std::promise<void> started;
    std::atomic<bool> finished{false};
    std::vector<std::string> seen;  // only this thread writes after the join
    std::mutex mutex;
    const auto note = [&](std::string what) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(what));
    };
    queue.push(
        [&] {
            started.set_value();
            gate.wait.wait();
            finished = true;
        },
        [&] { note("first dropped"); });
    queue.push([&] { note("second ran"); }, [&] { note("second dropped"); });
    queue.push([&] { note("third ran"); }, [&] { note("third dropped"); });
    started.get_future().wait();
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.open();
    });
    queue.stop();  // waits for the running task
    opener.join();
    EXPECT_TRUE(finished);
    // Pushed after the stop: dropped at once, on the caller's thread.
    queue.push([&] { note("late ran"); }, [&] { note("late dropped"); });
    queue.stop();  // a second stop does nothing
    EXPECT_EQ(seen, (std::vector<std::string>{"second dropped", "third dropped", "late dropped"}));
    EXPECT_TRUE(queue.idle());
}

}  // namespace
}  // namespace shell
