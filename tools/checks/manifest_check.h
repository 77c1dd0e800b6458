// The check of a user's own application manifest (--manifest): enough of
// its XML to tell an application manifest from the wrong file before
// anything is written; Windows checks the rest when it loads the executable.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The namespace of the manifest's root element.
constexpr char manifest_namespace[] = "urn:schemas-microsoft-com:asm.v1";

// What makes bytes no application manifest, as the end of a sentence that
// begins "it ...": not UTF-8 (a byte order mark aside) or
// holding a NUL; no root element named assembly, with or without a prefix,
// after the XML declaration, comments and processing instructions; a root
// element outside manifest_namespace; or no closing tag of that element at
// the end (comments and processing instructions aside). None when the bytes
// pass. A pure function of the bytes: it reads nothing else and never throws.
std::optional<std::string> application_manifest_fault(std::string_view bytes);

// The bytes of the manifest file at path, checked with
// application_manifest_fault. Throws tool_error, naming the file, when it
// cannot be read or fails the check.
std::string read_application_manifest(const std::filesystem::path& path);
