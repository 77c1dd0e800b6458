// The DLLs that Windows itself provides to every application: the API sets
// and the system DLLs of current Windows versions. The compiler runtimes
// that Windows does not ship (the Visual C++ runtime DLLs, mingw's libgcc,
// libstdc++ and libwinpthread) are not among them: an application has to
// carry those.
#pragma once

#include <string_view>

// Whether Windows provides the DLL of this import name (letter case ignored;
// a name without an extension means name.dll, as for the loader).
bool is_windows_dll(std::string_view name);
