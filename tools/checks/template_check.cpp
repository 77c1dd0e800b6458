// A template taken apart into literal text and keys, the way the launcher
// reads it, with the keys known at build time filled in; the checks on it,
// and the texts that present the launcher's table of keys.
#include "tools/checks/template_check.h"

#include "payload/payload_format.h"
#include "settings/build_settings.h"
#include "settings/template_keys.h"
#include "tools/image/image_settings.h"
#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"

#include <algorithm>
#include <array>

namespace {

// Turns a template into a list of pieces, literal text or run-time keys, on which the folder
// checks, the warnings and the estimate of path lengths all work. The syntax check must pass
// first, because the split quietly drops unknown and unclosed keys. Text put in for a build-time
// key remembers that key, so that a refusal can name the setting to blame. Literal pieces are not
// empty, and the checks rely on this when they look at a first or last character. The help text,
// the Markdown table and the lists of keys in messages are built from the launcher's own key
// table, so they follow it.
struct template_piece {
    const template_key* key;  // the key this piece is, or null for literal text
    std::u16string text;      // literal text
    const template_key* from_key;  // for literal text that a build-time key yields, that key
};

// Leaves every character outside a to z as it is, so no letter beyond ASCII can be folded into a
// match.
char16_t upper_ascii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

// The key that text names, compared as the launcher does: ASCII letters
// without regard to case.
const template_key* find_key(std::u16string_view text) {
    // Only the template's letters are raised, not the table's, so the names in the key table must
    // be in upper case to be found.
    return find_template_key([text](const wchar_t* name) {
        std::size_t i = 0;
        for (; i < text.size() && name[i] != 0; ++i)
            if (upper_ascii(text[i]) != static_cast<char16_t>(name[i])) return false;
        // Both texts must end together: neither "PI" nor "PIDS" matches "PID".
        return i == text.size() && name[i] == 0;
    });
}

// Narrows each character by a cast, which keeps the name intact only while key names are ASCII.
std::string name_of(const template_key& key) {
    std::string name;
    for (const wchar_t* p = key.name; *p != 0; ++p) name += static_cast<char>(*p);
    return name;
}

// The key as a template writes it: "{NAME}".
std::string braced_name_of(const template_key& key) {
    std::string text = "{";
    text += name_of(key);
    text += '}';
    return text;
}

const std::u16string& setting_of(const template_key& key, const template_settings& settings) {
    switch (key.id) {
    case template_key_id::company: return settings.company;
    case template_key_id::product: return settings.product;
    case template_key_id::version: return settings.version;
    // No build setting: split_template asks only of keys known at build time.
    case template_key_id::temp:
    case template_key_id::program:
    case template_key_id::program_base:
    case template_key_id::program_dir:
    case template_key_id::pid:
    case template_key_id::home:
    case template_key_id::cache_dir:
    case template_key_id::time:
    case template_key_id::payload_id: break;
    }
    return settings.version;
}

// Adds one unit to the last piece while the origin stays the same, and otherwise starts a new
// piece. "a{PRODUCT}b" with the product "X" becomes three literal pieces, "a", "X" and "b", the
// middle one marked with its key. Since a piece is made only together with its first unit, none is
// empty; an empty setting adds no piece at all.
void add_literal(std::vector<template_piece>& pieces, char16_t unit, const template_key* from_key) {
    if (pieces.empty() || pieces.back().key || pieces.back().from_key != from_key)
        pieces.push_back({nullptr, {}, from_key});
    pieces.back().text += unit;
}

// As the launcher expands it: "{" opens a key (dropping one still open),
// "}" closes it, a "}" outside a key and all else outside one is literal.
// The template must have passed check_directory_template.
std::vector<template_piece> split_template(const std::u16string& template_text, const template_settings& settings) {
    std::vector<template_piece> pieces;
    scan_template(
        template_text.data(), template_text.size(),
        [&](char16_t c) {
            add_literal(pieces, c, nullptr);
            return true;
        },
        [&](const char16_t* text, std::size_t length) {
            const template_key* key = find_key(std::u16string_view(text, length));
            if (key == nullptr) return true;
            if (key->known_at_build_time) {
                for (char16_t unit : setting_of(*key, settings)) add_literal(pieces, unit, key);
            } else {
                pieces.push_back({key, {}, nullptr});
            }
            return true;
        });
    return pieces;
}

std::string shown(const std::u16string& text) { return printable_text(utf16_to_utf8(text)); }

// Does not return, so the code after a call may take the tested condition as false.
[[noreturn]] void refuse_template(const std::u16string& template_text, const std::string& reason) {
    throw tool_error("cannot use the template '" + shown(template_text) + "': " + reason);
}

bool is_key(const template_piece& piece, template_key_id id) { return piece.key != nullptr && piece.key->id == id; }

// Empty for text the user wrote in the template itself; otherwise it ends up in the message as,
// for example, " (from {COMPANY})".
std::string from_text(const template_piece& piece) {
    return piece.from_key == nullptr ? "" : " (from {" + name_of(*piece.from_key) + "})";
}

bool is_drive(std::u16string_view text) {
    return text.size() >= 2 && ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z')) &&
           text[1] == u':';
}

// How many leading units of the first literal form its absolute start ("C:\",
// "\\?\C:\", "\\server\share"), or none when it has no such start.
std::optional<std::size_t> absolute_start(std::u16string_view text) {
    // Units counted here are exempt from the character check, which would otherwise refuse the
    // drive's ":" and the "?" of "\\?\". "C:\x" gives 3 and "\\?\C:\x" gives 7. The start must lie
    // in the first piece as a whole, because only that piece is passed in.
    std::size_t skip = text.starts_with(u"\\\\?\\") ? 4 : 0;
    std::u16string_view rest = text.substr(skip);
    if (is_drive(rest) && rest.size() >= 3 && rest[2] == u'\\') return skip + 3;
    if (skip == 0 && text.starts_with(u"\\\\")) {
        std::size_t server_end = text.find(u'\\', 2);
        // A share needs a server name that is not empty and at least one character of the share's
        // name: "\\server" and "\\server\" give none. The result covers just the two leading
        // backslashes, so the server's and share's names are still checked for bad characters.
        if (server_end != std::u16string_view::npos && server_end > 2 && server_end + 1 < text.size() &&
            text[server_end + 1] != u'\\')
            return 2;
    }
    return std::nullopt;
}

// The components of the template, each as its pieces, split at the backslashes of literal text.
std::vector<std::vector<template_piece>> split_components(const std::vector<template_piece>& pieces) {
    // Begins with one component so that back() is valid from the first piece on. "{TEMP}\x_{PID}"
    // gives two: the key alone, then "x_" with the key {PID}. A share's leading backslashes give
    // empty components, which check_components passes over.
    std::vector<std::vector<template_piece>> components(1);
    for (const template_piece& piece : pieces) {
        if (piece.key) {
            components.back().push_back(piece);
            continue;
        }
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = piece.text.find(u'\\', start);
            std::u16string part = piece.text.substr(start, slash == std::u16string::npos ? slash : slash - start);
            // Empty parts are not stored, which keeps the rule that a literal piece has at least
            // one unit.
            if (!part.empty()) components.back().push_back({nullptr, part, piece.from_key});
            if (slash == std::u16string::npos) break;
            components.emplace_back();
            start = slash + 1;
        }
    }
    while (components.size() > 1 && components.back().empty()) components.pop_back();
    // Trailing backslashes have been dropped, so "C:\a\" ends in "a" and the last component is the
    // folder that a run makes. At least one component is left, so callers may use back().
    return components;
}

