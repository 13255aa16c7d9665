#pragma once
// Work done ahead on a second thread: the hashes and decodes of game files
// that install will want later, taken while the calling thread does
// something else.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

// Jobs done in order on a second thread, each told on the calling thread
// once it is wanted. A job wanted before the second thread got to it is done
// there and then on the calling thread, so that what is wanted next never
// waits for work that is wanted later. Where no thread can be started, each
// job is done when it is wanted. A job keeps its own result (in what it
// captured); the queue only says when it is done.
class WorkAhead {
public:
    // Told how many more bytes a job has read or written; the counts of one
    // job add up to its whole.
    using Advanced = std::function<void(std::uint64_t bytes)>;
    using Job = std::function<void(const Advanced&)>;

    explicit WorkAhead(std::vector<Job> jobs);
    // Starts no job after the one under way, and waits for that one.
    ~WorkAhead();
    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    // Returns once job `index` is done; meanwhile `seen` is told on the
    // calling thread how many bytes it has handled so far, going forwards
    // only (0 first, the whole at the end). Each job is taken once.
    void take(std::size_t index, const std::function<void(std::uint64_t)>& seen);

private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace engine
