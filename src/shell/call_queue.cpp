/*
 * One worker thread takes entries from the front of a deque that callers fill under the mutex, and
 * runs them with the mutex released. Stopping sets a flag and takes what still waits in the same
 * locked step, so an entry either runs or has its `dropped` called, not both.
 */
#include "shell/call_queue.h"

#include <utility>

namespace shell {

CallQueue::CallQueue() : thread_([this] { work(); }) {}

CallQueue::~CallQueue() {
    stop();
}

void CallQueue::push(Task run, Task dropped) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            waiting_.push_back({std::move(run), std::move(dropped)});
            wake_.notify_one();
            return;
        }
    }
    dropped();
}

bool CallQueue::idle() const {
    std::lock_guard lock(mutex_);
    return !running_ && waiting_.empty();
}

void CallQueue::stop() {
    std::deque<Entry> left;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        // Taken out under the lock but called after it is released: a `dropped` that calls idle()
        // or push() would deadlock on the mutex otherwise.
        left.swap(waiting_);
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    for (auto& entry : left) entry.dropped();
}

void CallQueue::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) return;
        Entry entry = std::move(waiting_.front());
        waiting_.pop_front();
        running_ = true;
        lock.unlock();
        entry.run();
        entry = {};  // what the task holds is released on this thread, before idle
        lock.lock();
        running_ = false;
    }
}

}  // namespace shell
