// Expanding path templates: the syntax, every key's value, the room rules of
// the caller's buffer, and the environment that keeps parent and child on
// the same target directory.
#include "paths/path_template.h"

#include "settings/build_settings.h"
#include "tests/support/launcher_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Fills the part of the buffer beyond the capacity, to see that nothing is written there.
constexpr wchar_t guard_unit = static_cast<wchar_t>(0xBEEF);
// A write that overruns the capacity by up to 16 units lands in this margin, still inside the
// vector, where the guard checks can see it.
constexpr std::size_t guard_units = 16;

// What one call left behind: the returned flag, the text up to the terminator, and whether the
// units from the capacity on still hold guard_unit.
struct Expansion {
    bool ok;
    std::wstring text;
    bool guard_intact;
};

// The capacity counts wchar_t units, and the function under test is told only that number while
// the vector is 16 units longer. The whole vector starts out as guard_unit, so an output left
// without a terminator shows up as 0xBEEF units in the text and cannot pass for an empty or short
// string.
Expansion expand(const std::wstring& path_template, std::size_t capacity = 4096) {
    std::vector<wchar_t> buffer(capacity + guard_units, guard_unit);
    bool ok = expand_path_template(buffer.data(), path_template.c_str(), capacity);
    bool intact = true;
    for (std::size_t i = capacity; i < buffer.size(); ++i) intact = intact && buffer[i] == guard_unit;
    // The search for the terminator is bounded by the capacity, so an unterminated output yields a
    // text of exactly capacity units and the guard is not taken for text.
    std::size_t length = 0;
    while (length < capacity && buffer[length] != 0) ++length;
    return {ok, std::wstring(buffer.data(), length), intact};
}

// PROGRAM is the module path; argv[0] is set apart from it, to show it plays no part.
void set_module_path(const std::wstring& path) {
    fake::settings().own_image = path;
    fake::settings().arguments = {L"typed", L"second"};
}

class PathTemplateTest : public LauncherTest {};

// One case of a table. The arrange step runs after the resets, so what it sets is in force during
// the expansion. When ok is true, want is the whole text; when it is false, TableOfTemplates takes
// want as a prefix, and the table of fatal stops reads neither field.
struct Row {
    const char* what;
    std::wstring path_template;
    std::size_t capacity;
    std::function<void()> arrange;
    bool ok;
    std::wstring want;
};

