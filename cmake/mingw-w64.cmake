# Cross-build for 64-bit Windows with Debian's mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HM2_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model gives the C++ runtime std::mutex and std::thread,
# which GoogleTest needs; everything is linked statically all the same.
set(CMAKE_C_COMPILER ${HM2_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HM2_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HM2_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${HM2_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests of the Windows build run under Wine.
find_program(HM2_WINE NAMES wine wine64)
if(HM2_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HM2_WINE})
endif()
