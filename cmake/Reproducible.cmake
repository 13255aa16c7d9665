# Byte-for-byte reproducible executables (tools/make-installers turns this
# on): the same commit and release, built at another path or time, give the
# same bytes. Off by default, so that a developer's build keeps its real
# paths for the debugger.
#
# What would otherwise differ between two builds, and what fixes it:
#  - paths: the checkout, the build folder and the decoder's source are
#    written as fixed names wherever the compiler records a path (__FILE__,
#    debug information, the assembler's file symbol), with -ffile-prefix-map;
#  - dates: the linker puts SOURCE_DATE_EPOCH (set by the caller, from the
#    checkout's last commit) into the PE header's time stamp, and GCC into
#    __DATE__ and __TIME__; a build without it would take the clock, so the
#    configure stops;
#  - static archives: written with `D` (zero dates, owners and modes), and
#    indexed the same way, so that nothing in them depends on the clock;
#  - the symbol table: it names every object and source file of the link
#    by path, and no player needs it, so the executables are stripped
#    (after the PE image has been pointed at its load configuration, which
#    reads that table).
# The version resource is made from the project's version alone, the
# release items are linked in the order of tools/hm2release.py, and the
# sources in the order of the lists in CMakeLists.txt.

option(HM2_REPRODUCIBLE "Build byte-for-byte reproducible executables (needs SOURCE_DATE_EPOCH)" OFF)

if(HM2_REPRODUCIBLE)
  if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} OR NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "HM2_REPRODUCIBLE needs SOURCE_DATE_EPOCH (seconds since 1970) in the "
      "environment of the configure and of the build; tools/make-installers sets it")
  endif()
  set(_maps ${CMAKE_SOURCE_DIR}=hollowmere2 ${CMAKE_BINARY_DIR}=build)
  if(XDELTA3_SOURCE_DIR)
    get_filename_component(_xd ${XDELTA3_SOURCE_DIR} REALPATH)
    list(APPEND _maps ${XDELTA3_SOURCE_DIR}=xdelta3 ${_xd}=xdelta3)
  endif()
  # GCC takes the last map that matches a path, so the build folder and the
  # decoder's source win over the checkout that may hold them.
  foreach(map ${_maps})
    add_compile_options(-ffile-prefix-map=${map})
  endforeach()
  foreach(lang C CXX ASM)
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qD <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")
  endforeach()
endif()

# hm2_reproducible_strip(TARGET): strips TARGET's file after its link (and
# after any earlier POST_BUILD step of it) when HM2_REPRODUCIBLE is on.
function(hm2_reproducible_strip target)
  if(HM2_REPRODUCIBLE)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_STRIP} --strip-all $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()
