# Windows preset: the real launcher cross-compiled with mingw-w64, and the
# programs that test it under Wine.
set(ZABRIK_LAUNCHER_FLAGS -fno-exceptions -fno-rtti)
set(ZABRIK_LAUNCHER_LINK -static -municode -Wl,--no-insert-timestamp)

# Everything of the launcher but its entry.
add_library(launcher_core STATIC ${ZABRIK_SUBSYSTEM_SOURCES} ${CMAKE_SOURCE_DIR}/platform/windows.cpp)
target_include_directories(launcher_core PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(launcher_core PRIVATE ${ZABRIK_LAUNCHER_FLAGS})
target_link_libraries(launcher_core PUBLIC ${ZABRIK_ZLIB} kernel32)

# The launcher kit: the two complete launchers, with the default settings and
# no resources, and the default icon. zabrik-onefile build makes every
# executable from one of them by writing its payload, resources and settings
# into the image; it starts no compiler or linker. Sections at page-aligned
# file offsets can be mapped straight from the file; otherwise the loader
# may copy each of them, the payload's resource section included, into
# private memory.
set(ZABRIK_LAUNCHER_KIT ${CMAKE_BINARY_DIR}/launcher-kit)
set(launcher_kinds windows console)
set(launcher_entries gui_entry console_entry)
foreach(kind entry IN ZIP_LISTS launcher_kinds launcher_entries)
  add_executable(launcher-${kind} ${CMAKE_SOURCE_DIR}/launcher/${entry}.cpp)
  target_compile_options(launcher-${kind} PRIVATE ${ZABRIK_LAUNCHER_FLAGS} -municode)
  target_link_libraries(launcher-${kind} PRIVATE launcher_core)
  target_link_options(launcher-${kind} PRIVATE ${ZABRIK_LAUNCHER_LINK} -Wl,--file-alignment=4096 -s -m${kind})
  set_target_properties(launcher-${kind} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZABRIK_LAUNCHER_KIT})
endforeach()
add_custom_command(
  OUTPUT ${ZABRIK_LAUNCHER_KIT}/default.ico
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/resources/default.ico ${ZABRIK_LAUNCHER_KIT}/default.ico
  DEPENDS ${CMAKE_SOURCE_DIR}/resources/default.ico
  VERBATIM)
add_custom_target(launcher_kit ALL DEPENDS launcher-windows launcher-console ${ZABRIK_LAUNCHER_KIT}/default.ico)

# zabrik-onefile.exe, the tool for Windows.
add_subdirectory(tools)

# What scripts/package puts in the packages from this tree, one
# "package-name built-file" line each.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package-files.txt CONTENT
"zabrik-onefile.exe $<TARGET_FILE:zabrik-onefile>
launcher-windows.exe $<TARGET_FILE:launcher-windows>
launcher-console.exe $<TARGET_FILE:launcher-console>
default.ico ${ZABRIK_LAUNCHER_KIT}/default.ico
")
add_custom_target(package_files DEPENDS zabrik-onefile launcher_kit)

include(cmake/onefile.cmake)

# The sample application, built into one executable by the demo.
add_subdirectory(examples/sample_app)

# Tests under Wine, each in the build tree's own prefix.
set(ZABRIK_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/wine-run ${ZABRIK_WINE_PREFIX})
add_subdirectory(tests/windows)
