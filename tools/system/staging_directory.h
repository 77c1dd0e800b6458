// A private directory beside an output file, where zabrik-onefile writes
// everything of one command; the output appears under its name only when
// it is complete, by one rename, and the directory goes away in any case.
#pragma once

#include "tools/system/interrupt_cleanup.h"

#include <filesystem>
#include <memory>

class staging_directory {
public:
    // Creates the directory beside output; an interruption removes it from
    // then on. Throws tool_error when output is a directory or nothing can
    // be created beside it.
    explicit staging_directory(const std::filesystem::path& output);
    // Removes the directory with everything still in it.
    ~staging_directory();
    staging_directory(const staging_directory&) = delete;
    staging_directory& operator=(const staging_directory&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Gives file (inside the directory) the permissions of a new file of
    // this mode under the umask and renames it onto the output.
    void commit(const std::filesystem::path& file, bool executable);

private:
    std::filesystem::path output_;
    std::filesystem::path path_;
    std::unique_ptr<removal_on_interrupt> removal_;
};
