// A private directory beside an output file, where zabrik-onefile writes
// everything of one command; the output appears under its name only when
// it is complete, by one rename, and the directory goes away in any case.
#pragma once

#include "tools/system/interrupt_cleanup.h"

#include <filesystem>
#include <memory>
#include <vector>

// Throws tool_error, in one line, when output exists and is not a regular
// file (a directory, a device, a FIFO, a socket; a symbolic link counts as
// what it names), or when a folder on its way is a file: such an output
// would be replaced by the rename, or cannot be written.
void check_output_path(const std::filesystem::path& output);

class staging_directory {
public:
    // Creates the directory beside output, and first the folders on the way
    // to it that do not exist; an interruption removes the directory from
    // then on. Throws tool_error when check_output_path refuses output or
    // nothing can be created beside it.
    explicit staging_directory(const std::filesystem::path& output);
    // Removes the directory with everything still in it, and, unless
    // commit was called, the folders on the way that it made (when empty).
    ~staging_directory();
    staging_directory(const staging_directory&) = delete;
    staging_directory& operator=(const staging_directory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Gives file (inside the directory) the permissions of a new file of
    // this mode under the umask and renames it onto the output.
    void commit(const std::filesystem::path& file, bool executable);

private:
    void remove_made_folders();

    std::filesystem::path output_;
    std::filesystem::path path_;
    std::unique_ptr<removal_on_interrupt> removal_;
    std::unique_ptr<empty_folders_removal_on_interrupt> made_folders_removal_;
    std::vector<std::filesystem::path> made_folders_;  // deepest last
    bool committed_ = false;
};
