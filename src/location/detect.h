#pragma once

#include "shell/records.h"

namespace location {

// Finds the game's folder through Steam's own records without asking the
// user. Changes nothing, keeps nothing, never fails: every fault on the way
// only means fewer folders to try.
shell::DetectResult detect_game();

}  // namespace location
