# The xdelta3 decoder that the installer carries, built from Debian's source
# package of xdelta3 3.0.11. The source is fetched into the build folder with
# `apt-get source` (a deb-src entry is needed) unless XDELTA3_SOURCE_DIR names
# an unpacked copy. It is never part of this repository.
#
# Built as a static program without external or secondary compression: the
# payloads are made with `-S none`, and external compression would need a
# shell and other programs on the player's machine.

set(XDELTA3_SOURCE_DIR "" CACHE PATH "Unpacked xdelta3 3.0.11 source (fetched with apt-get source when empty)")

if(NOT XDELTA3_SOURCE_DIR)
  set(_xd_fetch ${CMAKE_BINARY_DIR}/_deps/xdelta3)
  file(GLOB _xd_found LIST_DIRECTORIES true ${_xd_fetch}/xdelta3-3.0.11*/xdelta3.c)
  if(NOT _xd_found)
    file(MAKE_DIRECTORY ${_xd_fetch})
    message(STATUS "Fetching the xdelta3 source package with apt-get source")
    execute_process(COMMAND apt-get source --only-source xdelta3
                    WORKING_DIRECTORY ${_xd_fetch}
                    RESULT_VARIABLE _xd_rc OUTPUT_QUIET ERROR_VARIABLE _xd_err)
    file(GLOB _xd_found LIST_DIRECTORIES true ${_xd_fetch}/xdelta3-3.0.11*/xdelta3.c)
    if(NOT _xd_found)
      message(FATAL_ERROR "Could not fetch the xdelta3 3.0.11 source package "
        "(apt-get source xdelta3 exited with ${_xd_rc}: ${_xd_err}). "
        "Run tools/dev/setup, which adds the deb-src entry, or set XDELTA3_SOURCE_DIR.")
    endif()
  endif()
  get_filename_component(_xd_dir "${_xd_found}" DIRECTORY)
  set(XDELTA3_SOURCE_DIR "${_xd_dir}" CACHE PATH "" FORCE)
endif()

if(NOT EXISTS ${XDELTA3_SOURCE_DIR}/xdelta3.c)
  message(FATAL_ERROR "XDELTA3_SOURCE_DIR=${XDELTA3_SOURCE_DIR} holds no xdelta3.c")
endif()
file(STRINGS ${XDELTA3_SOURCE_DIR}/xdelta3-main.h _xd_version REGEX "Xdelta version 3\\.0\\.11")
if(NOT _xd_version)
  message(FATAL_ERROR "XDELTA3_SOURCE_DIR=${XDELTA3_SOURCE_DIR} is not xdelta3 3.0.11")
endif()

set(_xd_sources ${XDELTA3_SOURCE_DIR}/xdelta3.c)
if(WIN32)
  # The decoder reads its arguments and opens its files through the ANSI code
  # page; its manifest switches that to UTF-8 so that any folder name works.
  list(APPEND _xd_sources ${CMAKE_SOURCE_DIR}/cmake/xdelta3.rc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/cmake/xdelta3.rc PROPERTIES
    OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/xdelta3.manifest)
endif()

add_executable(hm2_xdelta3 ${_xd_sources})
set_target_properties(hm2_xdelta3 PROPERTIES
  OUTPUT_NAME xdelta3
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/decoder)
target_compile_definitions(hm2_xdelta3 PRIVATE
  XD3_MAIN=1 XD3_DEBUG=0 REGRESSION_TEST=0 SHELL_TESTS=0 VCDIFF_TOOLS=0
  SECONDARY_DJW=0 SECONDARY_FGK=0 SECONDARY_LZMA=0 EXTERNAL_COMPRESSION=0
  XD3_USE_LARGEFILE64=1 SIZEOF_SIZE_T=8 SIZEOF_UNSIGNED_LONG_LONG=8)
if(WIN32)
  target_compile_definitions(hm2_xdelta3 PRIVATE XD3_WIN32=1 SIZEOF_UNSIGNED_LONG=4)
  target_link_options(hm2_xdelta3 PRIVATE -static)
else()
  target_compile_definitions(hm2_xdelta3 PRIVATE SIZEOF_UNSIGNED_LONG=8)
  target_link_options(hm2_xdelta3 PRIVATE -static)
  target_link_libraries(hm2_xdelta3 PRIVATE m)
endif()
target_compile_options(hm2_xdelta3 PRIVATE -O2 -w)
