// Creating, committing and removing the staging directory.
#include "tools/system/staging_directory.h"

#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

staging_directory::staging_directory(const fs::path& output) : output_(output) {
    std::string shown = printable_text(path_utf8(output));
    std::error_code error;
    if (fs::is_directory(output, error)) throw tool_error("the output '" + shown + "' is a directory");
    fs::path parent = output.parent_path();
    interruptions_held held;
    path_ = create_private_directory(parent.empty() ? fs::path(".") : parent, ".zabrik-onefile-", error);
    if (path_.empty()) throw tool_error("cannot write beside the output '" + shown + "': " + error.message());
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
    std::error_code error;
    if (!replace_file(file, output_, executable, error))
        throw tool_error("cannot write the output '" + printable_text(path_utf8(output_)) + "': " + error.message());
}
