# The release that the installer carries: data.json, patched.json,
# earlier.json (the earlier releases it updates) and the six payloads. PATCH_RELEASE_DIR names a translator's release folder; without it
# the build makes the small synthetic sample release from tools/.

set(PATCH_RELEASE_DIR "" CACHE PATH
  "Release folder to embed (data.json, patched.json, earlier.json and the six payloads); the sample release when empty")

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
set(HM2_RELEASE_ITEMS data.json patched.json earlier.json ${HM2_PAYLOAD_NAMES})

# earlier.json: {"earlierReleases": [{"version": "1.9.4", "expectedPatchedMd5":
# {"a036": "<digest>", ...}}, ...]}, each version once and none the release's
# own (tools/make-release writes it so).
function(hm2_check_earlier_releases dir _file)
  file(READ "${_file}" _text)
  string(JSON _type ERROR_VARIABLE _err TYPE "${_text}" earlierReleases)
  if(_err OR NOT _type STREQUAL "ARRAY")
    message(FATAL_ERROR "The release's ${_file} lacks earlierReleases (ARRAY)")
  endif()
  file(READ "${dir}/data.json" _data)
  string(JSON _current GET "${_data}" Info PatchVersion)
  string(JSON _count LENGTH "${_text}" earlierReleases)
  set(_seen)
  if(_count GREATER 0)
    math(EXPR _last "${_count} - 1")
    foreach(i RANGE ${_last})
      string(JSON _type ERROR_VARIABLE _err TYPE "${_text}" earlierReleases ${i} version)
      if(_err OR NOT _type STREQUAL "STRING")
        message(FATAL_ERROR "The release's ${_file}: entry ${i} of earlierReleases lacks version (STRING)")
      endif()
      string(JSON _version GET "${_text}" earlierReleases ${i} version)
      if(_version STREQUAL "")
        message(FATAL_ERROR "The release's ${_file}: entry ${i} of earlierReleases has an empty version")
      endif()
      if(_version STREQUAL _current)
        message(FATAL_ERROR "The release's ${_file} lists its own version ${_current} as an earlier release")
      endif()
      if("${_version}" IN_LIST _seen)
        message(FATAL_ERROR "The release's ${_file} lists version ${_version} twice")
      endif()
      list(APPEND _seen "${_version}")
      string(JSON _type ERROR_VARIABLE _err TYPE "${_text}" earlierReleases ${i} expectedPatchedMd5)
      if(_err OR NOT _type STREQUAL "OBJECT")
        message(FATAL_ERROR "The release's ${_file}: entry ${i} of earlierReleases lacks expectedPatchedMd5 (OBJECT)")
      endif()
      string(JSON _keys LENGTH "${_text}" earlierReleases ${i} expectedPatchedMd5)
      if(_keys GREATER 0)
        math(EXPR _last_key "${_keys} - 1")
        foreach(k RANGE ${_last_key})
          string(JSON _key MEMBER "${_text}" earlierReleases ${i} expectedPatchedMd5 ${k})
          string(JSON _type TYPE "${_text}" earlierReleases ${i} expectedPatchedMd5 ${_key})
          if(NOT _type STREQUAL "STRING")
            message(FATAL_ERROR "The release's ${_file}: the digest of ${_key} in version ${_version} is no STRING")
          endif()
        endforeach()
      endif()
    endforeach()
  endif()
endfunction()

# A translator's release is checked as far as its form goes, so that a wrong
# folder stops the build here rather than every run of the installer (which
# reads data.json strictly as it starts each operation and ends with exit
# code 101 when it cannot). The digests are the translators' own.
function(hm2_check_release dir)
  foreach(doc "${dir}/data.json" "${dir}/patched.json" "${HM2_RELEASE_EARLIER_JSON}")
    file(READ "${doc}" _text)
    string(JSON _type ERROR_VARIABLE _err TYPE "${_text}")
    if(_err OR NOT _type STREQUAL "OBJECT")
      message(FATAL_ERROR "The release's ${doc} is not a JSON object: ${_err}")
    endif()
  endforeach()
  file(READ "${dir}/data.json" _text)
  # Each entry: the JSON type, then the path of member names.
  foreach(member "OBJECT FilesInfo" "ARRAY FilesInfo ListOriFiles" "ARRAY FilesInfo ListXdeltaFiles"
                 "ARRAY FilesInfo ListMd5Files" "OBJECT Info" "STRING Info PatchVersion")
    string(REPLACE " " ";" _keys "${member}")
    list(POP_FRONT _keys _want)
    string(JSON _type ERROR_VARIABLE _err TYPE "${_text}" ${_keys})
    if(_err OR NOT _type STREQUAL _want)
      string(REPLACE ";" " / " _name "${_keys}")
      message(FATAL_ERROR "The release's ${dir}/data.json lacks ${_name} (${_want})")
    endif()
  endforeach()
  file(READ "${dir}/patched.json" _text)
  string(JSON _type ERROR_VARIABLE _err TYPE "${_text}" expectedPatchedMd5)
  if(_err OR NOT _type STREQUAL "OBJECT")
    message(FATAL_ERROR "The release's ${dir}/patched.json lacks expectedPatchedMd5 (OBJECT)")
  endif()
  hm2_check_earlier_releases("${dir}" "${HM2_RELEASE_EARLIER_JSON}")
  # The decoder knows VCDIFF with xdelta3's application header and no
  # secondary compressor or code table of its own (`xdelta3 -e -S none`).
  foreach(name ${HM2_PAYLOAD_NAMES})
    file(READ "${dir}/${name}" _head LIMIT 5 HEX)
    if(NOT _head MATCHES "^d6c3c400(00|04)$")
      message(FATAL_ERROR "The release's ${dir}/${name} is no VCDIFF payload without secondary "
        "compression (it starts with ${_head}, not d6c3c40004): make it with tools/make-release")
    endif()
  endforeach()
