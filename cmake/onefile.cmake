# add_onefile_executable(TARGET OUTPUT file.exe APP_DIR dir MODULE rel
#                        [OPTIONS build-options...] [DEPENDS files-or-targets...])
# Turns an application directory into a onefile executable with
# ./zabrik-onefile build, linking the launcher of this build tree; TARGET
# builds it as part of "all". DEPENDS names what fills the directory.
function(add_onefile_executable target)
  cmake_parse_arguments(ONEFILE "" "OUTPUT;APP_DIR;MODULE" "OPTIONS;DEPENDS" ${ARGN})
  get_filename_component(output ${ONEFILE_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env ZABRIK_ONEFILE_KIT=${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/zabrik-onefile build
            --app-dir ${ONEFILE_APP_DIR} --module ${ONEFILE_MODULE} -o ${output} ${ONEFILE_OPTIONS}
    DEPENDS ${ONEFILE_DEPENDS} $<TARGET_FILE:launcher_core> ${CMAKE_SOURCE_DIR}/platform/gui_entry.cpp
            ${CMAKE_SOURCE_DIR}/platform/console_entry.cpp
    COMMENT "Building ${ONEFILE_OUTPUT} from ${ONEFILE_APP_DIR}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()
