# The release that the installer carries: data.json, patched.json and the six
# payloads. PATCH_RELEASE_DIR names a translator's release folder; without it
# the build makes the small synthetic sample release from tools/.

set(PATCH_RELEASE_DIR "" CACHE PATH
  "Release folder to embed (data.json, patched.json and the six payloads); the sample release when empty")

set(HM2_PAYLOAD_NAMES
  a036.xdelta a021.xdelta a035.xdelta a038.xdelta a024.xdelta sharedassets0.assets.xdelta)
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
  find_program(HM2_PYTHON NAMES python3 REQUIRED)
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