endfunction()

if(PATCH_RELEASE_DIR)
  get_filename_component(HM2_RELEASE_DIR "${PATCH_RELEASE_DIR}" ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
  foreach(item ${HM2_RELEASE_ITEMS})
    if(item STREQUAL "earlier.json")
      continue()
    endif()
    if(NOT EXISTS "${HM2_RELEASE_DIR}/${item}" OR IS_DIRECTORY "${HM2_RELEASE_DIR}/${item}")
      message(FATAL_ERROR "The release folder ${HM2_RELEASE_DIR} lacks ${item}")
    endif()
  endforeach()
  # A release folder made before earlier releases were listed has no
  # earlier.json: it lists none, and the build carries that empty list.
  set(HM2_RELEASE_EARLIER_JSON "${HM2_RELEASE_DIR}/earlier.json")
  if(NOT EXISTS "${HM2_RELEASE_EARLIER_JSON}")
    set(HM2_RELEASE_EARLIER_JSON "${CMAKE_BINARY_DIR}/release-lists-no-earlier/earlier.json")
    file(WRITE "${HM2_RELEASE_EARLIER_JSON}" "{\"earlierReleases\": []}\n")
  elseif(IS_DIRECTORY "${HM2_RELEASE_EARLIER_JSON}")
    message(FATAL_ERROR "The release folder ${HM2_RELEASE_DIR} holds a folder earlier.json")
  endif()
  hm2_check_release("${HM2_RELEASE_DIR}")
  set(HM2_EMBEDS_SAMPLE OFF)
else()
  find_program(HM2_XDELTA3_ENCODER NAMES xdelta3 REQUIRED)
  set(HM2_SAMPLE_DIR ${CMAKE_BINARY_DIR}/sample)
  set(HM2_RELEASE_DIR ${HM2_SAMPLE_DIR}/release)
  set(_outputs)
  foreach(item ${HM2_RELEASE_ITEMS})
    list(APPEND _outputs ${HM2_RELEASE_DIR}/${item})
  endforeach()
  # The sample has an earlier release too (1.9.4, other translated bytes in
  # some files), which the sample release lists: an installer of each makes
  # an update to try.
  set(HM2_EARLIER_RELEASE_DIR ${HM2_SAMPLE_DIR}/release-1.9.4)
  foreach(item ${HM2_RELEASE_ITEMS})
    list(APPEND _outputs ${HM2_EARLIER_RELEASE_DIR}/${item})
  endforeach()
  add_custom_command(
    OUTPUT ${_outputs}
    COMMAND ${HM2_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-sample-game --scale small --out ${HM2_SAMPLE_DIR}/game
    COMMAND ${HM2_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-release
            --original ${HM2_SAMPLE_DIR}/game/original
            --translated ${HM2_SAMPLE_DIR}/game/earlier
            --version 1.9.4
            --changelog ${CMAKE_SOURCE_DIR}/tools/sample/changelog.txt
            --xdelta3 ${HM2_XDELTA3_ENCODER}
            --out ${HM2_EARLIER_RELEASE_DIR}
    COMMAND ${HM2_PYTHON} ${CMAKE_SOURCE_DIR}/tools/make-release
            --original ${HM2_SAMPLE_DIR}/game/original
            --translated ${HM2_SAMPLE_DIR}/game/translated
            --version 1.9.5
            --changelog ${CMAKE_SOURCE_DIR}/tools/sample/changelog.txt
            --xdelta3 ${HM2_XDELTA3_ENCODER}
            --earlier ${HM2_EARLIER_RELEASE_DIR}
            --out ${HM2_RELEASE_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/make-sample-game ${CMAKE_SOURCE_DIR}/tools/make-release
            ${CMAKE_SOURCE_DIR}/tools/hm2release.py ${CMAKE_SOURCE_DIR}/tools/sample/changelog.txt
    COMMENT "Making the sample game and its release"
    VERBATIM)
  add_custom_target(hm2_sample_release DEPENDS ${_outputs})
  set(HM2_EMBEDS_SAMPLE ON)
endif()
