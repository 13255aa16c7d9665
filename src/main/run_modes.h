#pragma once
// The two run modes. `--selftest <mode> [gamePath]` as the first argument
// runs one operation and prints its record as one line of JSON; anything else
// opens the installer window.
//
// The process ends here and nowhere below: a layer under this one reports a
// fault to its caller, and only the entry point turns one into an exit code.

#include <string>
#include <vector>

namespace run_modes {

// Checks the patch data carried in the executable, then runs the mode the
// argument list asks for, and returns the exit code. A malformed manifest
// stops the program before either mode starts: 101, with the manifest's
// fault on standard error.
int run(const std::vector<std::string>& arguments);

// Test mode alone: the line it prints (record or usage line, with its LF).
std::string test_mode_output(const std::vector<std::string>& arguments);

}  // namespace run_modes
