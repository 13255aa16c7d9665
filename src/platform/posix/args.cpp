/*
 * Copies argv[0] through argv[argc - 1] into strings of their own.
 */
#include "platform/args.h"

namespace platform {

std::vector<std::string> program_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
