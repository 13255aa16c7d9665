#pragma once
// Finding a desktop program by its name, as a shell would.

#include <optional>
#include <string>

namespace platform::posix {

// The first regular, executable file `name` in a folder of PATH. Empty and
// relative entries are skipped: they would name the current folder.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace platform::posix
