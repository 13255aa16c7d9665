cmake_minimum_required(VERSION 3.25)
# Checks a built Windows executable: it imports only system DLLs (so it runs
# with nothing beside it) and, when SUBSYSTEM is given, its PE subsystem.
# Run as: cmake -DOBJDUMP=... -DIMAGE=... [-DSUBSYSTEM="Windows GUI"] -P CheckWindowsImage.cmake

set(allowed ADVAPI32.dll bcrypt.dll KERNEL32.dll msvcrt.dll SHELL32.dll USER32.dll GDI32.dll
            ole32.dll OLEAUT32.dll shlwapi.dll COMCTL32.dll api-ms-win-crt-runtime-l1-1-0.dll)
string(TOLOWER "${allowed}" allowed)

execute_process(COMMAND ${OBJDUMP} -p ${IMAGE} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump could not read ${IMAGE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "${IMAGE} imports no DLL at all; is it a PE image?")
endif()
foreach(entry ${names})
  string(REPLACE "DLL Name: " "" dll "${entry}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST allowed)
    message(FATAL_ERROR "${IMAGE} needs ${dll}, which is not a system DLL")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(SUBSYSTEM)
  string(REGEX MATCH "Subsystem[ \t]+[0-9a-fA-F]+[ \t]+\\(([^)]+)\\)" _ "${dump}")
  if(NOT CMAKE_MATCH_1 STREQUAL SUBSYSTEM)
    message(FATAL_ERROR "${IMAGE} has subsystem '${CMAKE_MATCH_1}', expected '${SUBSYSTEM}'")
  endif()
endif()
