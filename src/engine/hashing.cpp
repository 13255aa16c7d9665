#include "engine/hashing.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

namespace engine {

using platform::Result;

namespace {

// One file's place in a run: written by the thread that hashes it, read by
// the calling thread to tell how far it got.
struct Slot {
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> done{false};
    Result<std::string> digest = platform::fail(std::string("no se leyó"));
};

class Run {
public:
    Run(SystemInterface& system, const std::vector<std::string>& paths, const HashSeen& seen)
        : system_(system), paths_(paths), seen_(seen), slots_(paths.size()) {}

    // Takes files in order until none is left.
    void hash_until_done(bool calling_thread) {
        for (;;) {
            const std::size_t i = next_.fetch_add(1);
            if (i >= paths_.size()) return;
            Slot& slot = slots_[i];
            auto digest = system_.file_md5(paths_[i], [&](std::span<const std::byte> chunk) {
                slot.bytes.fetch_add(chunk.size());
                if (calling_thread) tell();
            });
            {
                const std::lock_guard lock(mutex_);
                slot.digest = std::move(digest);
                slot.done.store(true);
            }
            changed_.notify_all();
            if (calling_thread) tell();
        }
    }

    // On the calling thread, once it has no file left to take: tells the
    // other thread's progress until that thread is done.
    void wait_for(std::thread& other) {
        std::unique_lock lock(mutex_);
        while (!all_done()) {
            changed_.wait_for(lock, std::chrono::milliseconds(50));
            lock.unlock();
            tell();
            lock.lock();
        }
        lock.unlock();
        other.join();
        tell();
    }

    std::vector<Result<std::string>> results() {
        std::vector<Result<std::string>> out;
        for (auto& slot : slots_) out.push_back(std::move(slot.digest));
        return out;
    }

private:
    // Every file that was started is done.
    bool all_done() const {
        const std::size_t started = std::min(next_.load(), paths_.size());
        for (std::size_t i = 0; i < started; ++i)
            if (!slots_[i].done.load()) return false;
        return true;
    }

    // Tells the first file not yet told to its end, and any after it that
    // are done meanwhile.
    void tell() {
        if (!seen_) return;
        const std::size_t started = std::min(next_.load(), paths_.size());
        while (told_ < started) {
            const Slot& slot = slots_[told_];
            const bool done = slot.done.load();
            const std::uint64_t bytes = slot.bytes.load();
            if (!announced_) {
                seen_(told_, 0);
                announced_ = true;
            }
            if (bytes != last_bytes_) {
                seen_(told_, bytes);
                last_bytes_ = bytes;
            }
            if (!done) return;
            ++told_;
            announced_ = false;
            last_bytes_ = 0;
        }
    }

    SystemInterface& system_;
    const std::vector<std::string>& paths_;
    const HashSeen& seen_;
    std::vector<Slot> slots_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    // The calling thread's own: how far the reports have got.
    std::size_t told_ = 0;
    bool announced_ = false;
    std::uint64_t last_bytes_ = 0;
};

}  // namespace

std::vector<Result<std::string>> hash_files(SystemInterface& system, const std::string& disk_path,
                                            const std::vector<std::string>& paths,
                                            const HashSeen& seen) {
    Run run(system, paths, seen);
    std::thread second;
    const auto two_at_once = [&] {
        if (paths.size() < 2) return false;
        const auto slow = system.seeks_slowly(disk_path);
        return slow && !*slow;
    };
    if (two_at_once()) {
        try {
            second = std::thread([&run] { run.hash_until_done(false); });
        } catch (const std::system_error&) {
            // One thread it is.
        }
    }
    run.hash_until_done(true);
    if (second.joinable()) run.wait_for(second);
    return run.results();
}

}  // namespace engine
