// The build-time checks of a directory template beyond its syntax: can it
// name an absolute Windows folder, will runs get folders of their own, and
// how long do the entries' paths grow under a typical user's folder.
#pragma once

#include "tools/payload/app_directory.h"

#include <optional>
#include <string>
#include <vector>

// The keys that a template's values are known for at build time.
struct template_settings {
    std::u16string company;
    std::u16string product;
    std::u16string version;
};

// The keys and, in a few words, what each expands to, on one line for messages.
std::string template_key_summary();

// Throws tool_error, in one line, for a template (already syntax-checked by
// check_directory_template) that cannot name an absolute Windows folder:
// one that does not begin with a drive ("C:\"), a UNC share ("\\server\")
// or a key that yields an absolute folder (TEMP, HOME, CACHE_DIR and the
// PROGRAM keys); literal text with a character Windows cannot hold in a
// path (control characters, < > " | ? * and a ':' outside the drive); or a
// device name such as CON as a component. A folder that exists before a run
// (a drive's root, {TEMP} itself) is fine: the launcher deletes only what
// the run created. Returns the warnings (one line each, without the tool's
// prefix): for a fresh folder per run, a last component without {PID} or
// {TIME}; for a cache folder (cached), a last component without
// {PAYLOAD_ID} or with {PID} or {TIME}, and a folder outside the user's
// profile (one that begins with neither {HOME} nor {CACHE_DIR}).
std::vector<std::string> check_template_folder(const std::u16string& directory_template,
                                               const template_settings& settings, bool cached = false);

// Whether the template names the key (given in upper case), in any letter case.
bool template_names_key(const std::u16string& directory_template, std::u16string_view key);

// Windows without long paths enabled writes no file whose path has more than
// this many characters (MAX_PATH, 260, with the terminator), and makes no
// folder whose path has more than 247 (MAX_PATH less 12, room for an 8.3 name).
constexpr std::size_t max_short_file_path = 259;
constexpr std::size_t max_short_folder_path = 247;

// The template expanded as for a typical user: C:\Users\ and a user name of
// 20 characters (the longest Windows allows) for TEMP, HOME and CACHE_DIR,
// a program in that user's Downloads folder named after the product, a
// process id of 5 digits and a time of 18.
std::u16string expand_for_typical_user(const std::u16string& directory_template, const template_settings& settings);

// One warning line when some entry's path, or its folder's, under the typical
// user's expansion would be longer than Windows writes without long paths;
// none otherwise.
std::optional<std::string> long_path_warning(const std::vector<payload_file>& files,
                                             const std::u16string& directory_template,
                                             const template_settings& settings);
