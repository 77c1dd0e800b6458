// Creating, committing and removing the staging directory.
#include "tools/staging_directory.h"

#include "tools/text_encoding.h"
#include "tools/tool_error.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

// A hidden directory is made in the output's own folder, so the finished file reaches its final
// name by a rename within one file system. The constructor creates and records it, commit moves
// one file out of it, and the destructor deletes whatever is left. So commit must run while the
// object lives.
staging_directory::staging_directory(const fs::path& output) : output_(output) {
    std::string shown = printable_text(output.native());
    std::error_code error;
    if (fs::is_directory(output, error)) throw tool_error("the output '" + shown + "' is a directory");
    fs::path parent = output.parent_path();
    std::string pattern = (parent.empty() ? fs::path(".") : parent) / ".zabrik-onefile-XXXXXX";
    // Without this hold, a signal between mkdtemp and the recording would leave the directory
    // behind.
    interruptions_held held;
    if (::mkdtemp(pattern.data()) == nullptr)
        throw tool_error("cannot write beside the output '" + shown + "': " + std::strerror(errno));
    path_ = pattern;
    try {
        removal_ = std::make_unique<removal_on_interrupt>(path_);
    } catch (...) {
        std::error_code ignored;
        fs::remove(path_, ignored);
        throw;
    }
}

staging_directory::~staging_directory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void staging_directory::commit(const fs::path& file, bool executable) {
    // umask can be read only by setting it, hence the second call. With 022, 0666 becomes 0644.
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode_t mode = (executable ? 0777 : 0666) & ~mask;
    std::string shown = printable_text(output_.native());
    if (::chmod(file.c_str(), mode) != 0 || std::rename(file.c_str(), output_.c_str()) != 0)
        throw tool_error("cannot write the output '" + shown + "': " + std::strerror(errno));
}
