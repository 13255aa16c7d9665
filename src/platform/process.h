#pragma once
// Running a child program to its end.
//
// The program is named by its full path (no search through PATH) and gets an
// argument vector, never a shell. The working folder is the caller's, and so
// is the environment but for the variables the run names to leave out. The
// child gets its three standard streams and nothing else of the caller's.
//
// Two forms. The streamed one, which each backend implements, feeds standard
// input from memory, or from a ProcessFeed that other threads fill while the
// child runs, and hands standard output over piece by piece as it arrives,
// collecting only standard error. The plain one, built on it, gives
// the child an empty standard input (closed at once) and collects both output
// streams. Either way every pipe is served at once, so a child that fills one
// pipe, or waits for input, cannot stall while another is being served.
//
// POSIX: posix_spawn with close-on-exec pipes and every other descriptor
// closed in the child, one poll over the pipes (and a feed's wake-up pipe),
// standard input written without blocking, waitpid retried on EINTR. A child ended by a signal
// reports 128 + the signal number. Writing to a child that has closed its
// input raises SIGPIPE; it is blocked on the calling thread for the run and
// the one it raised is taken back, so the process's own handling of SIGPIPE
// (anything else writing to a closed pipe) is left as it was.
// Win32: CreateProcessW with CREATE_UNICODE_ENVIRONMENT, STARTF_USESTDHANDLES
// and a handle list naming the three standard handles, so that the child
// inherits those and no other handle of the process; the command line is
// quoted by the standard rules (quote_windows_argument). The parent's pipe
// ends are not inheritable and are served with overlapped reads and writes
// waited on together (with a feed's event). The child runs in a job object that ends it when the
// process ends, so that no decoder is left writing to a pipe nobody reads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

struct ProcessResult {
    int exit_code = 0;
    std::string standard_output;  // empty in the streamed form
    std::string standard_error;
    // POSIX: the signal that ended the child, 0 when it exited (exit_code is
    // then 128 + the signal). Win32: always 0.
    int signal = 0;
};

// Standard input for a child that comes while it runs: other threads queue
// pieces, which the run writes to the child in order, as the child takes
// them. Made before the run, and outlives it.
class ProcessFeed {
public:
    // At most this many bytes wait for the child at a time.
    static constexpr std::size_t kLimit = 1u << 20;

    ProcessFeed();
    ~ProcessFeed();
    ProcessFeed(const ProcessFeed&) = delete;
    ProcessFeed& operator=(const ProcessFeed&) = delete;

    // Queues all of `bytes`, or nothing and false: after close(), once the
    // run has ended (or its child has closed its input), or when they would
    // make more than kLimit bytes wait. Never blocks on the child.
    bool push(std::string_view bytes);
    // No more input: the child's input is closed once what waits is written.
    void close();

    struct State;  // the backend's
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// What a streamed run exchanges with its child.
struct ProcessStreams {
    // Written to the child's standard input, which is then closed. A child
    // that exits or closes its input before taking all of it is no error of
    // the run: the rest is dropped and its exit code tells what happened.
    std::span<const std::byte> input;
    // Instead of `input`, when set: the child's input comes from here as it
    // is queued. The run then ends when the child has closed its standard
    // output and error (normally, when it ends), whether or not the feed was
    // closed; what is queued after that is refused.
    ProcessFeed* feed = nullptr;
    // Every piece of standard output, in order, as it arrives. An error ends
    // the child at once (killed and waited for) and becomes the run's error.
    std::function<Result<void>(std::span<const std::byte>)> on_output;
    // After each piece of input the child's pipe took: the bytes fed so far.
    // May be empty.
    std::function<void(std::uint64_t)> on_input;
    // Variables of the caller's environment that the child starts without
    // (Win32: compared ignoring case, as Windows compares them).
    std::vector<std::string> without_environment;
};

// Fails when the child cannot be started, or waiting for it or reading its
// exit code fails, or a pipe fails; the error is the system's text.
Result<ProcessResult> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& without_environment = {});

// The streamed form. Fails as the plain form does, and with the error of
// `streams.on_output` when that fails.
Result<ProcessResult> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const ProcessStreams& streams);

}  // namespace platform
