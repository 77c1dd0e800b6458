// The launcher's own executable path, plain and in comparable form, and the
// normalisation that makes two paths of one file compare equal.
#include "paths/executable_path.h"

#include "diagnostics/bounded_text.h"
#include "tests/support/launcher_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// Supplies one existing file, C:\Apps\tool.exe, for the tests to normalise. The helpers below copy
// a path into a writable buffer because the functions under test rewrite it in place. The fake
// platform then decides which final path and short form that file has, and its call records show
// how the result was reached.
class ExecutablePathTest : public LauncherTest {
protected:
    void SetUp() override {
        // The base setup comes first, so the file is added to the state it leaves behind.
        LauncherTest::SetUp();
        fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
    }
};

// The path after normalize_executable_path in a buffer of capacity.
std::wstring normalized(const std::wstring& path, std::size_t capacity = executable_path_capacity) {
    // The result of the normalisation is dropped here, so this helper suits paths that are
    // expected to have a comparable form. Failure is tested through normalizes.
    std::vector<wchar_t> buffer(capacity);
    copy_wide(buffer.data(), capacity, path.c_str());
    normalize_executable_path(buffer.data(), capacity);
    return buffer.data();
}

// Whether normalize_executable_path finds a comparable form, and does not stop.
bool normalizes(const std::wstring& path, std::size_t capacity = executable_path_capacity) {
    std::vector<wchar_t> buffer(capacity);
    copy_wide(buffer.data(), capacity, path.c_str());
    // Starting from true means that a false result can only come from the function itself. The
    // status check separates that ordinary refusal from a stop of the process, which would leave
    // ok untouched.
    bool ok = true;
    fake::ProcessEnded ended = fake::run_to_end([&] { ok = normalize_executable_path(buffer.data(), capacity); });
    EXPECT_EQ(ended.status, -1) << "no stop for " << narrow(path);
    return ok;
}

// Runs the shortening step alone, without asking for a final path, so the input text is exactly
// what gets split into directory and file name.
std::wstring shortened(const std::wstring& path, std::size_t capacity = executable_path_capacity) {
    std::vector<wchar_t> buffer(capacity);
    copy_wide(buffer.data(), capacity, path.c_str());
    shorten_directory_part(buffer.data(), capacity);
    return buffer.data();
}

TEST_F(ExecutablePathTest, FinalPathsLoseThePrefixOfADriveOrAShare) {
    fake::add_directory(L"C:\\Program Files\\Tool");
    fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRA~1");
    const struct {
        std::wstring final_path;
        std::wstring want;
    } rows[] = {
        {L"\\\\?\\C:\\Tools\\app.exe", L"C:\\Tools\\app.exe"},
        {L"\\\\?\\UNC\\srv\\share\\app.exe", L"\\\\srv\\share\\app.exe"},
        {L"\\\\?\\Volume{0b1d2c3e-0000-0000-0000-100000000000}\\app.exe",
         L"\\\\?\\Volume{0b1d2c3e-0000-0000-0000-100000000000}\\app.exe"},
        {L"\\\\?\\C\\x:\\app.exe", L"\\\\?\\C\\x:\\app.exe"},   // no ":" at index 5
        {L"\\\\?\\GLOBALROOT\\Device\\app.exe", L"\\\\?\\GLOBALROOT\\Device\\app.exe"},
        {L"C:\\Apps\\tool.exe", L"C:\\Apps\\tool.exe"},
        {L"\\\\?\\C:\\Program Files\\Tool\\app.exe", L"C:\\PROGRA~1\\Tool\\app.exe"},   // then shortened
        {L"\\\\?\\C:\\Program Files\\Tool\\Program Files.exe", L"C:\\PROGRA~1\\Tool\\Program Files.exe"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(narrow(row.final_path));
        // The path passed in is the same for each row; only the answer for the opened file
        // changes, so the result must come from that answer and not from the input text.
        fake::set_final_path(L"C:\\Apps\\tool.exe", row.final_path);
        EXPECT_EQ(narrow(normalized(L"C:\\Apps\\tool.exe")), narrow(row.want));
    }
}

TEST_F(ExecutablePathTest, FileIsOpenedOnlyToAskForItsFinalPath) {
    normalized(L"C:\\Apps\\tool.exe");
    auto opens = fake::create_file_records();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, L"C:\\Apps\\tool.exe");
    // Zero access is enough to query the file's name, and full sharing keeps this open from
    // getting in the way of others that read, write or delete the file.
    EXPECT_EQ(opens[0].desired_access, 0u);
    EXPECT_EQ(opens[0].share_mode, platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE);
    EXPECT_FALSE(opens[0].security_attributes_given);
    EXPECT_EQ(opens[0].creation_disposition, platform::OPEN_EXISTING);
    EXPECT_EQ(opens[0].flags_and_attributes, platform::FILE_ATTRIBUTE_NORMAL);
    EXPECT_FALSE(opens[0].template_file_given);
    EXPECT_EQ(fake::handle_report().open, 0) << "the handle is closed";

    // The function is looked up by name at run time, which is what lets the launcher carry on
    // where it does not exist, as the next test shows.
    auto lookups = fake::calls_named("GetProcAddress");
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].text, L"GetFinalPathNameByHandleW");
    EXPECT_EQ(fake::calls_named("GetModuleHandleA").at(0).text, L"Kernel32.dll");
    auto finals = fake::calls_named("GetFinalPathNameByHandleW");
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].number, 0u) << "FILE_NAME_NORMALIZED with VOLUME_NAME_DOS";
}

