#include "platform/startup.h"

#include <windows.h>

#include <cstddef>

// The executable's load configuration, which the linker finds by this name
// and points the image's load-configuration directory at (GNU ld has no
// option for the dependent load flags before binutils 2.42). It is defined
// here, beside the function the entry point calls, so that linking the entry
// point always brings it in: an object of a static library that nothing
// refers to is left out of the link.
//
// Only two fields are set: Size, the length of this layout (0x70, the
// layout before control-flow guard, which every 64-bit Windows reads), and
// at offset 0x4E the dependent load flags (mingw-w64's headers still call
// the field Reserved1). No security cookie and no guard flags: the loader
// then leaves both alone, as for an image without a load configuration.
namespace {

constexpr IMAGE_LOAD_CONFIG_DIRECTORY64 load_configuration() {
    IMAGE_LOAD_CONFIG_DIRECTORY64 config{};
    config.Size = sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64);
    config.Reserved1 = LOAD_LIBRARY_SEARCH_SYSTEM32;
    return config;
}

}  // namespace

// Constant-initialized (constinit): the loader reads it before any code of
// ours runs.
extern "C" const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used;
extern "C" constinit const IMAGE_LOAD_CONFIG_DIRECTORY64 _load_config_used = load_configuration();

static_assert(sizeof(IMAGE_LOAD_CONFIG_DIRECTORY64) == 0x70);
static_assert(offsetof(IMAGE_LOAD_CONFIG_DIRECTORY64, Reserved1) == 0x4E);

namespace platform {

void restrict_library_search() {
    // Present since Windows 8 (and on 7 with KB2533623); a failure leaves the
    // standard search order, where the known DLLs and the executable's load
    // flags still hold, so there is nothing better to do than go on.
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace platform
