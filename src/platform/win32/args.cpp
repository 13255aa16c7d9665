/*
 * Builds the arguments from the process's wide command line, not the narrow argv, which cannot
 * hold characters outside the ANSI code page.
 */
#include "platform/args.h"

#include <windows.h>

#include <shellapi.h>

#include "platform/win32/wide.h"

namespace platform {

std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> out;
    int count = 0;
    const win32::LocalPtr<wchar_t*> list(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!list) return out;
    for (int i = 0; i < count; ++i) out.push_back(win32::from_wide(list.get()[i]));
    return out;
}

}  // namespace platform