// The keys that may begin a template, as "{A}, {B} or {C}".
std::string absolute_key_list() {
    std::vector<std::string> names;
    for (const template_key& key : template_keys)
        if (key.absolute) names.push_back(braced_name_of(key));
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return list;
}

// The launcher makes folders only at backslashes: a "/" would reach Windows
// inside one folder name.
void check_no_slash(const std::u16string& template_text, const std::vector<template_piece>& pieces) {
    // Text from the settings is searched too, so a product named "A/B" is refused with its key
    // named.
    for (const template_piece& piece : pieces)
        if (!piece.key && piece.text.find(u'/') != std::u16string::npos)
            refuse_template(template_text, "it holds a '/'" + from_text(piece) +
                                                    ": the launcher separates folders only at '\\', so write that");
}

// The units of a literal piece from from on (past the template's absolute
// start in the first piece) that Windows does not take in a path.
void check_literal_units(const std::u16string& template_text, const template_piece& piece, std::size_t from) {
    for (std::size_t i = from; i < piece.text.size(); ++i) {
        char16_t unit = piece.text[i];
        // Tested apart from the other characters, because a colon is valid in the drive and the
        // message should say so.
        if (unit == u':') refuse_template(template_text, "it holds a ':' outside the drive" + from_text(piece));
        if (unit < 0x20 || std::u16string_view(u"<>\"|?*").find(unit) != std::u16string_view::npos)
            refuse_template(template_text, "it holds the character " + shown({&unit, 1}) + from_text(piece) +
                                                    ", which Windows does not allow in a path");
    }
}

