/*
 * Runs jobs in order on a worker thread while the caller takes them by index, running those not
 * yet started itself. An atomic claim in each slot decides which thread runs a job, so none runs
 * twice. For a job the worker has claimed, the caller waits on a shared condition variable and
 * reads the slot's byte count to report progress.
 */
#include "engine/work_ahead.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace engine {

namespace {

// One job's place in the queue. `claimed` goes to whichever thread starts
// the job first; `bytes` and `done` are written by that thread and read by
// the one that takes it.
struct Slot {
    std::atomic<bool> claimed{false};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> done{false};
};

}  // namespace

struct WorkAhead::Shared {
    std::vector<Job> jobs;
    std::unique_ptr<Slot[]> slots;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::thread thread;
};

WorkAhead::WorkAhead(std::vector<Job> jobs) : shared_(std::make_unique<Shared>()) {
    // Sized before the move below empties jobs.
    shared_->slots = std::make_unique<Slot[]>(jobs.size());
    shared_->jobs = std::move(jobs);
    try {
        shared_->thread = std::thread([shared = shared_.get()] {
            for (std::size_t k = 0; k < shared->jobs.size() && !shared->stop.load(); ++k) {
                Slot& slot = shared->slots[k];
                if (slot.claimed.exchange(true)) continue;
                shared->jobs[k]([&slot](std::uint64_t bytes) { slot.bytes.fetch_add(bytes); });
                {
                    // Set under the mutex so that it cannot fall between take()'s check and its
                    // wait, where the notification would be missed.
                    const std::lock_guard lock(shared->mutex);
                    slot.done.store(true);
                }
                shared->changed.notify_all();
            }
        });
    } catch (const std::system_error&) {
        // Each job done when taken.
    }
}

WorkAhead::~WorkAhead() {
    shared_->stop.store(true);
    // The worker uses Shared through a raw pointer, so it must end before shared_ is freed.
    if (shared_->thread.joinable()) shared_->thread.join();
}

void WorkAhead::take(std::size_t index, const std::function<void(std::uint64_t)>& seen) {
    Shared& s = *shared_;
    Slot& slot = s.slots[index];
    const auto tell = [&seen](std::uint64_t bytes) {
        if (seen) seen(bytes);
    };
    tell(0);
    if (!slot.claimed.exchange(true)) {
        std::uint64_t handled = 0;
        s.jobs[index]([&](std::uint64_t bytes) {
            if (bytes == 0) return;
            handled += bytes;
            tell(handled);
        });
        return;
    }
    std::uint64_t told = 0;
    std::unique_lock lock(s.mutex);
    while (!slot.done.load()) {
        // Adding bytes notifies nobody; the timeout is what lets progress show during a long job.
        s.changed.wait_for(lock, std::chrono::milliseconds(50));
        const std::uint64_t now = slot.bytes.load();
        if (now == told) continue;
        // Released so that a slow `seen` does not hold up the worker marking a job done.
        lock.unlock();
        tell(told = now);
        lock.lock();
    }
    lock.unlock();
    // Reports bytes added since the last look: told 30, finished at 50, tells 50.
    if (const std::uint64_t now = slot.bytes.load(); now != told) tell(now);
}

}  // namespace engine
