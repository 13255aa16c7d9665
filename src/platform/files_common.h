#pragma once
// What the two file backends (posix/files.cpp, win32/files.cpp) share; for
// them alone, not for the layers above.

#include <cstdint>
#include <string>

namespace platform {

// The error of a copy that ended after `copied` of the `size` bytes its
// source had when it was opened: the file shrank or changed meanwhile.
std::string short_copy_text(std::uint64_t copied, std::uint64_t size);

}  // namespace platform
