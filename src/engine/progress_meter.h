#pragma once
// Turns the bytes that each step of an install or restore has read and
// written into Progress reports for the caller's sink. The run's steps and
// their sizes are planned up front, in the order the run takes them, so the
// fraction is the bytes of every earlier step plus those done in the current
// one, over the sum of all; it never goes back, and a step skipped (a file
// already translated) simply makes the next report jump.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/progress.h"

namespace engine {

class ProgressMeter {
public:
    // `keys`: the run's files in order; their count is each report's `count`.
    // With an empty sink every call does nothing.
    ProgressMeter(ProgressSink sink, std::vector<std::string> keys);

    // Appends a step of file `index` that reads and writes `bytes`.
    void plan(std::size_t index, Step step, std::uint64_t bytes);

    // `bytes` of the planned step done so far (more than planned counts as
    // all of it). Reports when the file or the step changed, or when the
    // fraction moved by a thousandth or more, so a sink sees a few thousand
    // reports a run at most, whatever the chunk size.
    void report(std::size_t index, Step step, std::uint64_t bytes);
    // The planned step done.
    void finish(std::size_t index, Step step) { report(index, step, UINT64_MAX); }
    // False when the sink is empty: nothing is ever reported.
    bool active() const { return static_cast<bool>(sink_); }

private:
    struct Planned {
        std::size_t index;
        Step step;
        std::uint64_t bytes;
        std::uint64_t before;  // the bytes of every step planned earlier
    };
    ProgressSink sink_;  // a copy: the meter may outlive the caller's sink
    std::vector<std::string> keys_;
    std::vector<Planned> steps_;
    std::uint64_t total_ = 0;
    Progress last_;
    bool reported_ = false;
};

}  // namespace engine
