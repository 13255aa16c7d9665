# The xdelta3 decoder that the installer carries, built from Debian's source
# package of xdelta3 3.0.11. tools/dev/setup fetches that source (with
# `apt-get source`) into .deps/xdelta3; XDELTA3_SOURCE_DIR may name another
# unpacked copy. Configuring fetches nothing. The source is never part of this
# repository.
#
# Built as a static program without external or secondary compression: the
# payloads are made with `-S none`, and external compression would need a
# shell and other programs on the player's machine.

set(XDELTA3_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.deps/xdelta3" CACHE PATH
  "Unpacked xdelta3 3.0.11 source (tools/dev/setup fetches it into .deps/xdelta3)")

if(NOT EXISTS ${XDELTA3_SOURCE_DIR}/xdelta3.c)
  message(FATAL_ERROR "The xdelta3 source is missing: ${XDELTA3_SOURCE_DIR} holds no xdelta3.c. "
    "Run tools/dev/setup, which fetches it there (Debian's source package xdelta3), "
    "or set XDELTA3_SOURCE_DIR to an unpacked xdelta3 3.0.11 source.")
endif()
file(STRINGS ${XDELTA3_SOURCE_DIR}/xdelta3-main.h _xd_version REGEX "Xdelta version 3\\.0\\.11")
if(NOT _xd_version)
  message(FATAL_ERROR "XDELTA3_SOURCE_DIR=${XDELTA3_SOURCE_DIR} is not xdelta3 3.0.11")
endif()

set(_xd_sources ${XDELTA3_SOURCE_DIR}/xdelta3.c)
if(WIN32)
  # The decoder reads its arguments and opens its files through the ANSI code
  # page; its manifest switches that to UTF-8 so that any folder name works.
  # windres hands its input's path to the preprocessor through a shell, in
  # double quotes, where a "$" or a backquote of the checkout's path would
  # be expanded: it reads copies in the build folder.
  set(_xd_resources ${CMAKE_BINARY_DIR}/decoder-resources)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/xdelta3.rc ${_xd_resources}/xdelta3.rc COPYONLY)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/xdelta3.manifest ${_xd_resources}/xdelta3.manifest
                 COPYONLY)
  list(APPEND _xd_sources ${_xd_resources}/xdelta3.rc)
  set_source_files_properties(${_xd_resources}/xdelta3.rc PROPERTIES
    OBJECT_DEPENDS ${_xd_resources}/xdelta3.manifest)
endif()

add_executable(hm2_xdelta3 ${_xd_sources})
set_target_properties(hm2_xdelta3 PROPERTIES
  OUTPUT_NAME xdelta3
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/decoder)
# xdelta3's own build learns these sizes from its configure script; here
# they come from the compiler of the target (a cross compiler for Windows,
# where unsigned long has 4 bytes): CheckTypeSize compiles a probe and reads
# the sizes out of the object, so nothing needs to run.
include(CheckTypeSize)
foreach(type "size_t" "unsigned long" "unsigned long long")
  string(TOUPPER "HM2_SIZEOF_${type}" var)
  string(REPLACE " " "_" var "${var}")
  check_type_size("${type}" ${var} LANGUAGE C)
  if(NOT ${var})
    message(FATAL_ERROR "Could not find the size of ${type} for the decoder")
  endif()
endforeach()
target_compile_definitions(hm2_xdelta3 PRIVATE
  XD3_MAIN=1 XD3_DEBUG=0 REGRESSION_TEST=0 SHELL_TESTS=0 VCDIFF_TOOLS=0
  SECONDARY_DJW=0 SECONDARY_FGK=0 SECONDARY_LZMA=0 EXTERNAL_COMPRESSION=0
  XD3_USE_LARGEFILE64=1 SIZEOF_SIZE_T=${HM2_SIZEOF_SIZE_T}
  SIZEOF_UNSIGNED_LONG=${HM2_SIZEOF_UNSIGNED_LONG}
  SIZEOF_UNSIGNED_LONG_LONG=${HM2_SIZEOF_UNSIGNED_LONG_LONG})
if(HM2_LINUX_PORTABLE)
  # Against glibc 2.31 the decoder cannot be static: GCC 12's static
  # unwinder (libgcc_eh, which a static link takes) calls _dl_find_object,
  # glibc 2.35's. Linked to the root's C library it needs only libc and
  # libm, which every system the installer runs on has.
else()
  target_link_options(hm2_xdelta3 PRIVATE -static)
endif()
if(WIN32)
  target_compile_definitions(hm2_xdelta3 PRIVATE XD3_WIN32=1)
else()
  target_link_libraries(hm2_xdelta3 PRIVATE m)
endif()
target_compile_options(hm2_xdelta3 PRIVATE -O2 -w)
hm2_reproducible_strip(hm2_xdelta3)
