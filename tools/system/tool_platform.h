// What zabrik-onefile needs of the system it runs on, implemented once per
// system (tool_platform_posix.cpp, tool_platform_windows.cpp; CMake picks
// one): paths from and to the UTF-8 of arguments and messages, file status,
// the staging directory's creation and commit, the output file's writes,
// the environment and the tool's own location.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// The path that UTF-8 text names, and the UTF-8 form of a path. Linux takes
// and gives the bytes as they are. Windows converts to and from UTF-16; a
// lone surrogate in a path becomes its three-byte form (which the tool's
// UTF-8 checks refuse), so text and path convert back and forth unchanged.
std::filesystem::path utf8_path(std::string_view text);
std::string path_utf8(const std::filesystem::path& path);

// What separates the components of a path given relative to the app
// directory (--module): '/', and on Windows '\\' as well.
extern const std::string_view relative_path_separators;

enum class file_kind { regular, directory, other };

// Tells files apart: on Linux device and inode, on Windows the volume's
// serial number and the file index.
struct file_identity {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    auto operator<=>(const file_identity&) const = default;
};

struct file_status {
    file_kind kind = file_kind::other;
    std::uint64_t size = 0;  // of a regular file
    file_identity identity;
};

// The status of what path names, symbolic links followed; none, with error
// set, when it cannot be read.
std::optional<file_status> read_file_status(const std::filesystem::path& path, std::error_code& error);

// Creates a directory of a new name that begins with prefix in parent,
// readable by the user only where the system has such modes; empty, with
// error set, when none can be created.
std::filesystem::path create_private_directory(const std::filesystem::path& parent, std::string_view prefix,
                                               std::error_code& error);

// Gives file the permissions of a new file (executable or not) and puts it
// in place of target in one step, replacing what was there. False, with
// error set, when that fails.
bool replace_file(const std::filesystem::path& file, const std::filesystem::path& target, bool executable,
                  std::error_code& error);

// A file written front to back (and patched once at the end): created, or
// emptied when it exists; its bytes as they are, never a text mode's; not
// inherited by other programs. Closed, when still open, on destruction.
class output_file {
public:
    output_file() = default;
    ~output_file();
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;

    // Each is false, with error set, when it fails.
    bool open(const std::filesystem::path& path, std::error_code& error);
    bool write(const char* bytes, std::size_t count, std::error_code& error);  // all count bytes
    bool seek(std::uint64_t offset, std::error_code& error);                   // from the file's start
    bool close(std::error_code& error);

private:
    int descriptor_ = -1;
};

// The value of an environment variable as UTF-8; none when it is unset or empty.
std::optional<std::string> environment_value(const char* name);

// Whether the tool's standard error goes to a terminal (a console on Windows), not a file or pipe.
bool standard_error_is_terminal();

// The full path of the running tool's executable; none when the system does not tell.
std::optional<std::filesystem::path> own_executable_path();
