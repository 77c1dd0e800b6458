// A template taken apart into literal text and keys, the way the launcher
// reads it, with the keys known at build time filled in.
#include "tools/checks/template_check.h"

#include "tools/system/text_encoding.h"
#include "tools/system/tool_error.h"

#include <algorithm>
#include <array>

namespace {

struct template_piece {
    bool is_key;
    std::u16string text;      // literal text, or the key's name in upper case
    std::u16string from_key;  // for literal text that a build-time key yields, that key
};

std::u16string upper_ascii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return text;
}

void add_literal(std::vector<template_piece>& pieces, char16_t unit, const std::u16string& from_key) {
    if (pieces.empty() || pieces.back().is_key || pieces.back().from_key != from_key)
        pieces.push_back({false, {}, from_key});
    pieces.back().text += unit;
}

// As the launcher expands it: "{" opens a key (dropping one still open),
// "}" closes it, a "}" outside a key and all else outside one is literal.
std::vector<template_piece> split_template(const std::u16string& directory_template, const template_settings& settings) {
    std::vector<template_piece> pieces;
    bool key_open = false;
    std::u16string key;
    for (char16_t c : directory_template) {
        if (c == u'{') {
            key_open = true;
            key.clear();
        } else if (c == u'}' && key_open) {
            key_open = false;
            key = upper_ascii(key);
            const std::u16string* known = key == u"COMPANY" ? &settings.company
                                          : key == u"PRODUCT" ? &settings.product
                                          : key == u"VERSION" ? &settings.version
                                                              : nullptr;
            if (known) {
                for (char16_t unit : *known) add_literal(pieces, unit, key);
            } else {
                pieces.push_back({true, key, {}});
            }
        } else if (key_open) {
            key += c;
        } else {
            add_literal(pieces, c, {});
        }
    }
    return pieces;
}

std::string shown(const std::u16string& text) { return printable_text(utf16_to_utf8(text)); }

[[noreturn]] void refuse_template(const std::u16string& directory_template, const std::string& reason) {
    throw tool_error("cannot use the template '" + shown(directory_template) + "': " + reason);
}

bool is_key(const template_piece& piece, std::initializer_list<std::u16string_view> names) {
    return piece.is_key && std::find(names.begin(), names.end(), piece.text) != names.end();
}

bool is_drive(std::u16string_view text) {
    return text.size() >= 2 && ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z')) &&
           text[1] == u':';
}

// How many leading units of the first literal form its absolute start ("C:\",
// "\\?\C:\", "\\server\share"), or none when it has no such start.
std::optional<std::size_t> absolute_start(std::u16string_view text) {
    std::size_t skip = text.starts_with(u"\\\\?\\") ? 4 : 0;
    std::u16string_view rest = text.substr(skip);
    if (is_drive(rest) && rest.size() >= 3 && rest[2] == u'\\') return skip + 3;
    if (skip == 0 && text.starts_with(u"\\\\")) {
        std::size_t server_end = text.find(u'\\', 2);
        if (server_end != std::u16string_view::npos && server_end > 2 && server_end + 1 < text.size() &&
            text[server_end + 1] != u'\\')
            return 2;
    }
    return std::nullopt;
}

// The components of the template, each as its pieces, split at the backslashes of literal text.
std::vector<std::vector<template_piece>> split_components(const std::vector<template_piece>& pieces) {
    std::vector<std::vector<template_piece>> components(1);
    for (const template_piece& piece : pieces) {
        if (piece.is_key) {
            components.back().push_back(piece);
            continue;
        }
        std::size_t start = 0;
        for (;;) {
            std::size_t slash = piece.text.find(u'\\', start);
            std::u16string part = piece.text.substr(start, slash == std::u16string::npos ? slash : slash - start);
            if (!part.empty()) components.back().push_back({false, part, piece.from_key});
            if (slash == std::u16string::npos) break;
            components.emplace_back();
            start = slash + 1;
        }
    }
    while (components.size() > 1 && components.back().empty()) components.pop_back();
    return components;
}

}  // namespace

std::string template_key_summary() {
    return "its keys: {TEMP} the user's temporary folder, {PROGRAM} the executable as started (argv[0]), "
           "{PROGRAM_BASE} that without .exe, {PROGRAM_DIR} its folder, {PID} the first instance's process id, "
           "{HOME} the user's profile folder, {CACHE_DIR} the user's AppData\\Local, {COMPANY}, {PRODUCT} and "
           "{VERSION} the texts of those options, {TIME} the first instance's start time, {PAYLOAD_ID} the payload's "
           "identity; see build --help";
}

bool template_names_key(const std::u16string& directory_template, std::u16string_view key) {
    std::vector<template_piece> pieces = split_template(directory_template, {});
    return std::any_of(pieces.begin(), pieces.end(), [&](const template_piece& p) { return is_key(p, {key}); });
}