// Keys of absolute paths stand only at the start; a key of a file's path
// has more of the same name after it, never a folder below it.
void check_key_places(const std::u16string& template_text, const std::vector<template_piece>& pieces) {
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        const template_key* key = pieces[p].key;
        if (key == nullptr) continue;
        std::string name = braced_name_of(*key);
        if (key->absolute && p > 0)
            refuse_template(template_text, name + " stands after the start: it yields an absolute path, which "
                                                       "only the start of a template may be");
        if (!key->names_file) continue;
        if (p + 1 == pieces.size())
            refuse_template(template_text, "it ends with " + name + ", which names a file, not a folder: put "
                                                    "more of the name after it (" + name + "_files) or use {PROGRAM_DIR}");
        if (!pieces[p + 1].key && pieces[p + 1].text.front() == u'\\')
            refuse_template(template_text, "a folder below " + name + ", which names a file: put more of the "
                                                    "name after it (" + name + "_files) or use {PROGRAM_DIR}");
    }
}

// A folder name as the template writes it, with the build-time keys' texts put in.
std::u16string written(const std::vector<template_piece>& component) {
    std::u16string text;
    for (const template_piece& piece : component) {
        if (!piece.key) {
            text += piece.text;
            continue;
        }
        for (char c : braced_name_of(*piece.key)) text += static_cast<char16_t>(c);
    }
    return text;
}

// Each folder name: no device name, and no name that Windows alters.
void check_components(const std::u16string& template_text, const std::vector<std::vector<template_piece>>& components) {
    for (const std::vector<template_piece>& component : components) {
        if (component.empty()) continue;
        // Known to the end, or to a dot: a device name takes any extension.
        std::u16string text;
        for (const template_piece& piece : component) {
            if (piece.key) break;
            text += piece.text;
        }
        bool whole = std::none_of(component.begin(), component.end(), [](auto& p) { return p.key != nullptr; });
        if (whole && (text == u"." || text == u".."))
            refuse_template(template_text, "its component '" + shown(text) +
                                                    "' names a folder by its place, which the launcher cannot make "
                                                    "or delete as its own: name each folder");
        const template_piece& last = component.back();
        if (!last.key && (last.text.back() == u'.' || last.text.back() == u' '))
            refuse_template(template_text,
                            "its folder name '" + shown(written(component)) + "' ends in a " +
                                (last.text.back() == u'.' ? "dot" : "blank") + from_text(last) +
                                ", which Windows drops from a folder's name: a run could not delete the folder it made");
        if (text.empty() || (!whole && text.find(u'.') == std::u16string::npos)) continue;
        if (is_device_name_form(text.data(), text.size()))
            refuse_template(template_text, "its component '" + shown(text) + "' is a device name to Windows");
    }
}

// The most code units a folder name can take once the run's keys are put in.
std::size_t longest_expansion(const std::vector<template_piece>& component) {
    std::size_t units = 0;
    for (const template_piece& piece : component) {
        if (!piece.key) units += piece.text.size();
        else if (piece.key->id == template_key_id::pid) units += longest_pid_text;
        else if (piece.key->id == template_key_id::time) units += longest_time_text;
        else if (piece.key->id == template_key_id::payload_id) units += payload_identity_length;
    }
    return units;
}

