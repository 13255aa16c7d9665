#include "engine/work_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace engine {
namespace {

using namespace std::chrono_literals;

// Waits until `flag` is set, for two seconds at most.
bool wait_for(const std::atomic<bool>& flag) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (!flag.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    return flag.load();
}

// A job that handles `pieces` pieces of 100 bytes, a millisecond each.
WorkAhead::Job pieces_of_100(int pieces, std::thread::id& ran_on, std::atomic<bool>& started) {
    return [pieces, &ran_on, &started](const WorkAhead::Advanced& advanced) {
        ran_on = std::this_thread::get_id();
        started.store(true);
        for (int k = 0; k < pieces; ++k) {
            std::this_thread::sleep_for(1ms);
            advanced(100);
        }
    };
}

// A job under way on the second thread is told on the calling thread as it
// goes, from 0 to its whole, forwards only.
TEST(WorkAhead, AJobDoneAheadIsToldOnTheCallingThreadWhenTaken) {
    const auto caller = std::this_thread::get_id();
    std::thread::id ran_on;
    std::atomic<bool> started{false};
    std::vector<WorkAhead::Job> jobs;
    jobs.push_back(pieces_of_100(20, ran_on, started));
    WorkAhead ahead(std::move(jobs));
    ASSERT_TRUE(wait_for(started));
    std::vector<std::uint64_t> heard;
    ahead.take(0, [&](std::uint64_t bytes) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        heard.push_back(bytes);
    });
    EXPECT_NE(ran_on, caller);
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), 0u);
    EXPECT_EQ(heard.back(), 2000u);
    EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
}

// What is wanted next never waits for work wanted later: a job the second
// thread has not reached yet is done on the calling thread when taken, and
// the second thread then passes it by.
TEST(WorkAhead, AJobNotStartedIsDoneByTheThreadThatWantsIt) {
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> first_started{false}, release{false};
    std::atomic<int> second_runs{0};
    std::thread::id second_ran_on;
    std::vector<WorkAhead::Job> jobs;
    jobs.push_back([&](const WorkAhead::Advanced&) {
        first_started.store(true);
        wait_for(release);
    });
    jobs.push_back([&](const WorkAhead::Advanced& advanced) {
        ++second_runs;
        second_ran_on = std::this_thread::get_id();
        advanced(7);
    });
    {
        WorkAhead ahead(std::move(jobs));
        ASSERT_TRUE(wait_for(first_started));
        std::vector<std::uint64_t> heard;
        ahead.take(1, [&](std::uint64_t bytes) { heard.push_back(bytes); });
        EXPECT_FALSE(release.load());
        EXPECT_EQ(second_ran_on, caller);
        EXPECT_EQ(heard, (std::vector<std::uint64_t>{0, 7}));
        release.store(true);
        ahead.take(0, {});
    }
    EXPECT_EQ(second_runs.load(), 1);
}

// Dropped while its first job runs: the one under way is waited for, the
// others never start.
TEST(WorkAhead, DroppedItWaitsForTheJobUnderWayAndStartsNoOther) {
    std::atomic<bool> started{false}, ended{false};
    std::atomic<int> others{0};
    std::vector<WorkAhead::Job> jobs;
    jobs.push_back([&](const WorkAhead::Advanced&) {
        started.store(true);
        std::this_thread::sleep_for(50ms);
        ended.store(true);
    });
    for (int k = 0; k < 2; ++k) jobs.push_back([&](const WorkAhead::Advanced&) { ++others; });
    {
        WorkAhead dropped(std::move(jobs));
        ASSERT_TRUE(wait_for(started));
    }
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(others.load(), 0);
}

}  // namespace
}  // namespace engine
