// The launcher's own splitting of a command line: a table of the rules, and
// generated lines against the double's independent rendering of them.
#include "launcher/command_line_split.h"

#include "tests/support/launcher_fixture.h"

#include <random>
#include <string>
#include <vector>

namespace {

// Checks how a command line is split into elements, through a start call and repeated reads that
// carry a reader from one element to the next. The helper split collects the elements of a whole
// line. Its result is compared with a table worked out by hand and then with a second
// implementation on random lines. The last test reads directly into a small buffer to reach the
// overflow stop.
class CommandLineSplitTest : public LauncherTest {};

std::vector<std::wstring> split(const std::wstring& line) {
    // No element is longer than its line, so this size plus the terminator always suffices and
    // split cannot reach the fatal stop. For an empty line the buffer still holds the terminator
    // of the one empty element.
    std::vector<wchar_t> element(line.size() + 1);
    std::vector<std::wstring> out;
    command_line_reader reader = start_command_line(line.c_str());
    while (read_command_line_element(reader, element.data(), element.size())) out.push_back(element.data());
    return out;
}

// The brackets make empty elements and inner blanks visible: t and an empty element print as
// [t][].
std::string shown(const std::vector<std::wstring>& elements) {
    std::string text;
    for (const auto& e : elements) text += "[" + narrow(e) + "]";
    return text;
}

TEST_F(CommandLineSplitTest, TableOfLines) {
    // Quote runs follow from one rule: inside quotes, a pair gives a literal quote and ends the
    // quoted part. In six quotes the first opens, the next two give a quote and close, the fourth
    // opens again and the last two repeat this, so the element is two quotes.
    const struct {
        const char* what;
        std::wstring line;
        std::vector<std::wstring> want;
    } rows[] = {
        {"empty line", L"", {L""}},
        {"first element alone", L"tool", {L"tool"}},
        {"first element ends at a blank or tab", L"a\tb c", {L"a", L"b", L"c"}},
        {"a line opening with a blank has an empty first element", L"  x", {L"", L"x"}},
        {"quoted first element ends at the next quote", L"\"C:\\a b\\t.exe\" x", {L"C:\\a b\\t.exe", L"x"}},
        {"no backslash rule in the first element", L"\"C:\\dir\\\" x", {L"C:\\dir\\", L"x"}},
        {"a quote inside an unquoted first element is kept", L"a\"b c", {L"a\"b", L"c"}},
        {"after a quoted first element the next begins at once", L"\"a\"b c", {L"a", L"b", L"c"}},
        {"unclosed quoted first element", L"\"a b", {L"a b"}},
        {"several blanks and tabs separate once", L"t a \t  b   ", {L"t", L"a", L"b"}},
        {"quotes join pieces", L"t a\"b c\"d", {L"t", L"ab cd"}},
        {"empty quotes give an empty element", L"t \"\" x", {L"t", L"", L"x"}},
        {"backslashes without a quote stay", L"t a\\\\b\\ c\\", {L"t", L"a\\\\b\\", L"c\\"}},
        {"2n backslashes and a quote: n and a delimiter", L"t a\\\\\"b c\"", {L"t", L"a\\b c"}},
        {"2n+1 backslashes and a quote: n and a literal quote", L"t a\\\\\\\"b", {L"t", L"a\\\"b"}},
        {"escaped quote alone", L"t \\\"", {L"t", L"\""}},
        {"two quotes inside quotes: a quote, and the quoted part ends", L"t \"a\"\"b c\"", {L"t", L"a\"b", L"c"}},
        {"three quotes inside quotes", L"t \"a\"\"\"b c\"", {L"t", L"a\"b c"}},
        {"four quotes", L"t \"\"\"\"", {L"t", L"\""}},
        {"six quotes", L"t \"\"\"\"\"\" x", {L"t", L"\"\"", L"x"}},
        {"an unclosed quote runs to the end", L"t \"a b", {L"t", L"a b"}},
        {"other white space is no separator", L"t a\nb\vc\rd\fe", {L"t", L"a\nb\vc\rd\fe"}},
        {"non-ASCII text", L"t \u00e9t\u00e9 \"\u4e2d \U0001F600\"", {L"t", L"\u00e9t\u00e9", L"\u4e2d \U0001F600"}},
    };
    for (const auto& row : rows) {
        std::vector<std::wstring> got = split(row.line);
        EXPECT_EQ(got, row.want) << row.what << "\n got " << shown(got) << "\nwant " << shown(row.want);
    }
}

TEST_F(CommandLineSplitTest, GeneratedLinesSplitAsTheSystemRulesSay) {
    // Quotes and backslashes also come in pairs, which makes the long runs where the rules are
    // hardest more frequent.
    const std::wstring pieces[] = {L"a", L" ", L"\t", L"\"", L"\\", L"\"\"", L"\\\\", L"\u00e9", L"\U0001F600", L"\n"};
    // The fixed seed makes a failing line come up again on the next run.
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> length_of(0, 24);
    std::uniform_int_distribution<std::size_t> piece_of(0, std::size(pieces) - 1);
    for (int round = 0; round < 5000; ++round) {
        std::wstring line;
        // The length is drawn once and counts pieces, not characters; zero gives the empty line.
        for (int i = length_of(random); i > 0; --i) line += pieces[piece_of(random)];
        std::vector<std::wstring> want = fake::split_command_line(line);
        std::vector<std::wstring> got = split(line);
        ASSERT_EQ(got, want) << "line " << narrow(line) << "\n got " << shown(got) << "\nwant " << shown(want);
    }
}

TEST_F(CommandLineSplitTest, ElementLongerThanTheBufferIsAFatalStop) {
    // Room for three characters and the terminator: abc just fits, while abcd is one too long and
    // must stop the process, not be cut short.
    wchar_t element[4];
    command_line_reader reader = start_command_line(L"t abc abcd");
    ASSERT_TRUE(read_command_line_element(reader, element, 4));
    ASSERT_TRUE(read_command_line_element(reader, element, 4));
    EXPECT_EQ(std::wstring(element), L"abc");
    EXPECT_EQ(fake::run_to_end([&] { read_command_line_element(reader, element, 4); }).kind,
              fake::ProcessEnded::aborted);
}

}  // namespace
