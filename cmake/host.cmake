# Host preset: the subsystems on the platform test double, under
# AddressSanitizer and UndefinedBehaviorSanitizer, tested with GoogleTest.
find_package(GTest REQUIRED)

# Seconds each fuzz target runs in the test suite.
set(ZABRIK_FUZZ_SECONDS 30 CACHE STRING "seconds of each fuzz run in the tests")

set(ZABRIK_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_library(zabrik_logic STATIC ${ZABRIK_SUBSYSTEM_SOURCES})
target_include_directories(zabrik_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zabrik_logic PRIVATE ${ZABRIK_WARNINGS} ${ZABRIK_SANITIZERS})
target_link_options(zabrik_logic PUBLIC ${ZABRIK_SANITIZERS})
target_link_libraries(zabrik_logic PUBLIC ${ZABRIK_ZLIB})

add_subdirectory(tools)

file(GLOB ZABRIK_DOUBLE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cpp)
add_library(platform_double STATIC ${ZABRIK_DOUBLE_SOURCES})
target_include_directories(platform_double PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(platform_double PRIVATE ${ZABRIK_SANITIZERS})
target_link_libraries(platform_double PUBLIC zabrik_logic payload_format GTest::gtest)

file(GLOB ZABRIK_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${ZABRIK_UNIT_SOURCES})
target_compile_options(unit_tests PRIVATE ${ZABRIK_SANITIZERS})
target_link_libraries(unit_tests PRIVATE platform_double zabrik_logic GTest::gtest GTest::gtest_main)
# Where the tool's suites find the default icon.
target_compile_definitions(unit_tests PRIVATE ZABRIK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# The console handler's threads under ThreadSanitizer. It cannot be mixed
# with AddressSanitizer, so the logic and the double are built a second time
# for a test binary of their own.
set(ZABRIK_THREAD_SANITIZER -fsanitize=thread -fno-omit-frame-pointer)

add_library(zabrik_logic_tsan STATIC ${ZABRIK_SUBSYSTEM_SOURCES})
target_include_directories(zabrik_logic_tsan PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zabrik_logic_tsan PRIVATE ${ZABRIK_WARNINGS} ${ZABRIK_THREAD_SANITIZER})
target_link_options(zabrik_logic_tsan PUBLIC ${ZABRIK_THREAD_SANITIZER})
target_link_libraries(zabrik_logic_tsan PUBLIC ${ZABRIK_ZLIB})

add_library(platform_double_tsan STATIC ${ZABRIK_DOUBLE_SOURCES})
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

# libFuzzer targets of the payload walk and the child's command line, on
# the double, with AddressSanitizer. A short run of each is a test; the
# corpora in tests/fuzz/corpus seed them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  foreach(target payload command_line)
    add_executable(${target}_fuzz ${CMAKE_SOURCE_DIR}/tests/fuzz/${target}_fuzz.cpp)
    target_compile_options(${target}_fuzz PRIVATE -fsanitize=fuzzer ${ZABRIK_SANITIZERS})
    target_link_options(${target}_fuzz PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${target}_fuzz PRIVATE platform_double zabrik_logic)
    add_test(NAME fuzz.${target}
             COMMAND ${CMAKE_SOURCE_DIR}/scripts/fuzz-briefly $<TARGET_FILE:${target}_fuzz>
                     ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${target} ${ZABRIK_FUZZ_SECONDS})
    set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 300)
  endforeach()
endif()