// Each folder name within what Windows makes (the first, a key's absolute
// path, is the system's); the cache folder's also with room for the names
// that the cached run makes beside it.
void check_component_lengths(const std::u16string& template_text,
                             const std::vector<std::vector<template_piece>>& components, bool cached) {
    for (std::size_t i = 0; i < components.size(); ++i) {
        const std::vector<template_piece>& component = components[i];
        if (component.empty() || (i == 0 && component[0].key)) continue;
        std::size_t units = longest_expansion(component);
        bool last = i + 1 == components.size();
        std::size_t room = max_name_component_units - (cached && last ? longest_cache_name_suffix : 0);
        if (units <= room) continue;
        std::string what = "its folder name '" + shown(written(component)) + "' can take " + std::to_string(units) +
                           " UTF-16 code units";
        if (units <= max_name_component_units)
            refuse_template(template_text, what + ": the cached run names folders beside it with up to " +
                                               std::to_string(longest_cache_name_suffix) + " more, and Windows "
                                               "allows " + std::to_string(max_name_component_units) +
                                               " in one name: shorten it (or --product) to at most " +
                                               std::to_string(room));
        refuse_template(template_text, what + ", more than Windows allows in one name (" +
                                           std::to_string(max_name_component_units) + ")");
    }
}

bool holds_key(const std::vector<template_piece>& pieces, template_key_id id) {
    return std::any_of(pieces.begin(), pieces.end(), [id](const template_piece& p) { return is_key(p, id); });
}

// Breaks text into lines of at most width characters, each after indent
// (the first after first_indent), at blanks.
std::string wrapped(const std::string& text, const std::string& first_indent, const std::string& indent,
                    std::size_t width) {
    std::string out, line = first_indent;
    // Tells an indent from a line that already has words, so the first word gets no blank before
    // it and a word longer than width stands whole on its own line instead of causing an endless
    // break.
    std::size_t line_start_size = line.size();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        // The 1 is the blank before the word. At width 10 "alpha beta" is 5 + 1 + 4 = 10 and stays
        // on one line; a further "gamma" goes to the next.
        if (line.size() > line_start_size && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = indent;
            line_start_size = line.size();
        }
        line += (line.size() > line_start_size ? " " : "") + word;
        at = end + 1;
    }
    return out + line + "\n";
}

// The edits that turn a into b: insertions, deletions, substitutions and
// swaps of two neighbours (a typist's slips), ASCII letters compared without
// regard to case.
std::size_t typing_distance(std::u16string_view a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            bool same = upper_ascii(a[i - 1]) == static_cast<char16_t>(b[j - 1]);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
            if (i > 1 && j > 1 && upper_ascii(a[i - 1]) == static_cast<char16_t>(b[j - 2]) &&
                upper_ascii(a[i - 2]) == static_cast<char16_t>(b[j - 1]))
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The key that an unknown name most likely misspells: the nearest by
// typing_distance, one edit away (two for a name of six units or more, and
// never as many as the name has); the first in the table's order on a tie.
// None when no key is that near: NOPE is two edits from HOME, and no slip.
const template_key* nearest_key(std::u16string_view text) {
    const template_key* nearest = nullptr;
    std::size_t best = text.size() >= 6 ? 3 : 2;
    for (const template_key& key : template_keys) {
        std::size_t distance = typing_distance(text, name_of(key));
        if (distance < best && distance < text.size()) {
            nearest = &key;
            best = distance;
        }
    }
    return nearest;
}

}  // namespace

std::string template_help_text() {
    constexpr std::size_t width = 92;
    std::string text = "Template keys, in any letter case, as the launcher expands them at run time:\n";
    for (const template_key& key : template_keys) {
        std::string first = "  {" + name_of(key) + "}";
        // Pads the name to column 18, where the texts begin. A name too long for that still gets
        // one blank after it: 24 characters become 25, and its text starts later on that line.
        first.resize(std::max<std::size_t>(first.size() + 1, 18), ' ');
        text += wrapped(key.value, first, std::string(18, ' '), width);
    }
    return text + wrapped("The template must name an absolute folder: it begins with a drive (C:\\), a share "
                          "(\\\\server\\share) or " + absolute_key_list() +
                          ", and no other key of an absolute path follows. Folders are separated by '\\' only. No "
                          "folder name may end in a dot or a blank once the --company, --product and --version "
                          "texts are put in, and {PROGRAM}, a file, has more of its name after it, never a folder "
                          "below it. Its last folder should hold {PID} or {TIME}, so that each run gets a folder of "
                          "its own, which it deletes; and {TIME} too, since process ids repeat: without {TIME} a "
                          "run can meet the folder of an earlier run that was killed. A warning comes when entries "
                          "would lie at paths of more than 259 characters under a typical user's folder, which "
                          "Windows without long paths enabled cannot write.",
                          "", "", width);
}

