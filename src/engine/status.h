#pragma once

#include <string>

#include "shell/records.h"

namespace engine {

// Classifies the game folder: every target is hashed and judged original,
// translated or neither, and the folder is summed up as one state with its
// Spanish message. Only reads; the backups play no part.
shell::StatusResult get_status(const std::string& gamePath);

}  // namespace engine
