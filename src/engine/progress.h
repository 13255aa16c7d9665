#pragma once
// How install and restore tell their caller how far they have got. The
// window forwards each report to the page; test mode passes no sink.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace engine {

enum class Step { checking, backup, applying, verifying, restoring };

struct Progress {
    std::string key;         // the file being handled ("a036")
    std::size_t number = 0;  // its place in the run, from 1
    std::size_t count = 0;   // how many files the run has
    Step step = Step::checking;
    // The share of the whole run done so far, by bytes read and written,
    // from 0 to 1; it never goes back within one run.
    double fraction = 0;
};

// Called on the thread that runs the operation, often (several times a
// second while a large file is copied or decoded); it must return quickly
// and must not call back into the engine. An empty sink is never called.
using ProgressSink = std::function<void(const Progress&)>;

}  // namespace engine
