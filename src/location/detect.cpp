#include "location/detect.h"

namespace location {

shell::DetectResult detect_game() { return {}; }

}  // namespace location
