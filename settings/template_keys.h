// The keys of a directory template, in one table: their names, what each
// expands to and what a builder may assume of its value. The launcher's
// expansion, zabrik-onefile's checks and help, and the README's table all
// read it. Plain constant data, usable without exceptions or allocation.
#pragma once

#include <cstddef>

// The most code units of a run-time key's text inside a folder name: {PID}
// is a 32-bit process id in decimal, {TIME} a 64-bit count in decimal.
// {PAYLOAD_ID} takes payload_identity_length (build_settings.h).
constexpr std::size_t longest_pid_text = 10;
constexpr std::size_t longest_time_text = 20;

// The most code units that the cached run adds to the cache folder's name
// in the names it makes beside it: ".unpacking-", its process id, "-", its
// start time, ".lock". The folder name and this must fit in one component.
constexpr std::size_t longest_cache_name_suffix = 11 + longest_pid_text + 1 + longest_time_text + 5;

// One value per key, for the code that computes or checks it.
enum class template_key_id {
    temp, program, program_base, program_dir, pid, home, cache_dir, company, product, version, time, payload_id
};

struct template_key {
    template_key_id id;
    const wchar_t* name;              // upper case; a template may write it in any letter case
    const char* value;                // what it expands to, one sentence of plain text
    bool absolute;                    // an absolute path: it may begin a template, and only begin it
    bool names_file;                  // the path of a file: no folder can lie below it
    bool known_at_build_time;         // a build setting, so its text is known when the executable is made
    bool trims_trailing_backslashes;  // backslashes at the end of the output go once it is appended
};

// In the order in which a key text is compared with them.
inline constexpr template_key template_keys[] = {
    {template_key_id::temp, L"TEMP", "the user's folder for temporary files (GetTempPathW), without a trailing backslash",
     true, false, false, true},
    {template_key_id::program, L"PROGRAM",
     "the executable's full path as Windows reports the running module (GetModuleFileNameW), the same in both "
     "instances however the program was started",
     true, true, false, false},
    {template_key_id::program_base, L"PROGRAM_BASE", "{PROGRAM} without a final .exe", true, false, false, false},
    {template_key_id::program_dir, L"PROGRAM_DIR", "{PROGRAM} up to its last backslash: the executable's folder", true,
     false, false, false},
    {template_key_id::pid, L"PID", "the first instance's process id, in decimal", false, false, false, false},
    {template_key_id::home, L"HOME", "the user's profile folder, without a trailing backslash", true, false, false,
     true},
    {template_key_id::cache_dir, L"CACHE_DIR",
     "the user's local application-data folder (AppData\\Local), without a trailing backslash", true, false, false,
     true},
    {template_key_id::company, L"COMPANY", "the --company text", false, false, true, false},
    {template_key_id::product, L"PRODUCT", "the --product text", false, false, true, false},
    {template_key_id::version, L"VERSION", "the --version text (A.B.C.D)", false, false, true, false},
    {template_key_id::time, L"TIME", "the first instance's start time, in 100-nanosecond units since 1601", false,
     false, false, false},
    {template_key_id::payload_id, L"PAYLOAD_ID",
     "the payload's identity: 16 hexadecimal digits, the start of the SHA-256 of its bytes (empty unless the build "
     "has --cache or its template names the key)",
     false, false, false, false},
};

constexpr std::size_t template_key_count = sizeof template_keys / sizeof template_keys[0];

// Walks a template as the launcher expands it, the one reading of its
// syntax: "{" opens a key (dropping one still open), "}" closes it, a "}"
// outside a key and everything else outside one is literal, and a key still
// open at the end is dropped. literal(unit) takes each literal code unit,
// key(first, count) the text of each closed key; either returns false to end
// the walk, which then returns false. Any character type of UTF-16 units.
template <class Unit, class Literal, class Key>
constexpr bool scan_template(const Unit* text, std::size_t length, Literal literal, Key key) {
    bool key_open = false;
    std::size_t key_start = 0;
    for (std::size_t i = 0; i < length; ++i) {
        Unit c = text[i];
        if (c == '{') {
            key_open = true;
            key_start = i + 1;
        } else if (c == '}' && key_open) {
            key_open = false;
            if (!key(text + key_start, i - key_start)) return false;
        } else if (!key_open && !literal(c)) {
            return false;
        }
    }
    return true;
}

// The first key, in table order, for whose name matches returns true; null
// when there is none. Each caller brings its own comparison (the launcher the C runtime's, the
// tool its own), since neither may lend the other its platform layer.
template <typename Matches>
constexpr const template_key* find_template_key(Matches matches) {
    for (const template_key& key : template_keys)
        if (matches(key.name)) return &key;
    return nullptr;
}
