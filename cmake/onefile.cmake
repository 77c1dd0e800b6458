# add_onefile_executable(TARGET OUTPUT file.exe APP_DIR dir MODULE rel
#                        [OPTIONS build-options...] [DEPENDS files-or-targets...])
# Turns an application directory into a onefile executable with
# ./zabrik-onefile build, from the prebuilt launchers of this build tree's
# kit (ZABRIK_LAUNCHER_KIT); TARGET builds it as part of "all". DEPENDS
# names what fills the directory; the tool's dependency file adds every file
# and folder it read, so a file changed, added or removed there builds the
# executable again. TARGET's ZABRIK_ONEFILE_OUTPUT property holds its path.
# Ninja takes the tool's dependency file as it stands (CMake's rewriting of
# it drops the escapes of '#' and '$'), so the tool runs in the top build
# directory and names the output as Ninja does; the function keeps this
# file's policies.
cmake_policy(SET CMP0116 OLD)
function(add_onefile_executable target)
  cmake_parse_arguments(ONEFILE "" "OUTPUT;APP_DIR;MODULE" "OPTIONS;DEPENDS" ${ARGN})
  get_filename_component(output ${ONEFILE_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(app_dir ${ONEFILE_APP_DIR} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  file(RELATIVE_PATH build_output ${CMAKE_BINARY_DIR} ${output})
  set(depfile ${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.onefile.d)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E env ZABRIK_ONEFILE_KIT=${ZABRIK_LAUNCHER_KIT} ${CMAKE_SOURCE_DIR}/zabrik-onefile build
            --app-dir ${app_dir} --module ${ONEFILE_MODULE} -o ${build_output} --depfile ${depfile} ${ONEFILE_OPTIONS}
    DEPENDS ${ONEFILE_DEPENDS} launcher_kit $<TARGET_FILE:launcher-windows> $<TARGET_FILE:launcher-console>
            ${ZABRIK_LAUNCHER_KIT}/default.ico
    DEPFILE ${depfile}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Building ${ONEFILE_OUTPUT} from ${ONEFILE_APP_DIR}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  set_target_properties(${target} PROPERTIES ZABRIK_ONEFILE_OUTPUT ${output})
endfunction()
