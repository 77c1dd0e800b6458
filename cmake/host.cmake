# Host preset: the subsystems on the platform test double, under
# AddressSanitizer and UndefinedBehaviorSanitizer, tested with GoogleTest.
find_package(GTest REQUIRED)

set(ZABRIK_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

add_library(zabrik_logic STATIC ${ZABRIK_SUBSYSTEM_SOURCES} ${CMAKE_SOURCE_DIR}/launcher/build_settings.cpp)
target_include_directories(zabrik_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(zabrik_logic PRIVATE ${ZABRIK_WARNINGS} ${ZABRIK_SANITIZERS})
target_link_options(zabrik_logic PUBLIC ${ZABRIK_SANITIZERS})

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
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
