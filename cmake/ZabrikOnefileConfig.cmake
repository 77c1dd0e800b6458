# The CMake package of an installed zabrik-onefile:
#   find_package(ZabrikOnefile)
#   zabrik_onefile_add_executable(<target> OUTPUT <file.exe> APP_DIR <dir> MODULE <rel>
#                                 [OPTIONS <build options>...] [DEPENDS <files or targets>...])
# The tool is the one installed with this file, found relative to it, as the
# imported executable ZabrikOnefile::zabrik-onefile.
get_filename_component(_zabrik_onefile_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(NOT TARGET ZabrikOnefile::zabrik-onefile)
  add_executable(ZabrikOnefile::zabrik-onefile IMPORTED)
  set_target_properties(ZabrikOnefile::zabrik-onefile PROPERTIES
                        IMPORTED_LOCATION "${_zabrik_onefile_prefix}/bin/zabrik-onefile")
endif()
unset(_zabrik_onefile_prefix)

# Adds <target>, built as part of "all", which runs zabrik-onefile build to
# turn the application directory APP_DIR into the onefile executable OUTPUT,
# MODULE (relative to APP_DIR) being the application module. OPTIONS go to
# zabrik-onefile build as they stand (--product, --subsystem, ...). DEPENDS
# names what fills APP_DIR: files or targets, which are built first. Relative
# OUTPUT and APP_DIR are taken from the current binary directory.
function(zabrik_onefile_add_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 ONEFILE "" "OUTPUT;APP_DIR;MODULE" "OPTIONS;DEPENDS")
  foreach(required IN ITEMS OUTPUT APP_DIR MODULE)
    if(NOT ONEFILE_${required})
      message(FATAL_ERROR "zabrik_onefile_add_executable(${target}): ${required} is missing")
    endif()
  endforeach()
  if(ONEFILE_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zabrik_onefile_add_executable(${target}): unknown arguments ${ONEFILE_UNPARSED_ARGUMENTS}")
  endif()
  get_filename_component(output "${ONEFILE_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(app_dir "${ONEFILE_APP_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND ZabrikOnefile::zabrik-onefile build --app-dir "${app_dir}" --module "${ONEFILE_MODULE}" -o "${output}"
            ${ONEFILE_OPTIONS}
    DEPENDS ${ONEFILE_DEPENDS} ZabrikOnefile::zabrik-onefile
    COMMENT "Building ${ONEFILE_OUTPUT} from ${ONEFILE_APP_DIR}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
endfunction()