// With ample room an expansion returns true with the full text, or false for an empty, unknown or
// overlong key and for a HOME or CACHE_DIR folder that cannot be had. A failed TEMP differs: it
// counts as an empty value, the call still succeeds, and the backslashes just before it go too, so
// X\{TEMP} gives X.
TEST_F(PathTemplateTest, TableOfTemplates) {
    const std::wstring temp = L"C:\\Users\\user\\AppData\\Local\\Temp";
    auto no_temp = [] { fake::fail_call("GetTempPathW", 1, platform::ERROR_ACCESS_DENIED, true); };
    // Some wanted texts traced: {A{TEMP} begins a key with A, drops it at the second brace and
    // looks up TEMP. PROGRAM_BASE removes only a final .exe, upper case included, so TOOL.EXE
    // gives TOOL but C:\a.exe\b stays whole. PROGRAM_DIR cuts at the last backslash and leaves a
    // path without one as it is. The process id 0xFFFFFFFE read as a signed 32-bit number is -2,
    // and 64 set bits read as a signed number are -1.
    const Row rows[] = {
        {"empty template", L"", 4096, [] {}, true, L""},
        {"literal text only, backslashes ordinary", L"C:\\a\\b\\", 4096, [] {}, true, L"C:\\a\\b\\"},
        {"TEMP loses its trailing backslash", L"{TEMP}", 4096, [] {}, true, temp},
        {"TEMP ending in two backslashes loses both", L"{TEMP}", 4096,
         [] { fake::settings().temp_path = L"D:\\tmp\\\\"; }, true, L"D:\\tmp"},
        {"failed TEMP takes the literal backslash before it", L"X\\{TEMP}", 4096, no_temp, true, L"X"},
        {"failed TEMP takes every backslash before it", L"X\\\\\\{TEMP}", 4096, no_temp, true, L"X"},
        {"failed TEMP never goes before the output's start", L"\\\\{TEMP}", 4096, no_temp, true, L""},
        {"a literal after TEMP stays", L"{TEMP}\\x", 4096, [] {}, true, temp + L"\\x"},
        {"key in lower case", L"{temp}", 4096, [] {}, true, temp},
        {"key in mixed case", L"{Temp}", 4096, [] {}, true, temp},
        {"a second { throws the first key text away", L"{A{TEMP}", 4096, [] {}, true, temp},
        {"an open key at the end is dropped", L"abc{TEMP", 4096, [] {}, true, L"abc"},
        {"empty key", L"{}", 4096, [] {}, false, L""},
        {"unknown key", L"{NOPE}", 4096, [] {}, false, L""},
        {"unknown key after text", L"ab{NOPE}cd", 4096, [] {}, false, L"ab"},
        {"key text longer than the key buffer", L"{" + std::wstring(2000, L'T') + L"}", 4096, [] {}, false, L""},
        {"PROGRAM is the module path, not argv[0]", L"{PROGRAM}", 4096, [] { set_module_path(L"C:\\rel\\Tool"); },
         true, L"C:\\rel\\Tool"},
        {"PROGRAM_BASE of a path", L"{PROGRAM_BASE}", 4096, [] { set_module_path(L"C:\\x\\tool.exe"); }, true,
         L"C:\\x\\tool"},
        {"PROGRAM_DIR of a path", L"{PROGRAM_DIR}", 4096, [] { set_module_path(L"C:\\x\\tool.exe"); }, true, L"C:\\x"},
        {"PROGRAM_BASE in capitals", L"{PROGRAM_BASE}", 4096, [] { set_module_path(L"TOOL.EXE"); }, true, L"TOOL"},
        {"PROGRAM_DIR without a backslash", L"{PROGRAM_DIR}", 4096, [] { set_module_path(L"TOOL.EXE"); }, true,
         L"TOOL.EXE"},
        {"PROGRAM_BASE of .exe alone", L"{PROGRAM_BASE}", 4096, [] { set_module_path(L".exe"); }, true, L""},
        {"PROGRAM_BASE of a.ex", L"{PROGRAM_BASE}", 4096, [] { set_module_path(L"a.ex"); }, true, L"a.ex"},
        {"PROGRAM_BASE keeps a .exe inside the path", L"{PROGRAM_BASE}", 4096, [] { set_module_path(L"C:\\a.exe\\b"); },
         true, L"C:\\a.exe\\b"},
        {"PROGRAM_DIR whose only backslash is first", L"{PROGRAM_DIR}", 4096, [] { set_module_path(L"\\tool.exe"); }, true,
         L""},
        {"PROGRAM_DIR cuts only its own text", L"x\\{PROGRAM_DIR}", 4096, [] { set_module_path(L"tool.exe"); }, true,
         L"x\\tool.exe"},
        {"PROGRAM_BASE trims only its own text", L"a.exe{PROGRAM_BASE}", 4096, [] { set_module_path(L"b"); }, true,
         L"a.exeb"},
        {"PROGRAM_DIR and PROGRAM_BASE after text", L"[{PROGRAM_DIR}|{PROGRAM_BASE}]", 4096,
         [] { set_module_path(L"C:\\x\\tool.exe"); }, true, L"[C:\\x|C:\\x\\tool]"},
        {"PID from ZABRIK_ONEFILE_PARENT", L"{PID}", 4096,
         [] { fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"5820"); }, true, L"5820"},
        {"PID without ZABRIK_ONEFILE_PARENT", L"{PID}", 4096, [] {}, true, L"4242"},
        {"PID with an empty ZABRIK_ONEFILE_PARENT", L"{PID}", 4096,
         [] { fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L""); }, true, L"4242"},
        {"own PID formatted as a signed 32-bit number", L"{PID}", 4096,
         [] { fake::settings().own_process_id = 0xFFFFFFFEu; }, true, L"-2"},
        {"HOME", L"{HOME}", 4096, [] {}, true, L"C:\\Users\\user"},
        {"HOME loses trailing backslashes", L"{HOME}", 4096, [] { fake::settings().profile_folder = L"C:\\\\"; }, true,
         L"C:"},
        {"CACHE_DIR", L"{CACHE_DIR}", 4096, [] {}, true, L"C:\\Users\\user\\AppData\\Local"},
        {"CACHE_DIR loses its trailing backslash", L"{CACHE_DIR}", 4096,
         [] { fake::settings().local_appdata_folder = L"E:\\L\\"; }, true, L"E:\\L"},
        {"HOME failing", L"{HOME}", 4096, [] { fake::settings().profile_folder = L""; }, false, L""},
        {"CACHE_DIR failing", L"a{CACHE_DIR}", 4096,
         [] { fake::fail_call("SHGetFolderPathW", 1, platform::ERROR_ACCESS_DENIED); }, false, L"a"},
        {"build settings", L"{COMPANY}/{PRODUCT}/{VERSION}", 4096, [] {}, true,
         std::wstring(company_setting) + L"/" + product_setting + L"/" + version_setting},
        {"PAYLOAD_ID, empty in a build without one", L"x{payload_id}y", 4096, [] {}, true, L"xy"},
        {"TIME without ZABRIK_ONEFILE_START", L"{TIME}", 4096, [] {}, true, L"133590384000000000"},
        {"TIME from ZABRIK_ONEFILE_START", L"{TIME}", 4096,
         [] { fake::set_variable(L"ZABRIK_ONEFILE_START", L"123"); }, true, L"123"},
        {"TIME with a ZABRIK_ONEFILE_START that is no number takes a fresh time", L"{TIME}", 4096,
         [] { fake::set_variable(L"ZABRIK_ONEFILE_START", L"1\\..\\..\\Documents"); }, true,
         L"133590384000000000"},
        {"TIME formatted as a signed 64-bit number", L"{TIME}", 4096,
         [] { fake::settings().start_filetime = 0xFFFFFFFFFFFFFFFFull; }, true, L"-1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Both resets must come before arrange, or they would undo it. Without them rows would
        // leak into each other: the row for PID without ZABRIK_ONEFILE_PARENT wants 4242, yet the
        // row before it has set that variable to 5820, and a TIME row leaves ZABRIK_ONEFILE_START
        // behind.
        fake::reset();
        reset_launcher_state();
        row.arrange();
        Expansion got = expand(row.path_template, row.capacity);
        EXPECT_EQ(got.ok, row.ok) << "template " << narrow(row.path_template);
        if (row.ok) {
            EXPECT_EQ(narrow(got.text), narrow(row.want)) << "template " << narrow(row.path_template);
        } else {
            // After a failure only the beginning is compared, so a row can state what was written
            // before the bad key, such as ab for ab{NOPE}cd. An empty want accepts whatever the
            // buffer holds.
            EXPECT_EQ(got.text.substr(0, row.want.size()), row.want) << "text written before the failure";
        }
        EXPECT_TRUE(got.guard_intact);
    }
}

