// The child's command line: quoting of each element, the module path in
// first place, the room of the line, and the round trip through the
// system's splitter.
#include "launcher/child_command_line.h"

#include "tests/support/launcher_fixture.h"

#include <random>
#include <string>
#include <vector>

namespace {

// The launch the tests build, as the parent's run makes one.
child_launch test_launch;

class ChildCommandLineTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        test_launch.child_image_path[0] = 0;
        test_launch.child_command_line[0] = 0;
    }
};

// What append_argument writes for one element into an empty line.
std::wstring written_as(const std::wstring& element) {
    test_launch.child_command_line[0] = 0;
    append_argument(test_launch.child_command_line, element.c_str());
    return test_launch.child_command_line;
}

// The line for an element list, joined as build_child_command_line joins it.
std::wstring line_of(const std::vector<std::wstring>& elements) {
    wchar_t* line = test_launch.child_command_line;
    line[0] = 0;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        if (k > 0) {
            std::size_t length = std::char_traits<wchar_t>::length(line);
            line[length] = L' ';
            line[length + 1] = 0;
        }
        append_argument(line, elements[k].c_str());
    }
    return line;
}

std::vector<std::wstring> split(const std::wstring& line) { return fake::split_command_line(line); }

// Builds the line for a launcher started with this command line.
std::wstring built_from(const std::wstring& command_line) {
    fake::settings().command_line = command_line;
    build_child_command_line(test_launch);
    return test_launch.child_command_line;
}

TEST_F(ChildCommandLineTest, ElementsAreWrittenAsTheQuotingRulesSay) {
    const struct {
        std::wstring element;
        std::wstring want;
    } rows[] = {
        {L"C:\\Program Files\\Tool\\tool.exe", L"\"C:\\Program Files\\Tool\\tool.exe\""},
        {L"hello", L"hello"},
        {L"two words", L"\"two words\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\dir\\", L"C:\\dir\\"},
        {L"C:\\my dir\\", L"\"C:\\my dir\\\\\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\b c", L"\"a\\\\b c\""},
        {L"\"", L"\"\\\"\""},
        {L"\\\\server\\share\\x y\\\\", L"\"\\\\server\\share\\x y\\\\\\\\\""},
        {L"no\\quote", L"no\\quote"},
        // Further cases.
        {L"\\", L"\\"},
        {L" \\", L"\" \\\\\""},
        {L"", L"\"\""},   // otherwise the element would vanish in the child
        {L"a\rb\fc", L"a\rb\fc"},
        {L"a\tb", L"\"a\tb\""},
        {L"a\nb", L"\"a\nb\""},
        {L"a\vb", L"\"a\vb\""},
        {L"\\\\\"", L"\"\\\\\\\\\\\"\""},   // two backslashes and a quote: 2n+1 backslashes before it
        {L"x\\\\\\ y", L"\"x\\\\\\ y\""},     // backslashes before a blank stay as they are
        {L"\u00e9t\u00e9 \u4e2d", L"\"\u00e9t\u00e9 \u4e2d\""},
    };
    for (const auto& row : rows) {
        std::wstring got = written_as(row.element);
        EXPECT_EQ(got, row.want) << "element " << narrow(row.element) << "\n got " << narrow(got) << "\nwant "
                                 << narrow(row.want);
    }
}

