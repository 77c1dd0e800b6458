// Helpers shared by the tool's host suites: a scratch directory, the text of
// a refusal, a run of the whole tool, and little-endian reads of bytes.
#pragma once

#include "tools/image/icon_file.h"
#include "tools/system/tool_error.h"
#include "tools/cli/tool_commands.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

// A fresh directory below the system's temporary directory, removed afterwards.
class scratch_directory {
public:
    scratch_directory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zabrik-tool-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~scratch_directory() { std::filesystem::remove_all(path_); }
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string at(const std::string& relative) const { return (path_ / relative).string(); }

    // Writes a file, with any missing directories, and returns its path.
    std::string write(const std::string& relative, const std::string& data = {}) const {
        std::filesystem::create_directories((path_ / relative).parent_path());
        std::ofstream(path_ / relative, std::ios::binary) << data;
        return at(relative);
    }
    void make_directory(const std::string& relative) const { std::filesystem::create_directories(path_ / relative); }

private:
    std::filesystem::path path_;
};

// The message of the tool_error that code throws, or "(no error)".
inline std::string message_of(const std::function<void()>& code) {
    try {
        code();
    } catch (const tool_error& error) {
        return error.what();
    }
    return "(no error)";
}

// What a run of the whole tool ended with and printed.
struct tool_run {
    int status;
    std::string out, err;
};

// A kit with the default icon and no launchers.
inline const std::filesystem::path icon_only_kit = std::filesystem::path(ZABRIK_SOURCE_DIR) / "resources";

// terminal: whether the run takes its standard error for a terminal.
inline tool_run run_tool(const std::vector<std::string>& arguments, const std::filesystem::path& kit = icon_only_kit,
                         bool terminal = false) {
    std::ostringstream out, err;
    int status = run_tool_command_line(arguments, out, err, {kit, terminal});
    return {status, out.str(), err.str()};
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The count-byte little-endian number at offset.
inline std::uint32_t le(const std::string& bytes, std::size_t offset, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i > 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[offset + i - 1]);
    return value;
}

// An .ico file as icon editors write it: its directory, then the images in its order.
inline std::string icon_file_of(const std::vector<icon_image>& images) {
    std::string file("\0\0\1\0", 4);
    auto put = [&file](std::uint32_t value, int count) {
        for (int i = 0; i < count; ++i) file += static_cast<char>(value >> (8 * i));
    };
    put(static_cast<std::uint32_t>(images.size()), 2);
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
    for (const icon_image& image : images) {
        file += static_cast<char>(image.width);
        file += static_cast<char>(image.height);
        file += static_cast<char>(image.colour_count);
        file += '\0';
        put(image.planes, 2);
        put(image.bit_count, 2);
        put(static_cast<std::uint32_t>(image.data.size()), 4);
        put(offset, 4);
        offset += static_cast<std::uint32_t>(image.data.size());
    }
    for (const icon_image& image : images) file += image.data;
    return file;
}
