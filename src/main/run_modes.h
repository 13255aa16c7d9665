#pragma once
// The two run modes. `--selftest <mode> [gamePath]` as the first argument
// runs one operation and prints its record as one line of JSON; anything else
// opens the installer window.

#include <string>
#include <vector>

namespace app {

// Runs the mode the argument list asks for and returns the exit code.
int run(const std::vector<std::string>& arguments);

// Test mode alone: the line it prints (record or usage line, with its LF).
std::string test_mode_output(const std::vector<std::string>& arguments);

}  // namespace app
