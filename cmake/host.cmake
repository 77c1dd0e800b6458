# Host preset: the subsystems on the platform test double, under
# AddressSanitizer and UndefinedBehaviorSanitizer, tested with GoogleTest.
find_package(GTest REQUIRED)

set(ZABRIK_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_library(zabrik_logic STATIC ${ZABRIK_SUBSYSTEM_SOURCES})
target_include_directories(zabrik_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zabrik_logic PRIVATE ${ZABRIK_SANITIZERS})
target_link_options(zabrik_logic PUBLIC ${ZABRIK_SANITIZERS})
target_link_libraries(zabrik_logic PUBLIC ${ZABRIK_ZLIB})

add_subdirectory(tools)

# The libraries that the fuzz targets below exercise carry libFuzzer's
# coverage counters and comparison hooks: without them it sees only the
# harness's own branches and mutates blind. Outside a fuzz target the
# sanitizer runtime's empty hooks take the calls.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  foreach(library zabrik_logic payload_format onefile_tool)
    target_compile_options(${library} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
endif()

# The platform double, split by concern as its files say, and the fixture's
# support.
set(ZABRIK_DOUBLE_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/support/double_c_runtime.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/double_console_windows.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/double_files.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/double_processes.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/double_state.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/launcher_state.cpp)
# An object library: the logic below calls into every file of the double, so
# each is linked whole rather than picked from an archive before the logic.
add_library(platform_double OBJECT ${ZABRIK_DOUBLE_SOURCES})
target_include_directories(platform_double PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(platform_double PRIVATE ${ZABRIK_SANITIZERS})
target_link_libraries(platform_double PUBLIC zabrik_logic payload_format GTest::gtest)

set(ZABRIK_UNIT_SOURCES
  ${CMAKE_SOURCE_DIR}/tests/unit/application_module_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/cached_run_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/child_command_line_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/child_supervision_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/command_line_split_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/compressed_unpacking_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/created_file_deletion_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/dead_run_sweep_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/diagnostics_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/directory_creation_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/environment_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/error_dialog_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/executable_path_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/payload_unpacking_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/fault_injection_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/launcher_main_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/path_template_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/payload_check_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/payload_reader_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/platform_double_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/run_mark_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/run_stop_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/splash_screen_test.cpp)

# The tool's suites are a binary of their own, tool_unit_tests, below.
add_executable(unit_tests ${ZABRIK_UNIT_SOURCES})
target_compile_options(unit_tests PRIVATE ${ZABRIK_SANITIZERS})
target_link_libraries(unit_tests PRIVATE platform_double zabrik_logic GTest::gtest GTest::gtest_main)
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# zabrik-onefile's suites, on the tool's library. Two of them unpack what
# the tool packed with the launcher's code on the double.
add_executable(tool_unit_tests
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_app_directory_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_build_checks_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_command_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_compression_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_launcher_build_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_payload_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_pe_image_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_resources_test.cpp
  ${CMAKE_SOURCE_DIR}/tests/unit/tool_splash_test.cpp)
target_compile_options(tool_unit_tests PRIVATE ${ZABRIK_SANITIZERS})
target_link_libraries(tool_unit_tests PRIVATE onefile_tool platform_double zabrik_logic GTest::gtest GTest::gtest_main)
# Where the suites find the default icon and the README.
target_compile_definitions(tool_unit_tests PRIVATE ZABRIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
gtest_discover_tests(tool_unit_tests DISCOVERY_TIMEOUT 60)

# The console handler's threads under ThreadSanitizer. It cannot be mixed
# with AddressSanitizer, so the logic and the double are built a second time
# for a test binary of their own.
set(ZABRIK_THREAD_SANITIZER -fsanitize=thread -fno-omit-frame-pointer)

add_library(zabrik_logic_tsan STATIC ${ZABRIK_SUBSYSTEM_SOURCES})
target_include_directories(zabrik_logic_tsan PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zabrik_logic_tsan PRIVATE ${ZABRIK_THREAD_SANITIZER})
target_link_options(zabrik_logic_tsan PUBLIC ${ZABRIK_THREAD_SANITIZER})
target_link_libraries(zabrik_logic_tsan PUBLIC ${ZABRIK_ZLIB})

add_library(platform_double_tsan OBJECT ${ZABRIK_DOUBLE_SOURCES})
target_include_directories(platform_double_tsan PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(platform_double_tsan PRIVATE ${ZABRIK_THREAD_SANITIZER})
target_link_libraries(platform_double_tsan PUBLIC zabrik_logic_tsan GTest::gtest)

# The payload writer is built in again, with the thread sanitizer.
add_executable(console_handler_threads_tests ${CMAKE_SOURCE_DIR}/tests/unit/threads/console_handler_threads_test.cpp
               ${CMAKE_SOURCE_DIR}/tools/payload/payload_writer.cpp
               ${CMAKE_SOURCE_DIR}/tools/payload/entry_compression.cpp)
target_compile_options(console_handler_threads_tests PRIVATE ${ZABRIK_THREAD_SANITIZER})
target_link_libraries(console_handler_threads_tests PRIVATE platform_double_tsan zabrik_logic_tsan GTest::gtest
                      GTest::gtest_main)
# A reported race fails the test at once.
gtest_discover_tests(console_handler_threads_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:exitcode=66")

# The fuzz targets, on the double (the tool's readers on the tool's
# library), with AddressSanitizer. Each harness is built twice: with
# libFuzzer, for exploring with fresh seeds (scripts/fuzz-briefly), and with
# the fixed-seed main, whose run is the test: the corpus in
# tests/fuzz/corpus, then a fixed count of mutations from seed 1, the same
# inputs on every run: counts that take about half a minute each here,
# multiplied by ZABRIK_FUZZ_SCALE.
set(ZABRIK_FUZZ_SCALE 1 CACHE STRING "multiplier of the mutated inputs of each fixed-seed fuzz run in the tests")
set(ZABRIK_FUZZ_RUNS_payload 30000)
set(ZABRIK_FUZZ_RUNS_command_line 300000)
set(ZABRIK_FUZZ_RUNS_tool_readers 300000)
set(ZABRIK_FUZZ_RUNS_module_imports 100000)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  foreach(target payload command_line tool_readers module_imports)
    math(EXPR runs "${ZABRIK_FUZZ_RUNS_${target}} * ${ZABRIK_FUZZ_SCALE}")
    if(target STREQUAL "tool_readers")
      set(libraries onefile_tool)
    else()
      set(libraries platform_double zabrik_logic)
    endif()
    add_executable(${target}_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz/${target}_fuzz.cpp)
    target_compile_options(${target}_fuzz PRIVATE -fsanitize=fuzzer ${ZABRIK_SANITIZERS})
    target_link_options(${target}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target}_fuzz PRIVATE ${libraries})

    add_executable(${target}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/${target}_fuzz.cpp
                   ${CMAKE_SOURCE_DIR}/tests/fuzz/fixed_seed_main.cpp)
    target_compile_options(${target}_replay PRIVATE -fsanitize=fuzzer-no-link ${ZABRIK_SANITIZERS})
    target_link_libraries(${target}_replay PRIVATE ${libraries})
    add_test(NAME fuzz.${target}
             COMMAND $<TARGET_FILE:${target}_replay> --runs=${runs} --seed=1
                     ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${target}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 600)
  endforeach()
endif()

# The layering of the include lines: folders in dependency order, no circles
# between units, the tool taking only settings/ and the payload format.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME layers COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/check-layers ${CMAKE_SOURCE_DIR})
