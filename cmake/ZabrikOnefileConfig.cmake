# The CMake package of an installed zabrik-onefile:
#   find_package(ZabrikOnefile)
#   zabrik_onefile_add_executable(<target> OUTPUT <file.exe> APP_DIR <dir> MODULE <rel>
#                                 [OPTIONS <build options>...] [DEPENDS <files or targets>...])
# The tool is the one installed with this file, found relative to it, as the
# imported executable ZabrikOnefile::zabrik-onefile: zabrik-onefile.exe beside
# this file's folder in the win64 zip (cmake/ holds this file), else
# bin/zabrik-onefile of the prefix this file lies in (lib/cmake/ZabrikOnefile
# in the .deb).
if(EXISTS "${CMAKE_CURRENT_LIST_DIR}/../zabrik-onefile.exe")
  get_filename_component(_zabrik_onefile_tool "${CMAKE_CURRENT_LIST_DIR}/../zabrik-onefile.exe" ABSOLUTE)
else()
  get_filename_component(_zabrik_onefile_tool "${CMAKE_CURRENT_LIST_DIR}/../../../bin/zabrik-onefile" ABSOLUTE)
endif()
if(NOT TARGET ZabrikOnefile::zabrik-onefile)
  add_executable(ZabrikOnefile::zabrik-onefile IMPORTED)
  set_target_properties(ZabrikOnefile::zabrik-onefile PROPERTIES IMPORTED_LOCATION "${_zabrik_onefile_tool}")
endif()
unset(_zabrik_onefile_tool)

# The function keeps the policies set here. Ninja takes the tool's
# dependency file as it stands (CMake's rewriting of it, the policy's NEW
# behaviour, drops the escapes of '#' and '$'), so the tool runs in the top
# build directory and names the output as Ninja does: relative to that
# directory, or absolute outside it.
if(POLICY CMP0116)
  cmake_policy(SET CMP0116 OLD)
endif()

# Adds <target>, built as part of "all", which runs zabrik-onefile build to
# turn the application directory APP_DIR into the onefile executable OUTPUT,
# MODULE (relative to APP_DIR) being the application module. OPTIONS go to
# zabrik-onefile build as they stand (--product, --subsystem, ...); without a
# --version among them, the project's PROJECT_VERSION is the executable's
# version when it has one. DEPENDS names what fills APP_DIR: files or targets,
# which are built first. Relative OUTPUT and APP_DIR are taken from the
# current binary directory; the tool runs in the top binary directory, from
# which relative paths among OPTIONS are taken. The tool's dependency file tells the build system
# every file and folder it read, so a file changed, added to or removed from
# APP_DIR builds the executable again (with Ninja, and with the other
# generators from CMake 3.21 on). The target's ZABRIK_ONEFILE_OUTPUT property
# holds the executable's absolute path.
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
  set(options ${ONEFILE_OPTIONS})
  list(FILTER ONEFILE_OPTIONS INCLUDE REGEX "^--version(=.*)?$")
  if(NOT ONEFILE_OPTIONS AND NOT "${PROJECT_VERSION}" STREQUAL "")
    list(PREPEND options --version "${PROJECT_VERSION}")
  endif()
  set(depfile_arguments)
  if(CMAKE_GENERATOR MATCHES "Ninja" OR CMAKE_VERSION VERSION_GREATER_EQUAL 3.21)
    set(depfile "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.onefile.d")
    list(APPEND options --depfile "${depfile}")
    set(depfile_arguments DEPFILE "${depfile}")
  endif()
  file(RELATIVE_PATH build_output "${CMAKE_BINARY_DIR}" "${output}")
  if(build_output MATCHES "^\\.\\./")
    set(build_output "${output}")
  endif()
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${output_dir}"
    COMMAND ZabrikOnefile::zabrik-onefile build --app-dir "${app_dir}" --module "${ONEFILE_MODULE}" -o "${build_output}"
            ${options}
    DEPENDS ${ONEFILE_DEPENDS} ZabrikOnefile::zabrik-onefile
    ${depfile_arguments}
    WORKING_DIRECTORY "${CMAKE_BINARY_DIR}"
    COMMENT "Building ${ONEFILE_OUTPUT} from ${ONEFILE_APP_DIR}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${output}")
  set_target_properties(${target} PROPERTIES ZABRIK_ONEFILE_OUTPUT "${output}")
endfunction()
