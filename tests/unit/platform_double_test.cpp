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