TEST_F(ChildCommandLineTest, TheModulePathStandsInFirstPlace) {
    fake::settings().own_image = L"C:\\Program Files\\Tool\\tool.exe";
    const struct {
        const char* what;
        std::wstring command_line;
        std::wstring want;
    } rows[] = {
        {"the worked example", L"tool \"two words\" C:\\dir\\",
         L"\"C:\\Program Files\\Tool\\tool.exe\" \"two words\" C:\\dir\\"},
        {"no arguments", L"tool", L"\"C:\\Program Files\\Tool\\tool.exe\""},
        {"a quoted relative first element", L"\"..\\Tool\\to ol\" x", L"\"C:\\Program Files\\Tool\\tool.exe\" x"},
        {"rebuilt, not copied", L"tool a\"b c\"d", L"\"C:\\Program Files\\Tool\\tool.exe\" \"ab cd\""},
        {"several blanks become one", L"tool   a \t  b   ", L"\"C:\\Program Files\\Tool\\tool.exe\" a b"},
        {"an empty argument is kept", L"tool \"\" x", L"\"C:\\Program Files\\Tool\\tool.exe\" \"\" x"},
        {"wildcards stay unexpanded", L"tool *.txt", L"\"C:\\Program Files\\Tool\\tool.exe\" *.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        test_launch.child_image_path[0] = 0;
        EXPECT_EQ(narrow(built_from(row.command_line)), narrow(row.want));
    }
}

TEST_F(ChildCommandLineTest, ModulePathWithoutBlanksIsNotQuoted) {
    EXPECT_EQ(narrow(built_from(L"tool.exe report.txt")), "C:\\Apps\\tool.exe report.txt");
    EXPECT_EQ(std::wstring(test_launch.child_image_path), L"C:\\Apps\\tool.exe");
}

TEST_F(ChildCommandLineTest, ModulePathIsFetchedOnceWithTheWholeBuffer) {
    built_from(L"tool a");
    auto asks = fake::calls_named("GetModuleFileNameW");
    ASSERT_EQ(asks.size(), 1u);
    // The size passed is the full capacity of the buffer, counted in characters and not in bytes.
    EXPECT_EQ(asks[0].number, child_image_path_capacity);
    // The changed image must not show up in the second build, which proves that the stored path is
    // used.
    fake::settings().own_image = L"C:\\Other\\x.exe";
    EXPECT_EQ(narrow(built_from(L"tool b")), "C:\\Apps\\tool.exe b") << "the line is rebuilt from the start";
    EXPECT_EQ(fake::count_calls("GetModuleFileNameW"), 1u);
}

TEST_F(ChildCommandLineTest, LineOf32767CharactersFitsAndOneMoreIsAFatalStop) {
    // "C:\Apps\tool.exe" and a blank take 17 characters.
    std::wstring fits = L"tool " + std::wstring(32767 - 17, L'x');
    ASSERT_EQ(fake::run_to_end([&] { built_from(fits); }).status, -1);
    EXPECT_EQ(std::char_traits<wchar_t>::length(test_launch.child_command_line), 32767u);

    fake::ProcessEnded ended = fake::run_to_end([&] { built_from(fits + L"x"); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "") << "no message of its own";

    // The closing quote is the character too many.
    std::wstring quoted = L"tool \"" + std::wstring(32767 - 17 - 2, L' ') + L"\"";
    ASSERT_EQ(fake::run_to_end([&] { built_from(quoted); }).status, -1);
    EXPECT_EQ(std::char_traits<wchar_t>::length(test_launch.child_command_line), 32767u);
    std::wstring one_more = L"tool \"" + std::wstring(32767 - 17 - 1, L' ') + L"\"";
    EXPECT_EQ(fake::run_to_end([&] { built_from(one_more); }).kind, fake::ProcessEnded::aborted);
}

TEST_F(ChildCommandLineTest, FailureToFetchTheModulePathIsAFatalStop) {
    // The failure is seen only if child_image_path is still empty; a stored path would skip the
    // call.
    fake::fail_call("GetModuleFileNameW", 1, platform::ERROR_NOT_ENOUGH_MEMORY);
    fake::ProcessEnded ended = fake::run_to_end([] { built_from(L"tool a"); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
}

TEST_F(ChildCommandLineTest, TheLineIsSplitWithoutTheShell) {
    built_from(L"tool a \"b c\"");
    EXPECT_EQ(narrow(test_launch.child_command_line), "C:\\Apps\\tool.exe a \"b c\"");
    EXPECT_EQ(fake::count_calls("GetCommandLineW"), 1u);
    EXPECT_EQ(fake::count_calls("LoadLibraryExW"), 0u);
}

TEST_F(ChildCommandLineTest, ModulePathWithoutTerminatorIsAFatalStop) {
    // The path has 5007 characters and must stay longer than child_image_path_capacity, or nothing
    // would be truncated.
    fake::settings().own_image = L"C:\\" + std::wstring(5000, L'x') + L".exe";
    fake::settings().module_name_truncates_without_terminator = true;
    EXPECT_EQ(fake::run_to_end([] { built_from(L"tool"); }).kind, fake::ProcessEnded::aborted);
}

TEST_F(ChildCommandLineTest, GeneratedElementListsComeBackFromTheSplitter) {
    // Backslashes appear alone, doubled and joined to a quote, so that runs of them before a quote
    // or at the end of an element come up often.
    const std::vector<std::wstring> pieces = {L"a",  L"b",  L" ",      L"\t",     L"\"",     L"\\",
                                              L"\\", L"\n", L"\v",     L"\r",     L"\u00e9", L"\u4e2d",
                                              L"x y", L"\\\"", L"\\\\", L"\U0001F600"};
    // The fixed seed repeats the same lists on every run with the same standard library, so a
    // reported round can be reproduced.
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> count_of(1, 7);
    // Length 0 yields empty elements, which must come back as well.
    std::uniform_int_distribution<int> length_of(0, 9);
    std::uniform_int_distribution<std::size_t> piece_of(0, pieces.size() - 1);
    for (int round = 0; round < 3000; ++round) {
        // The system's splitter reads the first element without backslash escapes, so a fixed path
        // without quotes stands there and random text follows.
        std::vector<std::wstring> elements = {L"C:\\Program Files\\Tool\\tool.exe"};
        int count = count_of(random);
        for (int k = 0; k < count; ++k) {
            std::wstring element;
            int length = length_of(random);
            for (int i = 0; i < length; ++i) element += pieces[piece_of(random)];
            elements.push_back(element);
        }
        std::wstring line = line_of(elements);
        std::vector<std::wstring> back = split(line);
        // Stops at the first mismatch, since one broken rule would fail many of the 3000 rounds.
        ASSERT_EQ(back, elements) << "round " << round << ", line " << narrow(line);
    }
}

TEST_F(ChildCommandLineTest, BuiltLineSplitsIntoTheLaunchersOwnElements) {
    // The launcher's own line, split, is what the child must receive after
    // its first element.
    fake::settings().own_image = L"C:\\Program Files\\Tool\\tool.exe";
    const std::wstring lines[] = {
        L"tool",
        L"\"C:\\odd\\path\\tool\" \"a b\" c\\ \"d\\\"e\" \"\"",
        L"tool \\\\server\\share\\ \"x\\\\\" \"\\\\\\\"\" \t tab\\\\\"q\"",
        L"tool a\"b c\"d \"\u00e9 \u4e2d\" \"\"\"\"",
    };
    for (const std::wstring& launcher_line : lines) {
        SCOPED_TRACE(narrow(launcher_line));
        test_launch.child_image_path[0] = 0;
        std::vector<std::wstring> want = split(launcher_line);
        want[0] = L"C:\\Program Files\\Tool\\tool.exe";
        EXPECT_EQ(split(built_from(launcher_line)), want);
    }
}

}  // namespace
