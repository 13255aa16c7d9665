#pragma once
// The bytes that wait in a ProcessFeed for its child: what the threads that
// fill the feed share with the run that empties it. Each backend's
// ProcessFeed::State builds on it with the way it rouses the run.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

struct FeedQueue {
    std::mutex mutex;
    std::string waiting;
    bool closed = false;
    bool ended = false;  // the run is over, or the child closed its input

    // Queues all of `bytes`, or nothing and false: after close(), once the
    // run has ended, or when they would make more than `limit` bytes wait.
    bool push(std::string_view bytes, std::size_t limit) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (closed || ended || waiting.size() + bytes.size() > limit) return false;
        waiting.append(bytes);
        return true;
    }
    void close() {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
    }
    // Takes what waits into `into`; true when nothing more will come.
    bool take(std::string& into) {
        const std::lock_guard<std::mutex> lock(mutex);
        into += waiting;
        waiting.clear();
        return closed;
    }
    void end() {
        const std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        waiting.clear();
    }
};

}  // namespace platform
