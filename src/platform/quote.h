#pragma once

#include <string>

namespace platform {

// One argument as the Windows C runtime's parser reads it back: quoted when it
// holds a space or a tab or is empty, backslashes doubled only where they come
// before a quote (written or closing), quotes escaped. Pure text; both
// platforms compile it so that the rule is tested everywhere.
std::string quote_windows_argument(const std::string& argument);

}  // namespace platform