TEST_F(PathTemplateTest, RoomRulesAtCapacityEight) {
    const Row rows[] = {
        {"literal text of 7 characters", L"abcdefg", 8, [] {}, true, L"abcdefg"},
        {"literal text of 8 characters", L"abcdefgh", 8, [] {}, false, L"abcdefg"},
        {"a value of 7 characters", L"{VERSION}", 8, [] {}, true, L"6.1.0.0"},
        {"a PID of 7 characters", L"{PID}", 8, [] { fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"1234567"); }, true,
         L"1234567"},
        {"a literal after a value at capacity minus one", L"{VERSION}x", 8, [] {}, false, L"6.1.0.0"},
        {"an empty value at capacity minus one", L"abcdefg{TEMP}", 8, [] {}, true, L"abcdefg"},
        {"TEMP that fits the room left exactly", L"ab{TEMP}", 8, [] { fake::settings().temp_path = L"C:\\T\\"; },
         true, L"abC:\\T"},
        {"TEMP one longer than the room left is empty", L"abc{TEMP}", 8,
         [] { fake::settings().temp_path = L"C:\\T\\"; }, true, L"abc"},
        {"TEMP that does not fit is empty", L"abc{TEMP}", 8, [] {}, true, L"abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake::reset();
        reset_launcher_state();
        row.arrange();
        Expansion got = expand(row.path_template, row.capacity);
        EXPECT_EQ(got.ok, row.ok);
        // The text is compared for succeeding rows only; a failing row is judged by its return
        // value and the guard.
        if (row.ok) {
            EXPECT_EQ(narrow(got.text), narrow(row.want));
        }
        EXPECT_TRUE(got.guard_intact);
    }
}

