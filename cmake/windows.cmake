# Windows preset: the real launcher cross-compiled with mingw-w64, and the
# programs that test it under Wine.
set(ZABRIK_LAUNCHER_FLAGS -fno-exceptions -fno-rtti)
set(ZABRIK_LAUNCHER_LINK -static -municode -Wl,--no-insert-timestamp)

# Everything of the launcher but its entry and its build settings; the
# onefile build links these with settings and resources of its own.
add_library(launcher_core STATIC ${ZABRIK_SUBSYSTEM_SOURCES} ${CMAKE_SOURCE_DIR}/platform/windows.cpp)
target_include_directories(launcher_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(launcher_core PRIVATE ${ZABRIK_WARNINGS} ${ZABRIK_LAUNCHER_FLAGS})
target_link_libraries(launcher_core PUBLIC kernel32)

add_library(launcher_entry_gui OBJECT ${CMAKE_SOURCE_DIR}/platform/gui_entry.cpp)
target_include_directories(launcher_entry_gui PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(launcher_entry_gui PRIVATE ${ZABRIK_LAUNCHER_FLAGS} -municode)
add_library(launcher_entry_console OBJECT ${CMAKE_SOURCE_DIR}/platform/console_entry.cpp)
target_include_directories(launcher_entry_console PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(launcher_entry_console PRIVATE ${ZABRIK_LAUNCHER_FLAGS} -municode)

# The bare launcher: default settings, no resources, so no payload.
add_executable(bare_launcher WIN32 $<TARGET_OBJECTS:launcher_entry_gui> ${CMAKE_SOURCE_DIR}/launcher/build_settings.cpp)
target_compile_options(bare_launcher PRIVATE ${ZABRIK_LAUNCHER_FLAGS})
target_link_libraries(bare_launcher PRIVATE launcher_core)
target_link_options(bare_launcher PRIVATE ${ZABRIK_LAUNCHER_LINK} -mwindows)

# Its console counterpart.
add_executable(bare_console_launcher $<TARGET_OBJECTS:launcher_entry_console> ${CMAKE_SOURCE_DIR}/launcher/build_settings.cpp)
target_compile_options(bare_console_launcher PRIVATE ${ZABRIK_LAUNCHER_FLAGS})
target_link_libraries(bare_console_launcher PRIVATE launcher_core)
target_link_options(bare_console_launcher PRIVATE ${ZABRIK_LAUNCHER_LINK} -mconsole)

# zabrik-onefile.exe, the tool for Windows.
add_subdirectory(tools)

# What scripts/package puts in the packages from this tree, one
# "package-name built-file" line each.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package-files.txt CONTENT
"zabrik-onefile.exe $<TARGET_FILE:zabrik-onefile>
launcher-windows.exe $<TARGET_FILE:bare_launcher>
launcher-console.exe $<TARGET_FILE:bare_console_launcher>
default.ico ${CMAKE_SOURCE_DIR}/resources/default.ico
")
add_custom_target(package_files DEPENDS zabrik-onefile bare_launcher bare_console_launcher)

include(cmake/onefile.cmake)

# The sample application, built into one executable by the demo.
add_subdirectory(examples/sample_app)

# Tests under Wine, each in the build tree's own prefix.
set(ZABRIK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run ${ZABRIK_WINE_PREFIX})
add_subdirectory(tests/windows)
