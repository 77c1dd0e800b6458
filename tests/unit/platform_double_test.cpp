// The test double's own rules, where it stands in for what Wine cannot
// show: each test names the Windows behaviour it holds the double to.
#include "tests/support/launcher_fixture.h"

#include <string>

namespace {

using platform::DWORD;

class PlatformDoubleTest : public LauncherTest {};

const std::wstring temp = L"C:\\Users\\user\\AppData\\Local\\Temp";

// One component takes at most 255 code units (GetVolumeInformationW's usual
// lpMaximumComponentLength); a longer name is refused when it would be
// made, as a file, a folder or a move's new name, whatever the path's form.
TEST_F(PlatformDoubleTest, AComponentOfMoreThan255UnitsIsNeverMade) {
    fake::settings().long_paths_enabled = true;  // so that the plain form's own limit does not come first
    const std::wstring longest(255, L'\u00e9');
    const std::wstring too_long(256, L'\u00e9');
    platform::HANDLE file = platform::CreateFileW((temp + L"\\" + longest).c_str(), platform::GENERIC_WRITE, 0,
                                                  nullptr, platform::CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, platform::INVALID_HANDLE_VALUE);
    platform::CloseHandle(file);
    EXPECT_TRUE(platform::CreateDirectoryW((temp + L"\\d" + longest.substr(1)).c_str(), nullptr));

    struct Attempt {
        const char* what;
        bool made;
    };
    for (const std::wstring& prefix : {std::wstring(), std::wstring(L"\\\\?\\")}) {
        const std::wstring path = prefix + temp + L"\\" + too_long;
        file = platform::CreateFileW(path.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_ALWAYS, 0,
                                     nullptr);
        const Attempt attempts[] = {
            {"CreateFileW", file != platform::INVALID_HANDLE_VALUE},
            {"CreateDirectoryW", platform::CreateDirectoryW(path.c_str(), nullptr) != 0},
            {"CreateDirectoryW below", platform::CreateDirectoryW((path + L"\\x").c_str(), nullptr) != 0},
            {"MoveFileExW", platform::MoveFileExW((temp + L"\\" + longest).c_str(), path.c_str(), 0) != 0},
        };
        for (const Attempt& attempt : attempts) {
            EXPECT_FALSE(attempt.made) << attempt.what << " " << narrow(prefix);
        }
    }
    EXPECT_EQ(platform::GetLastError(), 123u) << "ERROR_INVALID_NAME";
    for (const std::wstring& path : fake::list_tree(temp)) EXPECT_LE(path.size(), temp.size() + 1 + 255);
}

}  // namespace

// Without the \\?\ form a path stops at MAX_PATH, terminator included, and a
// directory that CreateDirectoryW makes at 248; the manifest's longPathAware
// lifts both only where the machine has LongPathsEnabled. The \\?\ form
// reaches every length.
TEST_F(PlatformDoubleTest, PlainPathsStopAtMaxPathUnlessTheMachineAllowsLongPaths) {
    // A folder of 50 units a level: below temp (32 units) the sixth level's
    // path passes 259.
    auto level = [](int i) { return std::wstring(50, static_cast<wchar_t>(L'a' + i)); };
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "LongPathsEnabled" : "a default machine");
        SetUp();
        fake::settings().long_paths_enabled = enabled;
        std::wstring path = temp;
        int made_plain = 0;
        for (int i = 0; i < 6; ++i) {
            path += L"\\" + level(i);
            if (platform::CreateDirectoryW(path.c_str(), nullptr) != 0) ++made_plain;
            else EXPECT_EQ(platform::GetLastError(), 206u) << path.size() << ": ERROR_FILENAME_EXCED_RANGE";
            if (!fake::is_directory(path)) ASSERT_NE(platform::CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr), 0);
        }
        // 32 + 4 * 51 = 236 fits below 248; 287 does not.
        EXPECT_EQ(made_plain, enabled ? 6 : 4);
        const std::wstring file = path + L"\\f.txt";
        ASSERT_GT(file.size(), 259u);
        platform::HANDLE plain = platform::CreateFileW(file.c_str(), platform::GENERIC_WRITE, 0, nullptr,
                                                       platform::CREATE_NEW, 0, nullptr);
        EXPECT_EQ(plain != platform::INVALID_HANDLE_VALUE, enabled);
        if (plain != platform::INVALID_HANDLE_VALUE) platform::CloseHandle(plain);
        else EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
        EXPECT_EQ(platform::GetFileAttributesW(path.c_str()) != platform::INVALID_FILE_ATTRIBUTES, enabled);
        EXPECT_NE(platform::GetFileAttributesW((L"\\\\?\\" + path).c_str()), platform::INVALID_FILE_ATTRIBUTES);
        // A path of 259 is the longest plain one.
        const std::wstring at_limit = temp + L"\\" + std::wstring(255, L'x').substr(0, 259 - temp.size() - 1);
        ASSERT_EQ(at_limit.size(), 259u);
        plain = platform::CreateFileW(at_limit.c_str(), platform::GENERIC_WRITE, 0, nullptr, platform::CREATE_NEW, 0,
                                      nullptr);
        EXPECT_NE(plain, platform::INVALID_HANDLE_VALUE);
        platform::CloseHandle(plain);
        EXPECT_EQ(platform::DeleteFileW((at_limit + L"y").c_str()), 0) << "260 characters";
    }
}

// CREATE_NEW on a directory is refused as a name that exists, as Windows and
// Wine report it; CREATE_ALWAYS cannot replace a directory.
TEST_F(PlatformDoubleTest, CreatingAFileWhereADirectoryIsFails) {
    fake::add_directory(temp + L"\\d");
    const std::wstring d = temp + L"\\d";
    struct Row {
        DWORD disposition;
        DWORD error;
    };
    for (const Row& row : {Row{platform::CREATE_NEW, platform::ERROR_FILE_EXISTS},
                           Row{platform::CREATE_ALWAYS, platform::ERROR_ACCESS_DENIED}}) {
        EXPECT_EQ(platform::CreateFileW(d.c_str(), platform::GENERIC_WRITE, 0, nullptr, row.disposition, 0, nullptr),
                  platform::INVALID_HANDLE_VALUE);
        EXPECT_EQ(platform::GetLastError(), row.error) << row.disposition;
    }
    EXPECT_TRUE(fake::is_directory(d));
}

// C: gives short names, as NTFS does by default: a name that is no valid 8.3
// name gets an alias, and a path that names the alias reaches the file, to
// open, to replace or to make a folder below.
TEST_F(PlatformDoubleTest, EightDotThreeAliasesNameTheFileTheyBelongTo) {
    fake::add_file(temp + L"\\settings.json", "the user's settings");
    fake::add_file(temp + L"\\settings.json.bak", "backup");
    fake::add_file(temp + L"\\APP.DLL", "valid 8.3: no alias");
    fake::add_directory(temp + L"\\Program Files");
    EXPECT_EQ(fake::file_data(temp + L"\\SETTIN~1.JSO"), "the user's settings");
    EXPECT_EQ(fake::file_data(temp + L"\\settin~1.bak"), "backup") << "its own extension: its own number";
    EXPECT_TRUE(fake::is_directory(temp + L"\\PROGRA~1"));
    EXPECT_FALSE(fake::is_file(temp + L"\\APP~1.DLL"));

    platform::HANDLE file = platform::CreateFileW((temp + L"\\SETTIN~1.JSO").c_str(), platform::GENERIC_WRITE, 0,
                                                  nullptr, platform::CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, platform::INVALID_HANDLE_VALUE);
    platform::CloseHandle(file);
    EXPECT_EQ(fake::file_data(temp + L"\\settings.json"), "") << "the alias truncated the file it names";
    EXPECT_EQ(platform::CreateFileW((temp + L"\\SETTIN~1.JSO").c_str(), platform::GENERIC_WRITE, 0, nullptr,
                                    platform::CREATE_NEW, 0, nullptr),
              platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_EXISTS);
    EXPECT_NE(platform::CreateDirectoryW((temp + L"\\PROGRA~1\\sub").c_str(), nullptr), 0);
    EXPECT_TRUE(fake::is_directory(temp + L"\\Program Files\\sub"));

    SetUp();
    fake::settings().short_names = false;
    fake::add_file(temp + L"\\settings.json", "the user's settings");
    EXPECT_FALSE(fake::is_file(temp + L"\\SETTIN~1.JSO")) << "a volume without short names";
}
