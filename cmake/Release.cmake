# The release that the installer carries: data.json, patched.json and the six
# payloads. PATCH_RELEASE_DIR names a translator's release folder; without it
# the build makes the small synthetic sample release from tools/.

set(PATCH_RELEASE_DIR "" CACHE PATH
  "Release folder to embed (data.json, patched.json and the six payloads); the sample release when empty")

# The payload names come from the translators' tools, the one list of the
# release's files; configure runs again when it changes.
find_program(HM2_PYTHON NAMES python3 REQUIRED)
set(_names_source ${CMAKE_SOURCE_DIR}/tools/hm2release.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_names_source})
execute_process(COMMAND ${HM2_PYTHON} ${_names_source} payload-names
                OUTPUT_VARIABLE _names ERROR_VARIABLE _names_err RESULT_VARIABLE _names_rc)
string(STRIP "${_names}" _names)
string(REPLACE "\n" ";" HM2_PAYLOAD_NAMES "${_names}")
if(NOT _names_rc EQUAL 0 OR NOT HM2_PAYLOAD_NAMES)
  message(FATAL_ERROR "Could not read the payload names from ${_names_source}: ${_names_err}")
endif()
foreach(name ${HM2_PAYLOAD_NAMES})
  # They become file names in the release folder and texts in the program.
  if(NOT name MATCHES "^[A-Za-z0-9_][A-Za-z0-9._-]*$")
    message(FATAL_ERROR "${_names_source} names a payload '${name}', which is no plain file name")
  endif()
endforeach()
set(HM2_RELEASE_ITEMS data.json patched.json ${HM2_PAYLOAD_NAMES})

if(PATCH_RELEASE_DIR)
  get_filename_component(HM2_RELEASE_DIR "${PATCH_RELEASE_DIR}" ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
  foreach(item ${HM2_RELEASE_ITEMS})
    if(NOT EXISTS "${HM2_RELEASE_DIR}/${item}" OR IS_DIRECTORY "${HM2_RELEASE_DIR}/${item}")
      message(FATAL_ERROR "The release folder ${HM2_RELEASE_DIR} lacks ${item}")
    endif()
  endforeach()
  set(HM2_EMBEDS_SAMPLE OFF)
else()
  find_program(HM2_XDELTA3_ENCODER NAMES xdelta3 REQUIRED)
  set(HM2_SAMPLE_DIR ${CMAKE_BINARY_DIR}/sample)
  set(HM2_RELEASE_DIR ${HM2_SAMPLE_DIR}/release)
  set(_outputs)
  foreach(item ${HM2_RELEASE_ITEMS})
    list(APPEND _outputs ${HM2_RELEASE_DIR}/${item})
  endforeach()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${HM2_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-sample-game --scale small --out ${HM2_SAMPLE_DIR}/game
    COMMAND ${HM2_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-release
            --original ${HM2_SAMPLE_DIR}/game/original
            --translated ${HM2_SAMPLE_DIR}/game/translated
            --version 1.9.5
            --changelog ${CMAKE_SOURCE_DIR}/tools/sample/changelog.txt
            --xdelta3 ${HM2_XDELTA3_ENCODER}
            --out ${HM2_RELEASE_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-sample-game ${CMAKE_SOURCE_DIR}/tools/make-release
            ${CMAKE_SOURCE_DIR}/tools/hm2release.py ${CMAKE_SOURCE_DIR}/tools/sample/changelog.txt
    COMMENT "Making the sample game and its release"
    VERBATIM)
  add_custom_target(hm2_sample_release DEPENDS ${_outputs})
  set(HM2_EMBEDS_SAMPLE ON)
endif()