TEST_F(PathTemplateTest, TempIsAskedWithTheRoomLeftAsItsBufferLength) {
    const struct {
        std::wstring path_template;
        std::size_t capacity;
        std::uint64_t room;
    } rows[] = {
        {L"{TEMP}", 4096, 4096},
        {L"ab{TEMP}", 40, 38},
        {L"abcdefg{TEMP}", 8, 1},
        {L"{VERSION}\\{TEMP}", 100, 92},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(narrow(row.path_template));
        fake::reset();
        reset_launcher_state();
        expand(row.path_template, row.capacity);
        auto asks = fake::calls_named("GetTempPathW");
        // Exactly one call also means that the value is not first asked for with a different
        // length; the assertion protects the index below.
        ASSERT_EQ(asks.size(), 1u);
        EXPECT_EQ(asks[0].number, row.room);
    }
}

TEST_F(PathTemplateTest, ValuesThatDoNotFitAndImpossibleValuesAreFatalStops) {
    const Row rows[] = {
        {"a value of 8 characters at capacity 8", L"{PID}", 8,
         [] { fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"12345678"); }, false, L""},
        {"a value one too long after text", L"abcd{VERSION}", 11, [] {}, false, L""},
        {"HOME longer than the room left", L"{HOME}", 10, [] {}, false, L""},
        {"PROGRAM longer than the room left", L"{PROGRAM}", 8, [] { set_module_path(L"C:\\x\\tool.exe"); }, false, L""},
        {"PROGRAM_BASE whose PROGRAM does not fit before trimming", L"{PROGRAM_BASE}", 12,
         [] { set_module_path(L"C:\\x\\tool.exe"); }, false, L""},
        {"ZABRIK_ONEFILE_PARENT holding 12a", L"{PID}", 4096,
         [] { fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"12a"); }, false, L""},
        {"ZABRIK_ONEFILE_PARENT holding a sign", L"{PID}", 4096,
         [] { fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"-12"); }, false, L""},
        {"a module path without a terminator", L"x{PROGRAM_DIR}", 4096,
         [] {
             // The path has 3 + 5000 + 4 = 5007 characters, more than the 4096 units of the
             // buffer, so the module name call has to truncate it and, with the flag below, leaves
             // no terminator.
             fake::settings().own_image = L"C:\\" + std::wstring(5000, L'x') + L".exe";
             fake::settings().module_name_truncates_without_terminator = true;
         },
         false, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fake::reset();
        reset_launcher_state();
        row.arrange();
        // The expand helper is of no use here, because its checks come after a call that does not
        // return. The buffer lives outside the run so that its guard can be examined once the
        // process has ended.
        std::vector<wchar_t> buffer(row.capacity + guard_units, guard_unit);
        fake::ProcessEnded ended =
            fake::run_to_end([&] { expand_path_template(buffer.data(), row.path_template.c_str(), row.capacity); });
        // Kind and status together tell an abnormal stop from an ordinary exit and from a plain
        // return.
        EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
        EXPECT_EQ(ended.status, platform::abnormal_termination_status);
        for (std::size_t i = row.capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], guard_unit) << "index " << i;
    }
}

// Both keys go through the same system function and differ only in the folder number, so a swap
// would still give a plausible path. The recorded numbers, in template order, rule that out.
TEST_F(PathTemplateTest, FolderKeysAskForTheirFolders) {
    expand(L"{HOME}{CACHE_DIR}");
    auto asks = fake::calls_named("SHGetFolderPathW");
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].number, static_cast<std::uint64_t>(platform::CSIDL_PROFILE));
    EXPECT_EQ(asks[1].number, static_cast<std::uint64_t>(platform::CSIDL_LOCAL_APPDATA));
}

