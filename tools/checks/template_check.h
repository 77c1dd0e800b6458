// The build-time checks of a directory template: can the launcher expand
// it, can it name an absolute Windows folder that runs make and delete
// alike, will runs get folders of their own, and how long do the entries'
// paths grow under a typical user's folder. Also the texts that show the
// launcher's keys (settings/template_keys.h) to users.
#pragma once

#include "settings/template_keys.h"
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

// The keys and the rules of a template, as build --help shows them: one
// line or more per key, then the rules, lines of at most 92 characters.
std::string template_help_text();

// The keys as a Markdown table, as the README shows it.
std::string template_key_markdown_table();

// Throws tool_error for a template the launcher cannot expand into a usable
// directory: an empty one, a key the launcher does not know (matched without
// regard to ASCII case), a "{" inside a key, a key left open at the end, or
// more than 4095 code units (the target directory holds 4095 and a terminator).
void check_directory_template(const std::u16string& template_text);

// Throws tool_error, in one line, for a template (already syntax-checked by
// check_directory_template) that cannot name an absolute Windows folder that
// a run makes and deletes by the same name, once the build-time keys are put
// in: one that does not begin with a drive ("C:\"), a UNC share
// ("\\server\") or a key of an absolute path, or has such a key anywhere
// else; a '/' (the launcher makes folders only at '\'); a folder below the
// file that {PROGRAM} names, or {PROGRAM} at the end; literal text with a
// character Windows cannot hold in a path (control characters, < > " | ? *
// and a ':' outside the drive); a folder name that ends in a dot or a blank
// (Windows drops them), "." or ".."; or a device name such as CON as a
// component. A folder that exists before a run (a drive's root, {TEMP}
// itself) is fine: the launcher deletes only what the run created. Returns
// the warnings (one line each, without the tool's prefix): for a fresh
// folder per run, a last component without {PID} or {TIME}, else {PID}
// without {TIME}; for a cache folder (cached), a last component without
// {PAYLOAD_ID} or with {PID} or {TIME}, and a folder outside the user's
// profile (one that begins with neither {HOME} nor {CACHE_DIR}).
std::vector<std::string> check_template_folder(const std::u16string& template_text,
                                               const template_settings& settings, bool cached = false);

// Whether the template names the key, in any letter case.
bool template_names_key(const std::u16string& template_text, template_key_id key);

// Windows without long paths enabled writes no file whose path has more than
// this many characters (MAX_PATH, 260, with the terminator), and makes no
// folder whose path has more than 247 (MAX_PATH less 12, room for an 8.3 name).
constexpr std::size_t max_short_file_path = 259;
constexpr std::size_t max_short_folder_path = 247;

// The template expanded as for a typical user: C:\Users\ and a user name of
// 20 characters (the longest Windows allows) for TEMP, HOME and CACHE_DIR,
// a program in that user's Downloads folder named after the product, a
// process id of 5 digits and a time of 18.
std::u16string expand_for_typical_user(const std::u16string& template_text, const template_settings& settings);

// One warning line when some entry's path, or its folder's, under the typical
// user's expansion would be longer than Windows opens by a plain path without
// long paths enabled; none otherwise. The launcher itself reaches such paths
// (it uses the \\?\ form); the warning is of what the application may meet.
std::optional<std::string> long_path_warning(const std::vector<payload_file>& files,
                                             const std::u16string& template_text,
                                             const template_settings& settings);
