// What the build can tell about the application's loading before anyone
// ships it: the module must be a DLL that the launcher can load and call,
// and every DLL that the module reaches through its imports should be in
// the payload beside it or part of Windows.
#pragma once

#include "tools/payload/app_directory.h"
#include "tools/payload/payload_listing.h"

#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

// Throws tool_error, in one line naming the module, unless module's file
// name has an extension (Windows' loader puts ".dll" after a name without
// one; any other extension loads as it is) and the file is a PE32+ image for
// x86-64, a DLL, and exports run_code. An export that is run_code in a C++
// compiler's decoration gets a hint to declare it extern "C".
void check_application_module(const payload_file& module);

// The DLLs below app_directory (files named *.dll, letter case ignored)
// that are x86-64 DLLs exporting run_code, as --module names them:
// relative to it, '/'-separated, in ascending order. At most
// max_examined_files files are looked at; those that cannot be read count
// as no module. For the message of a module that is not there.
std::vector<std::string> find_application_modules(const std::filesystem::path& app_directory);

// One warning line (without the tool's prefix) for each DLL that the
// module, or a payload DLL that its imports reach, imports, normally or
// delay-loaded, and that neither the payload provides nor Windows
// (is_windows_dll). The loader looks for them in the module's folder: an
// import is provided by the payload file of that name (letter case ignored,
// as Windows ignores it) in the importer's folder or the module's. A
// reached payload DLL that is not an x86-64 image gets a line too. files[0]
// is the module. DLLs loaded by name at run time cannot be seen.
std::vector<std::string> find_missing_imports(const std::vector<payload_file>& files);

// Writes, for each entry of a payload that is a PE image, its name and one
// line for every DLL it imports, with where it comes from: "payload",
// "Windows", "MISSING", or "UNUSABLE" for a payload file that the loader
// would find but cannot load (not an x86-64 DLL), as the build warns;
// delay-loaded ones are marked. The names' column fits the longest. The
// payload's entries lie at payload_start in in.
void list_payload_imports(std::istream& in, std::uint64_t payload_start, const std::vector<listed_entry>& entries,
                          std::ostream& out);