// Each row takes its answers from the flags that the checks use too, so the table cannot disagree
// with them.
std::string template_key_markdown_table() {
    std::string table = "| Key | Expands to | May begin the template (an absolute path) | Known at build time |\n"
                        "|---|---|---|---|\n";
    for (const template_key& key : template_keys)
        table += "| `{" + name_of(key) + "}` | " + key.value + " | " + (key.absolute ? "yes" : "no") + " | " +
                 (key.known_at_build_time ? "yes" : "no") + " |\n";
    return table;
}

void check_directory_template(const std::u16string& template_text) {
    if (template_text.empty()) refuse_template(template_text, "it is empty");
    if (template_text.size() > max_template_units)
        refuse_template(template_text, "it is longer than " + std::to_string(max_template_units) + " code units");
    bool key_open = false;
    std::u16string key;
    for (char16_t c : template_text) {
        if (c == u'{') {
            if (key_open) refuse_template(template_text, "a '{' stands inside a key");
            key_open = true;
            key.clear();
        } else if (c == u'}' && key_open) {
            key_open = false;
            if (find_key(key) != nullptr) continue;
            const template_key* meant = nearest_key(key);
            refuse_template(template_text, "the launcher knows no key '" + shown(key) + "'" +
                                               (meant ? "; did you mean " + braced_name_of(*meant) + "?"
                                                      : " (see zabrik-onefile build --help for its keys)"));
        } else if (key_open) {
            key += c;
        }
    }
    if (key_open) refuse_template(template_text, "its last key is not closed");
}

bool template_names_key(const std::u16string& template_text, template_key_id key) {
    return holds_key(split_template(template_text, {}), key);
}

std::vector<std::string> check_template_folder(const std::u16string& template_text,
                                               const template_settings& settings, bool cached) {
    std::vector<template_piece> pieces = split_template(template_text, settings);
    if (pieces.empty()) refuse_template(template_text, "it names no folder");
    std::size_t allowed_prefix = 0;
    const std::string how_to_begin =
        "begin it with a drive (C:\\), a share (\\\\server\\share) or " + absolute_key_list();
    check_no_slash(template_text, pieces);
    if (!pieces[0].key) {
        std::optional<std::size_t> start = absolute_start(pieces[0].text);
        if (!start) refuse_template(template_text, "it does not name an absolute folder: " + how_to_begin);
        allowed_prefix = *start;
    } else if (!pieces[0].key->absolute) {
        refuse_template(template_text,
                        "it begins with {" + name_of(*pieces[0].key) + "}, which is no folder: " + how_to_begin);
    }
    for (std::size_t p = 0; p < pieces.size(); ++p)
        if (!pieces[p].key) check_literal_units(template_text, pieces[p], p == 0 ? allowed_prefix : 0);
    check_key_places(template_text, pieces);
    std::vector<std::vector<template_piece>> components = split_components(pieces);
    check_components(template_text, components);
    check_component_lengths(template_text, components, cached);

    const std::vector<template_piece>& last = components.back();
    std::vector<std::string> warnings;
    if (cached && !holds_key(pieces, template_key_id::payload_id))
        refuse_template(template_text, "a --cache template needs {PAYLOAD_ID}: without it the builds of other "
                                       "content meet one folder, which is no cache of theirs");
    if (cached) {
        if (!holds_key(last, template_key_id::payload_id))
            warnings.push_back("the --cache template '" + shown(template_text) +
                               "' has no {PAYLOAD_ID} in its last folder name: the caches of older payloads are "
                               "never removed, and a newer payload refuses a folder that an older one made");
        if (holds_key(last, template_key_id::pid) || holds_key(last, template_key_id::time))
            warnings.push_back("the --cache template '" + shown(template_text) +
                               "' has {PID} or {TIME} in its last folder name: every run makes a cache of its own, "
                               "and each stays");
        // {TEMP} lies in the profile too unless the user moved it (AppData\Local\Temp).
        if (!is_key(pieces[0], template_key_id::home) && !is_key(pieces[0], template_key_id::cache_dir) &&
            !is_key(pieces[0], template_key_id::temp))
            warnings.push_back("the --cache template '" + shown(template_text) +
                               "' may lie outside the user's profile (begin it with {HOME}, {CACHE_DIR} or {TEMP}): "
                               "where other users can write, they could plant a DLL that the application then loads");
        return warnings;
    }
    // The start's sweep of killed runs' folders matches the last folder name
    // with its {PID} and {TIME} as wildcards; per-run keys elsewhere leave
    // it nothing to match.
    bool per_run_elsewhere = false;
    for (std::size_t c = 0; c + 1 < components.size(); ++c)
        per_run_elsewhere |= holds_key(components[c], template_key_id::pid) || holds_key(components[c], template_key_id::time);
    if (!holds_key(last, template_key_id::pid) && !holds_key(last, template_key_id::time))
        warnings.push_back("the template '" + shown(template_text) +
                           "' has neither {PID} nor {TIME} in its last folder name: runs at the same time share "
                           "one folder, the first to end deletes it under the others, and the folder of a killed run "
                           "is never swept by a later start");
    else if (per_run_elsewhere)
        warnings.push_back("the template '" + shown(template_text) +
                           "' has {PID} or {TIME} before its last folder name: the folder of a killed run is never "
                           "swept by a later start");
    else if (holds_key(pieces, template_key_id::pid) && !holds_key(pieces, template_key_id::time))
        warnings.push_back("the template '" + shown(template_text) +
                           "' has {PID} but no {TIME}: process ids repeat, and without {TIME} a run can meet the "
                           "folder of an earlier run that was killed");
    return warnings;
}

