#pragma once
// The window's worker: one thread that runs the page's calls one at a time,
// in the order they arrive, so that the event loop never waits for one.
// A call that arrives while another runs waits for it.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace shell {

class CallQueue {
public:
    using Task = std::function<void()>;

    // Starts the thread; throws std::system_error when it cannot be made.
    CallQueue();
    // stop().
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Queues `run`, to be run on the worker after everything queued before
    // it. When the queue is stopped before `run` starts, `dropped` runs in
    // its place, on the thread that stops it (or at once, on the caller's
    // thread, once the queue is stopped). Any thread. Neither may throw.
    void push(Task run, Task dropped);

    // True when nothing runs and nothing waits. Any thread.
    bool idle() const;

    // Lets the task that runs finish, drops those still waiting and ends
    // the thread. Later calls do nothing. Not from a task.
    void stop();

private:
    struct Entry {
        Task run;
        Task dropped;
    };
    void work();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> waiting_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace shell
