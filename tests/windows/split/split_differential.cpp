// Differential test of the launcher's command-line splitter against the
// system's CommandLineToArgvW: a table of lines, then generated lines of
// blanks, tabs, quotes, backslashes and non-ASCII text from a fixed seed.
// Every difference is printed as got/want; the exit status is 0 only when
// there is none.
#include "launcher/command_line_split.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> ours(const std::wstring& line) {
    static wchar_t element[32768];
    std::vector<std::wstring> out;
    command_line_reader reader = start_command_line(line.c_str());
    while (read_command_line_element(reader, element, 32768)) out.push_back(element);
    return out;
}

std::vector<std::wstring> system_split(const std::wstring& line) {
    int count = 0;
    wchar_t** elements = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out;
    for (int i = 0; elements != nullptr && i < count; ++i) out.push_back(elements[i]);
    LocalFree(elements);
    return out;
}

void print_hex(const char* label, const std::wstring& text) {
    std::printf("%s", label);
    for (wchar_t c : text) std::printf(" %04x", static_cast<unsigned>(c));
    std::printf("\n");
}

void print_elements(const char* label, const std::vector<std::wstring>& elements) {
    std::printf("%s (%zu)\n", label, elements.size());
    for (const auto& e : elements) print_hex("   ", e);
}

int differences = 0;
int lines_compared = 0;

void compare(const std::wstring& line) {
    ++lines_compared;
    std::vector<std::wstring> got = ours(line), want = system_split(line);
    // For an empty line the system names the executable; the launcher puts
    // its module path in first place anyway.
    if (line.empty() && want.size() == 1) want[0].clear();
    if (got == want) return;
    if (++differences > 20) return;
    print_hex("line", line);
    print_elements(" got", got);
    print_elements("want", want);
}

// xorshift64*: the same lines on every run.
std::uint64_t state = 0x5DEECE66Dull;
std::uint32_t next_random() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<std::uint32_t>((state * 0x2545F4914F6CDD1Dull) >> 32);
}

}  // namespace

int wmain() {
    const wchar_t* table[] = {
        L"",
        L"tool",
        L"tool a b",
        L"  leading blanks",
        L"\tleading tab",
        L"\"C:\\Program Files\\t.exe\" x",
        L"\"C:\\dir\\\" x y",
        L"a\"b c",
        L"\"a\"b c",
        L"\"a b",
        L"\"\"",
        L"\"\" x",
        L"t a \t  b   ",
        L"t a\"b c\"d",
        L"t \"\" x \"\"",
        L"t a\\\\b\\ c\\",
        L"t a\\\\\"b c\"",
        L"t a\\\\\\\"b",
        L"t \\\"",
        L"t \\\\\\\\\"",
        L"t \"a\"\"b c\"",
        L"t \"a\"\"\"b c\"",
        L"t \"\"\"\"",
        L"t \"\"\"\"\"\" x",
        L"t \"\"\"\"\"\"\"\" x",
        L"t a\"\"b",
        L"t a\"\"\"b c",
        L"t \"a\\\"\"\"b\"",
        L"t \\\"\"\"x",
        L"t \"a b",
        L"t a\nb\vc\rd\fe",
        L"t \u00e9t\u00e9 \"\u4e2d \U0001F600\" \u0391\u0392",
        L"t \"C:\\my dir\\\\\" \"\\\\server\\share\\x y\\\\\\\\\"",
    };
    for (const wchar_t* line : table) compare(line);
    int table_lines = lines_compared;

    const wchar_t* pieces[] = {L" ",  L"\t", L"\"", L"\"", L"\\", L"\\\\", L"\"\"", L"a", L"bc",
                               L"\u00e9", L"\u4e2d", L"\U0001F600", L"\n", L"\\\"", L"x y"};
    const std::uint32_t piece_count = sizeof pieces / sizeof pieces[0];
    for (int round = 0; round < 5000; ++round) {
        std::wstring line;
        std::uint32_t length = next_random() % 30;
        for (std::uint32_t i = 0; i < length; ++i) line += pieces[next_random() % piece_count];
        compare(line);
    }
    std::printf("%d table lines and %d generated lines compared, %d differences\n", table_lines,
                lines_compared - table_lines, differences);
    return differences == 0 ? 0 : 1;
}
