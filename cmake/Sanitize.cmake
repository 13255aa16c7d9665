# Builds made to find faults rather than for players.
#
# HM2_SANITIZE: a -fsanitize= list, for instance "address,undefined", for the
# installer, its layer libraries (through hm2_platform, which every layer
# links) and everything linked with them (tests, fuzz targets). The decoder is left alone: it is a static C program built from
# Debian's source that the installer only runs, and a static program cannot
# carry the sanitizers' runtimes. Any report ends the process (no recovery),
# so a test that triggers one fails.
#
# HM2_FUZZ: the libFuzzer targets under tests/fuzz (Clang only; the fuzz
# preset adds fuzzer-no-link to HM2_SANITIZE so the core is instrumented).

set(HM2_SANITIZE "" CACHE STRING "Sanitizers for the installer and its tests (a -fsanitize= list)")
option(HM2_FUZZ "Build the libFuzzer targets of tests/fuzz (Clang)" OFF)

if(HM2_SANITIZE)
  target_compile_options(hm2_platform PUBLIC -fsanitize=${HM2_SANITIZE} -fno-omit-frame-pointer
                         -fno-sanitize-recover=all)
  target_link_options(hm2_platform PUBLIC -fsanitize=${HM2_SANITIZE})
  if(NOT WIN32 AND HM2_SANITIZE MATCHES "address")
    # LeakSanitizer cannot stop the threads of a process that loaded GTK with
    # dlopen (its tracer faults on their thread-local storage), so these
    # builds also link WebKitGTK at start; the window still finds it through
    # dlopen, which then returns the library already loaded.
    target_link_libraries(hm2_platform PUBLIC ${WEBKITGTK_LINK_LIBRARIES})
  endif()
endif()

if(HM2_FUZZ)
  add_subdirectory(${CMAKE_SOURCE_DIR}/tests/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()
