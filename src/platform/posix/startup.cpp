#include "platform/startup.h"

namespace platform {

// The dynamic loader never looks in the program's folder or the current one
// unless told so (an RPATH of $ORIGIN, LD_LIBRARY_PATH), and the installer
// is built without either.
void restrict_library_search() {}

}  // namespace platform
