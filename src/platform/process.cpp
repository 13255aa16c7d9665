// The plain form of run_process, on the streamed form of the backends.

#include "platform/process.h"

namespace platform {

Result<ProcessResult> run_process(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const std::vector<std::string>& without_environment) {
    std::string output;
    ProcessStreams streams;
    streams.without_environment = without_environment;
    // Appends by explicit length, so zero bytes in the output are kept; it always succeeds, so it
    // never makes the run end the child early.
    streams.on_output = [&output](std::span<const std::byte> piece) -> Result<void> {
        output.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return {};
    };
    // The ProcessStreams argument picks the streamed overload, so this is no recursion.
    auto run = run_process(program, arguments, streams);
    // On failure the error goes back alone and output gathered so far is dropped.
    if (run) run->standard_output = std::move(output);
    return run;
}

}  // namespace platform
