// The DLLs that the application module needs and cannot find, for the
// failure dialog of a load that failed: read from the import tables of the
// module and of the DLLs beside it, each file mapped and every read checked
// against its size.
#pragma once

#include <cstddef>

// Calls found(name, length, context) for each DLL that the PE image in
// image[0, size) imports, in the order of its import directory; the names
// are as the image spells them, at most import_name_limit bytes. Returns
// false, after the names found so far, when the bytes hold no PE image whose
// import directory and names lie within them; a image without imports is
// true with no call.
constexpr std::size_t import_name_limit = 255;
bool walk_import_names(const unsigned char* image, std::size_t size,
                       void (*found)(const char* name, std::size_t length, void* context), void* context);

// Writes into note (capacity units, terminator included) a sentence that
// names each DLL that the module at module_path imports, itself or through a
// DLL that its folder holds, and that neither that folder nor the system
// directory holds; API sets ("api-" and "ext-" names), which the system
// resolves without a file, are never named. Empty when none is found or no
// file can be read; a note that does not fit ends early.
void name_missing_imports(const wchar_t* module_path, wchar_t* note, std::size_t capacity);