// Only the parent's id is in the environment at first, so TIME has to read the clock and store the
// reading. The next test starts from exactly these two variables.
TEST_F(PathTemplateTest, ParentExpansionOfTheDirectoryTemplateStoresTheStartTime) {
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"5820");
    Expansion got = expand(directory_template);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(narrow(got.text), "C:\\Users\\user\\AppData\\Local\\Temp\\onefile_5820_133590384000000000");
    // The length is 32 for the temp folder, 1 for the backslash, 13 for onefile_5820_ and 18 for
    // the digits of the time.
    EXPECT_EQ(got.text.size(), 64u);
    EXPECT_EQ(fake::variable(L"ZABRIK_ONEFILE_START"), L"133590384000000000");
    EXPECT_EQ(fake::count_calls("GetCurrentProcessId"), 0u) << "the PID comes from the environment";
}

TEST_F(PathTemplateTest, ChildExpansionArrivesAtTheSamePathWithoutSettingAnything) {
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"5820");
    fake::set_variable(L"ZABRIK_ONEFILE_START", L"133590384000000000");
    // The child's own id and clock are made to differ from the parent's, so the same path can come
    // only from the environment. The clock is 6000000000 units of 100 nanoseconds ahead, which is
    // ten minutes.
    fake::settings().own_process_id = 6000;
    fake::settings().start_filetime = 133590390000000000ull;   // the child starts later
    Expansion got = expand(directory_template);
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(narrow(got.text), "C:\\Users\\user\\AppData\\Local\\Temp\\onefile_5820_133590384000000000");
    // The variables arranged above through the double do not count as calls; only a write made by
    // the expansion itself would.
    EXPECT_EQ(fake::count_calls("SetEnvironmentVariableW"), 0u);
    EXPECT_EQ(fake::count_calls("GetSystemTimeAsFileTime"), 0u);
    EXPECT_EQ(fake::count_calls("GetCurrentProcessId"), 0u);
}

// The first expansion stores its reading and the second takes it from the environment, here with
// the key in lower case and behind a literal. Without that, a path expanded twice in one process
// could name two directories.
TEST_F(PathTemplateTest, TimeExpandedTwiceGivesTheSameTextFromTheEnvironment) {
    Expansion first = expand(L"{TIME}");
    platform::Sleep(1000);   // a fresh reading would now differ
    Expansion second = expand(L"t{time}");
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(L"t" + first.text, second.text);
    EXPECT_EQ(fake::count_calls("GetSystemTimeAsFileTime"), 1u);
    auto sets = fake::calls_named("SetEnvironmentVariableW");
    ASSERT_EQ(sets.size(), 1u);
    // The double records a set variable as name, equals sign and value.
    EXPECT_EQ(sets[0].text, L"ZABRIK_ONEFILE_START=" + first.text);
}

// Failing to store the time does not fail the expansion: the text is complete, but the variable
// stays unset, so a later reader finds no time there.
TEST_F(PathTemplateTest, TimeIsAppendedWhenItCannotBeStored) {
    fake::fail_call("SetEnvironmentVariableW", 1, platform::ERROR_NOT_ENOUGH_MEMORY);
    Expansion got = expand(L"{TIME}");
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(narrow(got.text), "133590384000000000");
    EXPECT_FALSE(fake::has_variable(L"ZABRIK_ONEFILE_START"));
}

// The variable is looked up at each expansion and its value is not kept in between: with no
// variable the process's own id 4242 is used, then 17, then 18. A cached id would repeat the
// earlier text.
TEST_F(PathTemplateTest, PidIsReadAnewAtEachExpansion) {
    EXPECT_EQ(expand(L"{PID}").text, L"4242");
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"17");
    EXPECT_EQ(expand(L"{PID}").text, L"17");
    fake::set_variable(L"ZABRIK_ONEFILE_PARENT", L"18");
    EXPECT_EQ(expand(L"{PID}").text, L"18");
    EXPECT_FALSE(fake::has_variable(L"ZABRIK_ONEFILE_START")) << "only TIME writes the environment";
}

}  // namespace
