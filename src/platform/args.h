#pragma once
// The process's argument list as UTF-8 texts, argument 0 first.
// Win32: taken from the UTF-16 command line (GetCommandLineW) and split by
// the system's own rules; argc/argv are not used. POSIX: argv as given.

#include <string>
#include <vector>

namespace platform {

std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace platform