TEST_F(ExecutablePathTest, WithoutTheFinalPathFunctionTheNameIsOnlyShortened) {
    // Without the function the lookup finds nothing, and the text given is shortened as it stands.
    // Links and letter case are then not resolved.
    fake::settings().has_final_path_function = false;
    fake::add_file(L"C:\\Program Files\\Tool\\tool.exe");
    fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRA~1");
    EXPECT_EQ(narrow(normalized(L"C:\\Program Files\\Tool\\tool.exe")), "C:\\PROGRA~1\\Tool\\tool.exe");
    EXPECT_EQ(fake::handle_report().open, 0);
}

TEST_F(ExecutablePathTest, FailedFinalPathGoesOnWithTheBufferAsItWas) {
    // A failed query is milder than a failed open: the original text is still shortened and
    // returned, whereas a file that cannot be opened has no comparable form.
    fake::fail_call("GetFinalPathNameByHandleW", 1, platform::ERROR_ACCESS_DENIED);
    fake::add_file(L"C:\\Program Files\\Tool\\tool.exe");
    fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRA~1");
    EXPECT_EQ(narrow(normalized(L"C:\\Program Files\\Tool\\tool.exe")), "C:\\PROGRA~1\\Tool\\tool.exe");
}

TEST_F(ExecutablePathTest, OneFileNamedInDifferentWaysGetsTheSameResolvedText) {
    fake::add_file(L"C:\\Links\\tool.exe");   // a junction C:\Links to C:\Apps
    // Both names report the same final path, which is how the fake models a link without having
    // real junctions.
    fake::set_final_path(L"C:\\Links\\tool.exe", L"\\\\?\\C:\\Apps\\tool.exe");
    std::wstring direct = normalized(L"C:\\Apps\\tool.exe");
    EXPECT_EQ(narrow(direct), "C:\\Apps\\tool.exe");
    EXPECT_EQ(narrow(normalized(L"C:\\Links\\tool.exe")), narrow(direct));
    EXPECT_EQ(narrow(normalized(L"c:\\APPS\\TOOL.EXE")), narrow(direct)) << "the final path has the stored case";
    // The launcher's own resolved path must match too, since it goes through the same
    // normalisation.
    EXPECT_EQ(narrow(get_executable_path(true)), narrow(direct));
}

TEST_F(ExecutablePathTest, FinalPathThatDoesNotFitHasNoComparableForm) {
    constexpr std::size_t capacity = 32;
    std::wstring fits = L"\\\\?\\C:\\" + std::wstring(capacity - 1 - 7, L'f');   // 31 characters
    fake::set_final_path(L"C:\\Apps\\tool.exe", fits);
    EXPECT_EQ(narrow(normalized(L"C:\\Apps\\tool.exe", capacity)), narrow(fits.substr(4)));

    // At 32 characters the terminator has no place. The path is refused although its 28 characters
    // without the prefix would fit, because the limit applies to the text as the system returns
    // it.
    fake::set_final_path(L"C:\\Apps\\tool.exe", fits + L"f");
    EXPECT_FALSE(normalizes(L"C:\\Apps\\tool.exe", capacity));

    // This one is too long even for the default capacity, and it too is refused without a stop.
    fake::set_final_path(L"C:\\Apps\\tool.exe", L"\\\\?\\C:\\" + std::wstring(5000, L'f'));
    EXPECT_FALSE(normalizes(L"C:\\Apps\\tool.exe"));
}

