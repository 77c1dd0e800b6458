// The tool's system calls on Linux.
#include "tools/system/tool_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

// Wraps the tool's file, environment and terminal calls on Linux. File operations signal failure
// in their return value and put the reason in an std::error_code, which last_error builds from
// errno, so it has to run before another call changes errno. An output_file owns one descriptor:
// open sets it, write and seek use it, and close or the destructor gives it up.
std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

const std::string_view relative_path_separators = "/";

fs::path utf8_path(std::string_view text) { return fs::path(std::string(text)); }

std::string path_utf8(const fs::path& path) { return path.native(); }

std::optional<file_status> read_file_status(const fs::path& path, std::error_code& error) {
    struct stat status {};
    // stat follows symbolic links, so kind, size and identity describe the target, and a dangling
    // link is an error.
    if (::stat(path.c_str(), &status) != 0) {
        error = last_error();
        return std::nullopt;
    }
    file_status result;
    result.kind = S_ISREG(status.st_mode)   ? file_kind::regular
                  : S_ISDIR(status.st_mode) ? file_kind::directory
                                            : file_kind::other;
    result.size = static_cast<std::uint64_t>(status.st_size);
    // An inode number is unique only within its device, so both are needed; two hard links to one
    // file compare equal.
    result.identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
    return result;
}

fs::path create_private_directory(const fs::path& parent, std::string_view prefix, std::error_code& error) {
    // mkdtemp needs the six X at the end and overwrites them in place, so pattern afterwards holds
    // the name of the directory it made with mode 0700.
    std::string pattern = parent / (std::string(prefix) + "XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        error = last_error();
        return {};
    }
    return pattern;
}

bool replace_file(const fs::path& file, const fs::path& target, bool executable, std::error_code& error) {
    // The mask can only be read by setting it, hence the second call that puts it back.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022, 0777 becomes 0755 and 0666 becomes 0644.
    mode_t mode = (executable ? 0777 : 0666) & ~mask;
    // Permissions change before the rename, so target never appears under its new content with the
    // old mode.
    if (::chmod(file.c_str(), mode) != 0 || std::rename(file.c_str(), target.c_str()) != 0) {
        error = last_error();
        return false;
    }
    return true;
}

output_file::~output_file() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool output_file::open(const fs::path& path, std::error_code& error) {
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) return true;
    error = last_error();
    return false;
}

bool output_file::write(const char* bytes, std::size_t count, std::error_code& error) {
    while (count > 0) {
        ssize_t done = ::write(descriptor_, bytes, count);
        // A signal arrived before any byte was written, so the same range is tried again.
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A result of zero sets no errno, so a general I/O error stands in for it.
            error = done < 0 ? last_error() : std::make_error_code(std::errc::io_error);
            return false;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return true;
}

bool output_file::seek(std::uint64_t offset, std::error_code& error) {
    if (::lseek(descriptor_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
    error = last_error();
    return false;
}

bool output_file::close(std::error_code& error) {
    int descriptor = descriptor_;
    // Cleared before closing, even if that fails, so the destructor cannot close a number that may
    // since belong to another file.
    descriptor_ = -1;
    if (::close(descriptor) == 0) return true;
    error = last_error();
    return false;
}

std::optional<std::string> environment_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == 0) return std::nullopt;
    return std::string(value);
}

std::optional<fs::path> own_executable_path() {
    std::error_code error;
    fs::path path = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

bool standard_error_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }
