// Creating, committing and removing the staging directory.
#include "tools/system/staging_directory.h"

#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"
#include "tools/system/tool_platform.h"

#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// What a file of this type is, for a message.
const char* kind_of(fs::file_type type) {
    switch (type) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::fifo: return "a FIFO (named pipe)";
    case fs::file_type::socket: return "a socket";
    // check_output_path looks for the leading "not" to avoid saying "not a regular file" twice.
    default: return "not a regular file";
    }
}

}  // namespace

void check_output_path(const fs::path& output) {
    std::string shown = printable_text(path_utf8(output));
    std::error_code error;
    fs::file_status status = fs::status(output, error);
    if (fs::exists(status) && status.type() != fs::file_type::regular) {
        std::string kind = kind_of(status.type());
        throw tool_error("the output '" + shown + "' is " + kind +
                         (kind.starts_with("not") ? "" : ", not a regular file") + ": choose another output path");
    }
    // Climbs to the nearest folder that exists; missing ones are passed over, since the
    // constructor creates them. A relative path ends at the empty path.
    for (fs::path folder = output.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        fs::file_status folder_status = fs::status(folder, error);
        if (fs::is_directory(folder_status)) break;
        if (fs::exists(folder_status))
            throw tool_error("cannot write the output '" + shown + "': '" + printable_text(path_utf8(folder)) +
                             "' is not a folder");
        // The root is its own parent, so without this the loop would not end when the root cannot
        // be found.
        if (folder == folder.parent_path()) break;
    }
}

staging_directory::staging_directory(const fs::path& output) : output_(output) {
    std::string shown = printable_text(path_utf8(output));
    std::error_code error;
    check_output_path(output);
    fs::path parent = output.parent_path();
    // Lasts to the end of the constructor, so folders and staging directory are created and
    // recorded before a signal is handled.
    interruptions_held held;
    // The folders that do not exist yet, made from the top down.
    std::vector<fs::path> missing;
    // Collected deepest first: for a/b/out with neither folder present, missing is a/b, a. The
    // reversed loop below creates a, then a/b.
    for (fs::path folder = parent; !folder.empty() && !fs::exists(folder, error); folder = folder.parent_path()) {
        missing.push_back(folder);
        if (folder == folder.parent_path()) break;
    }
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        // False without an error means that the folder has come to exist meanwhile, which is good
        // enough to go on.
        if (!fs::create_directory(*folder, error) && error) {
            // The destructor does not run when a constructor throws, so each failure from here on
            // undoes the earlier steps itself.
            remove_made_folders();
            throw tool_error("cannot make the output's folder '" + printable_text(path_utf8(*folder)) +
                             "': " + error.message());
        }
        made_folders_.push_back(*folder);
    }
    if (!made_folders_.empty()) {
        try {
            made_folders_removal_ =
                std::make_unique<empty_folders_removal_on_interrupt>(made_folders_.back(), made_folders_.front());
        } catch (...) {
            remove_made_folders();
            throw;
        }
    }
    // An output without a folder part has an empty parent, which stands for the current directory.
    path_ = create_private_directory(parent.empty() ? fs::path(".") : parent, ".zabrik-onefile-", error);
    if (path_.empty()) {
        remove_made_folders();
        throw tool_error("cannot write beside the output '" + shown + "': " + error.message());
    }
    try {
        removal_ = std::make_unique<removal_on_interrupt>(path_);
    } catch (...) {
        std::error_code ignored;
        fs::remove(path_, ignored);
        remove_made_folders();
        throw;
    }
}

// The staging directory goes first, as it lies in the deepest made folder and would keep it from
// being empty. The members that record the folders are destroyed after this body, so an
// interruption during the removal still finishes it.
staging_directory::~staging_directory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    if (!committed_) remove_made_folders();
}

void staging_directory::remove_made_folders() {
    // fs::remove takes a folder only when it is empty: what others put there meanwhile stays.
    std::error_code ignored;
    // Deepest first, since a folder can go only after those inside it. The list is then cleared,
    // so a second call does nothing.
    for (auto folder = made_folders_.rbegin(); folder != made_folders_.rend(); ++folder) fs::remove(*folder, ignored);
    made_folders_.clear();
}

void staging_directory::commit(const fs::path& file, bool executable) {
    std::error_code error;
    if (!replace_file(file, output_, executable, error))
        throw tool_error("cannot write the output '" + printable_text(path_utf8(output_)) + "': " + error.message());
    // Set only after the rename succeeded; after a failed commit the destructor still removes the
    // made folders.
    committed_ = true;
    made_folders_removal_.reset();  // the output's folders stay with it
}