TEST_F(ExecutablePathTest, PathThatCannotBeOpenedHasNoComparableFormAndOneWithoutTerminatorIsAFatalStop) {
    EXPECT_FALSE(normalizes(L"C:\\Apps\\missing.exe")) << "a file deleted since its process started";

    // All 16 places hold a letter, so there is no end to find. The terminator is checked before
    // the file is opened, which the count of one open below proves.
    std::vector<wchar_t> unterminated(16, L'x');
    fake::ProcessEnded ended =
        fake::run_to_end([&] { normalize_executable_path(unterminated.data(), unterminated.size()); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::create_file_records().size(), 1u) << "only the missing file was opened";
}

TEST_F(ExecutablePathTest, OwnPathWithoutComparableFormIsAFatalStop) {
    // No such file exists in the fake, so normalisation reports failure. For an arbitrary path
    // that is an answer for the caller, but get_executable_path turns it into a stop for the
    // launcher's own path.
    fake::settings().own_image = L"C:\\Apps\\gone.exe";
    EXPECT_EQ(fake::run_to_end([] { get_executable_path(true); }).kind, fake::ProcessEnded::aborted);
}

TEST_F(ExecutablePathTest, ShortFormsOfTheDirectoryPart) {
    fake::add_directory(L"C:\\Program Files\\Tool");
    fake::add_file(L"C:\\Apps\\longfilename.exe");
    fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRA~1");
    fake::set_short_path(L"longfilename.exe", L"LONGFI~1.EXE");
    // This short form belongs to the whole path, file name included. It would show up in the
    // second row if more than the directory part were queried.
    fake::set_short_path(L"C:\\Apps\\LongName.exe", L"C:\\Apps\\LONGNA~1.EXE");
    // The split is at the last backslash, and the file name is put back unchanged behind the
    // shortened directory. Without a backslash the whole text is queried. If the directory part is
    // empty or has no short form, the path stays as it was.
    const struct {
        const char* what;
        std::wstring path;
        std::wstring want;
    } rows[] = {
        {"directory with a short form", L"C:\\Program Files\\Tool\\app.exe", L"C:\\PROGRA~1\\Tool\\app.exe"},
        {"the file name stays long", L"C:\\Apps\\LongName.exe", L"C:\\Apps\\LongName.exe"},
        {"no backslash: the whole path", L"longfilename.exe", L"LONGFI~1.EXE"},
        {"directory without a short form", L"C:\\Apps\\tool.exe", L"C:\\Apps\\tool.exe"},
        {"directory that does not exist", L"C:\\Nowhere\\Program Files\\a.exe", L"C:\\Nowhere\\Program Files\\a.exe"},
        {"the only backslash first", L"\\a.exe", L"\\a.exe"},
        {"empty", L"", L""},
        {"a trailing backslash: empty file name", L"C:\\Program Files\\", L"C:\\PROGRA~1\\"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(narrow(shortened(row.path)), narrow(row.want));
    }
}

TEST_F(ExecutablePathTest, ShortFormIsAskedForItsSizeThenFetched) {
    fake::add_directory(L"C:\\Program Files\\Tool");
    fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRA~1");
    shortened(L"C:\\Program Files\\Tool\\app.exe");
    auto asks = fake::calls_named("GetShortPathNameW");
    // The first call passes size 0 to learn the length needed, and the second fetches into a
    // buffer of that size. C:\PROGRA~1\Tool has 16 characters, so 17 are requested.
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].text, L"C:\\Program Files\\Tool");
    EXPECT_EQ(asks[0].number, 0u);
    EXPECT_EQ(asks[1].number, 17u) << "C:\\PROGRA~1\\Tool and its terminator";
}

TEST_F(ExecutablePathTest, ShortFormThatCannotBeQueriedLeavesThePathUnchanged) {
    fake::add_directory(L"C:\\Program Files\\Tool");
    fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRA~1");
    // When the size query fails there is nothing to fetch, so only one call is made.
    fake::fail_call("GetShortPathNameW", 1, platform::ERROR_ACCESS_DENIED);   // the size query
    EXPECT_EQ(narrow(shortened(L"C:\\Program Files\\Tool\\app.exe")), "C:\\Program Files\\Tool\\app.exe");
    EXPECT_EQ(fake::count_calls("GetShortPathNameW"), 1u);
    // Call numbers run on through the test: the second shortening makes call 2 for the size and
    // call 3 for the text.
    fake::fail_call("GetShortPathNameW", 3, platform::ERROR_ACCESS_DENIED);   // the fetch after it
    EXPECT_EQ(narrow(shortened(L"C:\\Program Files\\Tool\\app.exe")), "C:\\Program Files\\Tool\\app.exe")
        << "a failed fetch keeps the long form, not an empty one";
    EXPECT_EQ(fake::count_calls("GetShortPathNameW"), 3u);
}

