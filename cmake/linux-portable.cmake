# The Linux executable that runs on any x86-64 system with glibc 2.31 or
# later (Debian 11, Ubuntu 20.04, SteamOS, ...): built by this machine's
# GCC 12 against a Debian 11 root as the sysroot, with libstdc++ and
# libcrypto linked in. Its dynamic needs are then only the C runtime's own
# libraries (libc, libm, libdl, libpthread, librt, the loader) and libgcc_s;
# tools/dev/check-linux-image checks the result.
#
# The root is the one tools/dev/setup makes with debootstrap (minbase with
# libc6-dev and libssl-dev), ${XDG_CACHE_HOME:-~/.cache}/hollowmere2/debian11-root;
# HM2_LINUX_SYSROOT names another.
#
# Assumptions, and what breaks if one is wrong:
# - The root's absolute library links were made relative (setup does it):
#   otherwise the linker follows a link such as libm.so -> /lib/... out of
#   the root into this machine's glibc 2.36, and the result needs 2.34+.
# - GCC 12's own C++ headers work over glibc 2.31's C headers. Its
#   libstdc++.a was built against glibc 2.36 and refers to two symbols that
#   2.31 lacks; src/platform/posix/glibc_compat.cpp defines them in the
#   executable. A newer GCC may refer to more: the image check names them.
# - libgcc stays shared: GCC 12's static unwinder (libgcc_eh) calls
#   _dl_find_object, which only glibc 2.35 has. libgcc_s.so.1 is part of
#   every glibc system.

set(HM2_LINUX_PORTABLE ON)
set(HM2_GCC_VERSION 12)
set(CMAKE_C_COMPILER gcc-${HM2_GCC_VERSION})
set(CMAKE_CXX_COMPILER g++-${HM2_GCC_VERSION})

if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(_hm2_cache "$ENV{XDG_CACHE_HOME}")
else()
  set(_hm2_cache "$ENV{HOME}/.cache")
endif()
set(HM2_LINUX_SYSROOT "${_hm2_cache}/hollowmere2/debian11-root" CACHE PATH
  "Debian 11 root to build the portable Linux executable against (tools/dev/setup makes it)")
# The compiler checks run in projects of their own, which see this file again
# but not the cache: they get the same root.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HM2_LINUX_SYSROOT)

set(_hm2_libc_dir ${HM2_LINUX_SYSROOT}/usr/lib/x86_64-linux-gnu)
if(NOT EXISTS "${_hm2_libc_dir}/libc.so" OR NOT EXISTS "${_hm2_libc_dir}/libcrypto.a")
  message(FATAL_ERROR "The portable Linux build needs a Debian 11 root with libc6-dev and libssl-dev at "
    "${HM2_LINUX_SYSROOT}: run tools/dev/setup, which makes it, or set HM2_LINUX_SYSROOT")
endif()

set(CMAKE_SYSROOT ${HM2_LINUX_SYSROOT})
# The C++ headers are GCC's own, which --sysroot would look for in the root.
set(CMAKE_CXX_FLAGS_INIT
  "-isystem /usr/include/c++/${HM2_GCC_VERSION} -isystem /usr/include/x86_64-linux-gnu/c++/${HM2_GCC_VERSION}")
# The start files and libraries of the root, never this machine's. The
# flags variables go into the build's shell command lines as they stand, and
# the root's path may hold spaces, quotes or "$" (a home folder's): each path
# is one single-quoted word there, a quote inside it written '\''.
function(_hm2_shell_word out text)
  string(REPLACE "'" "'\\''" text "${text}")
  set(${out} "'${text}'" PARENT_SCOPE)
endfunction()
_hm2_shell_word(_hm2_libc_word "${_hm2_libc_dir}")
_hm2_shell_word(_hm2_lib_word "${HM2_LINUX_SYSROOT}/lib/x86_64-linux-gnu")
set(_hm2_link_dirs "-B${_hm2_libc_word} -L${_hm2_libc_word} -L${_hm2_lib_word}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -shared-libgcc ${_hm2_link_dirs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -shared-libgcc ${_hm2_link_dirs}")
# glibc 2.31 keeps threads and dlopen in libpthread and libdl; the static
# libstdc++ and libcrypto that come after the program's objects need them.
set(CMAKE_CXX_STANDARD_LIBRARIES "-Wl,--no-as-needed -lpthread -ldl -Wl,--as-needed")

# Libraries and headers from the root only (libcrypto.a, OpenSSL 1.1.1's
# headers); programs (Python, xdelta3 for the sample release) from this
# machine. nlohmann/json is found with NO_CMAKE_FIND_ROOT_PATH, and the
# window's WebKitGTK headers come through this machine's pkg-config: its
# functions are only called through pointers that the window loads.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