std::u16string expand_for_typical_user(const std::u16string& template_text, const template_settings& settings) {
    const std::u16string home = u"C:\\Users\\" + std::u16string(20, u'u');
    const std::u16string downloads = home + u"\\Downloads";
    std::u16string expanded;
    for (const template_piece& piece : split_template(template_text, settings)) {
        if (!piece.key) {
            expanded += piece.text;
            continue;
        }
        switch (piece.key->id) {
        case template_key_id::temp: expanded += home + u"\\AppData\\Local\\Temp"; break;
        case template_key_id::home: expanded += home; break;
        case template_key_id::cache_dir: expanded += home + u"\\AppData\\Local"; break;
        case template_key_id::program: expanded += downloads + u"\\" + settings.product + u".exe"; break;
        case template_key_id::program_base: expanded += downloads + u"\\" + settings.product; break;
        case template_key_id::program_dir: expanded += downloads; break;
        case template_key_id::pid: expanded += u"12345"; break;
        case template_key_id::time: expanded += u"133590384000000000"; break;
        case template_key_id::payload_id: expanded += std::u16string(16, u'f'); break;  // the identity's digits
        case template_key_id::company:
        case template_key_id::product:
        case template_key_id::version: break;  // put in by split_template
        }
    }
    return expanded;
}
std::optional<std::string> long_path_warning(const std::vector<payload_file>& files,
                                             const std::u16string& template_text,
                                             const template_settings& settings) {
    std::u16string target = expand_for_typical_user(template_text, settings);
    while (!target.empty() && target.back() == u'\\') target.pop_back();
    std::size_t count = 0;
    const payload_file* longest = nullptr;
    std::size_t longest_size = 0;
    for (const payload_file& file : files) {
        std::size_t size = target.size() + 1 + file.name.size();
        std::size_t folder = file.name.rfind(u'\\');
        std::size_t folder_size = folder == std::u16string::npos ? target.size() : target.size() + 1 + folder;
        if (size <= max_short_file_path && folder_size <= max_short_folder_path) continue;
        ++count;
        if (size > longest_size) {
            longest = &file;
            longest_size = size;
        }
    }
    if (count == 0) return std::nullopt;
    return std::to_string(count) + (count == 1 ? " entry" : " entries") +
           " would lie at a path too long for Windows without long paths enabled (over " +
           std::to_string(max_short_file_path) + " characters, or " + std::to_string(max_short_folder_path) +
           " for its folder) under a typical user's folder, " + shown(target) + ": the longest, '" +
           shown(longest->name) + "', at " + std::to_string(longest_size) +
           ": the launcher unpacks and deletes it all the same, but the application fails to open it there by "
           "its plain path on such a machine";
}
