// The system's splitting rules for a command line. After the first element,
// elements are separated by blanks and tabs outside double quotes; a run of
// backslashes is literal unless a double quote follows it, where 2n
// backslashes give n and the quote acts as a quote, and 2n + 1 give n and a
// literal quote. Inside quotes, a quote followed at once by another gives one
// literal quote and ends the quoted part.
#include "launcher/command_line_split.h"

#include "diagnostics/diagnostics.h"

namespace {

bool is_separator(wchar_t c) { return c == L' ' || c == L'\t'; }

// Appends units to an element, keeping room for its terminator.
struct element_writer {
    wchar_t* element;
    std::size_t capacity;
    std::size_t length = 0;

    void put(wchar_t c) {
        if (length + 2 > capacity) fatal_stop();
        element[length++] = c;
    }
    void finish() { element[length] = 0; }
};

const wchar_t* read_first_element(const wchar_t* p, element_writer& out) {
    if (*p == L'"') {
        for (++p; *p != 0 && *p != L'"'; ++p) out.put(*p);
        if (*p == L'"') ++p;
    } else {
        for (; *p != 0 && !is_separator(*p); ++p) out.put(*p);
    }
    return p;
}

const wchar_t* read_further_element(const wchar_t* p, element_writer& out) {
    bool quoted = false;
    while (*p != 0 && (quoted || !is_separator(*p))) {
        if (*p == L'\\') {
            std::size_t backslashes = 0;
            for (; *p == L'\\'; ++p) ++backslashes;
            if (*p != L'"') {
                for (std::size_t i = 0; i < backslashes; ++i) out.put(L'\\');
                continue;
            }
            for (std::size_t i = 0; i < backslashes / 2; ++i) out.put(L'\\');
            if (backslashes % 2 == 1) {
                out.put(L'"');
                ++p;
                continue;
            }
        }
        if (*p == L'"') {
            ++p;
            if (!quoted) {
                quoted = true;
            } else if (*p == L'"') {
                out.put(L'"');
                ++p;
                quoted = false;
            } else {
                quoted = false;
            }
            continue;
        }
        out.put(*p);
        ++p;
    }
    return p;
}

}  // namespace

command_line_reader start_command_line(const wchar_t* line) { return command_line_reader{line, true}; }

bool read_command_line_element(command_line_reader& reader, wchar_t* element, std::size_t capacity) {
    if (capacity == 0) fatal_stop();
    element_writer out{element, capacity};
    const wchar_t* p = reader.position;
    if (reader.first) {
        reader.first = false;
        p = read_first_element(p, out);
    } else {
        while (is_separator(*p)) ++p;
        if (*p == 0) {
            reader.position = p;
            return false;
        }
        p = read_further_element(p, out);
    }
    out.finish();
    reader.position = p;
    return true;
}