std::vector<std::string> check_template_folder(const std::u16string& directory_template,
                                               const template_settings& settings, bool cached) {
    std::vector<template_piece> pieces = split_template(directory_template, settings);
    if (pieces.empty()) refuse_template(directory_template, "it names no folder");
    // Windows takes "/" for a separator too.
    for (template_piece& piece : pieces)
        if (!piece.is_key) std::replace(piece.text.begin(), piece.text.end(), u'/', u'\\');
    std::size_t allowed_prefix = 0;
    if (!pieces[0].is_key) {
        std::optional<std::size_t> start = absolute_start(pieces[0].text);
        if (!start)
            refuse_template(directory_template,
                            "it does not name an absolute folder: begin it with a drive (C:\\), a share "
                            "(\\\\server\\share) or {TEMP}, {HOME}, {CACHE_DIR} or {PROGRAM_DIR}");
        allowed_prefix = *start;
    } else if (!is_key(pieces[0], {u"TEMP", u"HOME", u"CACHE_DIR", u"PROGRAM", u"PROGRAM_BASE", u"PROGRAM_DIR"})) {
        refuse_template(directory_template, "it begins with {" + shown(pieces[0].text) +
                                                "}, which is no folder: begin it with a drive (C:\\), a share "
                                                "(\\\\server\\share) or {TEMP}, {HOME}, {CACHE_DIR} or {PROGRAM_DIR}");
    }

    for (std::size_t p = 0; p < pieces.size(); ++p) {
        if (pieces[p].is_key) continue;
        const std::u16string& text = pieces[p].text;
        for (std::size_t i = p == 0 ? allowed_prefix : 0; i < text.size(); ++i) {
            char16_t unit = text[i];
            std::string from = pieces[p].from_key.empty() ? "" : " (from {" + shown(pieces[p].from_key) + "})";
            if (unit == u':') refuse_template(directory_template, "it holds a ':' outside the drive" + from);
            if (unit < 0x20 || std::u16string_view(u"<>\"|?*").find(unit) != std::u16string_view::npos)
                refuse_template(directory_template, "it holds the character " + shown({&unit, 1}) + from +
                                                        ", which Windows does not allow in a path");
        }
    }

    std::vector<std::vector<template_piece>> components = split_components(pieces);
    for (const std::vector<template_piece>& component : components) {
        // Known to the end, or to a dot: a device name takes any extension.
        std::u16string text;
        for (const template_piece& piece : component) {
            if (piece.is_key) break;
            text += piece.text;
        }
        bool whole = std::none_of(component.begin(), component.end(), [](auto& p) { return p.is_key; });
        if (text.empty() || (!whole && text.find(u'.') == std::u16string::npos)) continue;
        if (is_windows_device_name(utf16_to_utf8(text)))
            refuse_template(directory_template, "its component '" + shown(text) + "' is a device name to Windows");
    }

    const std::vector<template_piece>& last = components.back();
    std::vector<std::string> warnings;
    bool per_run = std::any_of(last.begin(), last.end(), [](const template_piece& p) { return is_key(p, {u"PID", u"TIME"}); });
    if (cached) {
        if (!std::any_of(last.begin(), last.end(), [](const template_piece& p) { return is_key(p, {u"PAYLOAD_ID"}); }))
            warnings.push_back("the --cache template '" + shown(directory_template) +
                               "' has no {PAYLOAD_ID} in its last folder name: the caches of older payloads are "
                               "never removed, and a newer payload refuses a folder that an older one made");
        if (per_run)
            warnings.push_back("the --cache template '" + shown(directory_template) +
                               "' has {PID} or {TIME} in its last folder name: every run makes a cache of its own, "
                               "and each stays");
        if (!is_key(pieces[0], {u"HOME", u"CACHE_DIR"}))
            warnings.push_back("the --cache template '" + shown(directory_template) +
                               "' lies outside the user's profile ({HOME}, {CACHE_DIR}): where other users can "
                               "write, they could plant a DLL that the application then loads");
        return warnings;
    }
    if (!per_run)
        warnings.push_back("the template '" + shown(directory_template) +
                           "' has neither {PID} nor {TIME} in its last folder name: runs at the same time share "
                           "one folder, and the first to end deletes it under the others");
    return warnings;
}

std::u16string expand_for_typical_user(const std::u16string& directory_template, const template_settings& settings) {
    const std::u16string home = u"C:\\Users\\" + std::u16string(20, u'u');
    const std::u16string downloads = home + u"\\Downloads";
    std::u16string expanded;
    for (const template_piece& piece : split_template(directory_template, settings)) {
        if (!piece.is_key) expanded += piece.text;
        else if (piece.text == u"TEMP") expanded += home + u"\\AppData\\Local\\Temp";
        else if (piece.text == u"HOME") expanded += home;
        else if (piece.text == u"CACHE_DIR") expanded += home + u"\\AppData\\Local";
        else if (piece.text == u"PROGRAM") expanded += downloads + u"\\" + settings.product + u".exe";
        else if (piece.text == u"PROGRAM_BASE") expanded += downloads + u"\\" + settings.product;
        else if (piece.text == u"PROGRAM_DIR") expanded += downloads;
        else if (piece.text == u"PID") expanded += u"12345";
        else if (piece.text == u"TIME") expanded += u"133590384000000000";
        else if (piece.text == u"PAYLOAD_ID") expanded += std::u16string(16, u'f');  // the identity's digits
    }
    return expanded;
}

std::optional<std::string> long_path_warning(const std::vector<payload_file>& files,
                                             const std::u16string& directory_template,
                                             const template_settings& settings) {
    std::u16string target = expand_for_typical_user(directory_template, settings);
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
           shown(longest->name) + "', at " + std::to_string(longest_size);
}