TEST_F(ExecutablePathTest, ShortFormFailures) {
    // Rows count calls from 1, so both the fake and the launcher's state start afresh for each.
    // This also discards the fixture's file, which these rows do not use.
    auto arrange = [] {
        fake::reset();
        reset_launcher_state();
        fake::add_directory(L"C:\\Program Files\\Tool");
        fake::add_directory(L"C:\\D");
        fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRA~1");
        // Here the short form is longer than the directory it replaces, 11 characters against 4,
        // so shortening can overflow a buffer that held the original path.
        fake::set_short_path(L"C:\\D", L"C:\\LONGER~1");
    };
    const std::wstring app = L"C:\\Program Files\\Tool\\app.exe";
    // The malloc numbers rely on the file name being saved before the short form is allocated. In
    // the capacity rows, C:\LONGER~1 needs 12 places with its terminator and has 8, and
    // C:\LONGER~1\app.exe needs 20 and has 19.
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::wstring path;
        std::size_t capacity;
        bool stops;   // else the path has no comparable form
    } rows[] = {
        {"the short form grows between the two queries",
         [] {
             // The size query answers 17, then the directory's short form becomes two characters
             // longer and needs 19. The fetch no longer fits its buffer, and the process stops.
             fake::before_call("GetShortPathNameW", 2,
                               [] { fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRAM~10"); });
         },
         app, executable_path_capacity, true},
        {"no memory for the file name", [] { fake::fail_call("malloc", 1, platform::ERROR_NOT_ENOUGH_MEMORY); }, app,
         executable_path_capacity, true},
        {"no memory for the short form", [] { fake::fail_call("malloc", 2, platform::ERROR_NOT_ENOUGH_MEMORY); }, app,
         executable_path_capacity, true},
        {"the short form does not fit", [] {}, L"C:\\D\\", 8, false},
        {"the short form and the file name do not fit", [] {}, L"C:\\D\\app.exe", 19, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        arrange();
        row.arrange();
        std::vector<wchar_t> buffer(row.capacity);
        copy_wide(buffer.data(), row.capacity, row.path.c_str());
        bool ok = true;
        fake::ProcessEnded ended = fake::run_to_end([&] { ok = shorten_directory_part(buffer.data(), row.capacity); });
        if (row.stops) {
            EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
        } else {
            EXPECT_EQ(ended.status, -1);
            EXPECT_FALSE(ok);
        }
    }
    arrange();
    // 19 characters and the terminator use all 20 places, one more than the last row allowed.
    EXPECT_EQ(narrow(shortened(L"C:\\D\\app.exe", 20)), "C:\\LONGER~1\\app.exe") << "exactly fits";
}

TEST_F(ExecutablePathTest, EachVariantIsComputedOnceAndThenKept) {
    fake::settings().own_image = L"C:\\Program Files\\Tool\\tool.exe";
    fake::add_file(L"C:\\Program Files\\Tool\\tool.exe");
    fake::set_short_path(L"C:\\Program Files", L"C:\\PROGRA~1");

    const wchar_t* plain = get_executable_path(false);
    EXPECT_EQ(narrow(plain), "C:\\Program Files\\Tool\\tool.exe") << "the plain variant is not shortened";
    const wchar_t* resolved = get_executable_path(true);
    EXPECT_NE(resolved, plain) << "each variant keeps a buffer of its own";
    EXPECT_EQ(narrow(resolved), "C:\\PROGRA~1\\Tool\\tool.exe");
    auto module_asks = fake::calls_named("GetModuleFileNameW");
    ASSERT_EQ(module_asks.size(), 2u);
    EXPECT_EQ(module_asks[0].number, 4097u);
    EXPECT_EQ(module_asks[1].number, 4097u);

    std::size_t calls_before = fake::calls().size();
    fake::settings().own_image = L"C:\\Elsewhere\\other.exe";
    EXPECT_EQ(get_executable_path(false), plain);
    EXPECT_EQ(get_executable_path(true), resolved);
    EXPECT_EQ(fake::calls().size(), calls_before) << "no platform call for a second request";
    EXPECT_EQ(narrow(resolved), "C:\\PROGRA~1\\Tool\\tool.exe");
}

TEST_F(ExecutablePathTest, ModuleNameWithoutTerminatorIsAFatalStop) {
    // The name is longer than the 4097 characters offered, and with this setting the fake fills
    // the buffer without a terminator. Both variants must notice that before using the text.
    fake::settings().own_image = L"C:\\" + std::wstring(5000, L'x') + L".exe";
    fake::settings().module_name_truncates_without_terminator = true;
    EXPECT_EQ(fake::run_to_end([] { get_executable_path(false); }).kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::run_to_end([] { get_executable_path(true); }).kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::create_file_records().size(), 0u) << "the unterminated path is never opened";
}

}  // namespace
