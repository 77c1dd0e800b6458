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

platform::HANDLE open_for(const std::wstring& path, DWORD access) {
    return platform::CreateFileW(path.c_str(), access,
                                 platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE,
                                 nullptr, platform::OPEN_EXISTING, platform::FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A disposition deletes at the last close ("the file is deleted when its
// last handle is closed"); until then the name stays, cannot be opened
// (STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED) and holds its folder back
// (ERROR_DIR_NOT_EMPTY, as Wine's 145 shows). DeleteFileW of a file that
// another handle has open, sharing delete, is pending in the same way.
// "The search includes the long and short file names" (FindFirstFileW): a
// pattern lists the names that begin with its text, letter case aside, and
// those whose 8.3 alias does.
TEST_F(PlatformDoubleTest, APatternListsTheNamesAndTheAliasesThatBeginWithItsText) {
    fake::add_file(temp + L"\\onefile_1_2\\a.dll");
    fake::add_file(temp + L"\\ONEFILE_x");
    fake::add_file(temp + L"\\other.txt");
    fake::add_file(temp + L"\\SettingsFile.json");
    auto listed = [](const std::wstring& pattern) {
        std::vector<std::wstring> names;
        platform::WIN32_FIND_DATAW found;
        platform::HANDLE find = platform::FindFirstFileW(pattern.c_str(), &found);
        if (find == platform::INVALID_HANDLE_VALUE) return names;
        do names.push_back(found.cFileName);
        while (platform::FindNextFileW(find, &found));
        platform::FindClose(find);
        return names;
    };
    EXPECT_EQ(listed(temp + L"\\onefile_*"), (std::vector<std::wstring>{L"onefile_1_2", L"ONEFILE_x"}));
    EXPECT_EQ(listed(temp + L"\\SETTIN~*"), std::vector<std::wstring>{L"SettingsFile.json"}) << "by its alias";
    EXPECT_EQ(listed(temp + L"\\nothing*"), std::vector<std::wstring>{});
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(listed(temp + L"\\*").size(), 6u) << "the dot entries and the four";
}

TEST_F(PlatformDoubleTest, ADeleteIsPendingUntilTheLastHandleCloses) {
    const std::wstring folder = temp + L"\\run";
    fake::add_file(folder + L"\\a.dll", "a");
    fake::add_file(folder + L"\\b.dll", "b");
    platform::HANDLE other = open_for(folder + L"\\a.dll", platform::FILE_READ_ATTRIBUTES);
    platform::HANDLE deleting = open_for(folder + L"\\a.dll", platform::DELETE);
    ASSERT_NE(other, platform::INVALID_HANDLE_VALUE);
    ASSERT_NE(deleting, platform::INVALID_HANDLE_VALUE);
    platform::FILE_DISPOSITION_INFO disposition{platform::TRUE};
    ASSERT_NE(platform::SetFileInformationByHandle(deleting, platform::FileDispositionInfo, &disposition,
                                                   sizeof disposition),
              0);
    platform::CloseHandle(deleting);
    EXPECT_TRUE(fake::is_file(folder + L"\\a.dll")) << "another handle is open";
    EXPECT_EQ(open_for(folder + L"\\a.dll", platform::FILE_READ_ATTRIBUTES), platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(platform::GetFileAttributesW((folder + L"\\a.dll").c_str()), platform::INVALID_FILE_ATTRIBUTES);

    platform::HANDLE b = open_for(folder + L"\\b.dll", platform::FILE_READ_ATTRIBUTES);
    EXPECT_NE(platform::DeleteFileW((folder + L"\\b.dll").c_str()), 0);
    EXPECT_TRUE(fake::is_file(folder + L"\\b.dll")) << "DeleteFileW under an open handle is pending too";
    platform::CloseHandle(b);
    EXPECT_FALSE(fake::is_file(folder + L"\\b.dll"));

    EXPECT_EQ(platform::RemoveDirectoryW(folder.c_str()), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_DIR_NOT_EMPTY);
    platform::CloseHandle(other);
    EXPECT_FALSE(fake::is_file(folder + L"\\a.dll")) << "gone with its last handle";
    EXPECT_NE(platform::RemoveDirectoryW(folder.c_str()), 0);
}

// ReadFile: "The handle must have been created with the GENERIC_READ
// access right"; each read goes on from where the last one ended, and at the
// end of the file it reads nothing and succeeds.
TEST_F(PlatformDoubleTest, ReadFileNeedsReadAccessAndReadsOnFromWhereItWas) {
    const std::wstring file = temp + L"\\mark";
    fake::add_file(file, "abcde");
    char bytes[8] = {};
    DWORD read = 99;
    platform::HANDLE attributes = open_for(file, platform::FILE_READ_ATTRIBUTES);
    EXPECT_EQ(platform::ReadFile(attributes, bytes, sizeof bytes, &read, nullptr), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(read, 0u);
    platform::CloseHandle(attributes);
    platform::HANDLE reader = open_for(file, platform::GENERIC_READ);
    ASSERT_NE(reader, platform::INVALID_HANDLE_VALUE);
    ASSERT_NE(platform::ReadFile(reader, bytes, 3, &read, nullptr), 0);
    EXPECT_EQ(std::string(bytes, read), "abc");
    ASSERT_NE(platform::ReadFile(reader, bytes, sizeof bytes, &read, nullptr), 0);
    EXPECT_EQ(std::string(bytes, read), "de");
    ASSERT_NE(platform::ReadFile(reader, bytes, sizeof bytes, &read, nullptr), 0);
    EXPECT_EQ(read, 0u);
    platform::CloseHandle(reader);
}

// A handle follows its file: after a move of the file or a folder above it,
// its by-handle calls act on it where it now is.
TEST_F(PlatformDoubleTest, HandlesFollowWhatTheyOpenedAcrossAMove) {
    fake::add_file(temp + L"\\old\\deep\\f.txt", "f");
    platform::HANDLE file = open_for(temp + L"\\old\\deep\\f.txt", platform::FILE_READ_ATTRIBUTES | platform::DELETE);
    ASSERT_NE(file, platform::INVALID_HANDLE_VALUE);
    platform::BY_HANDLE_FILE_INFORMATION before{}, after{};
    ASSERT_NE(platform::GetFileInformationByHandle(file, &before), 0);
    fake::move_tree(temp + L"\\old", temp + L"\\new");
    ASSERT_NE(platform::GetFileInformationByHandle(file, &after), 0);
    EXPECT_EQ(after.nFileIndexLow, before.nFileIndexLow);
    EXPECT_EQ(after.nFileSizeLow, 1u) << "the file's own information, not the handle's copy";
    platform::HANDLE again = platform::ReOpenFile(file, platform::FILE_READ_ATTRIBUTES, 0, 0);
    EXPECT_NE(again, platform::INVALID_HANDLE_VALUE);
    platform::CloseHandle(again);
    platform::FILE_DISPOSITION_INFO disposition{platform::TRUE};
    EXPECT_NE(platform::SetFileInformationByHandle(file, platform::FileDispositionInfo, &disposition, sizeof disposition),
              0);
    platform::CloseHandle(file);
    EXPECT_FALSE(fake::is_file(temp + L"\\new\\deep\\f.txt"));
    EXPECT_TRUE(fake::is_directory(temp + L"\\new\\deep"));
}

// A folder with a handle open inside cannot be moved; one whose file is only
// mapped as a loaded image, with no handle, can (the image keeps the file
// from being deleted, not its folder from moving).
TEST_F(PlatformDoubleTest, AFolderMovesUnlessAHandleIsOpenInside) {
    fake::add_file(temp + L"\\cache\\helper.dll", "MZ");
    fake::add_module(temp + L"\\cache\\helper.dll", "run_code", nullptr);
    ASSERT_NE(platform::LoadLibraryExW((temp + L"\\cache\\helper.dll").c_str(), nullptr, 0), nullptr);
    EXPECT_NE(platform::MoveFileExW((temp + L"\\cache").c_str(), (temp + L"\\moved").c_str(), 0), 0);
    EXPECT_EQ(platform::DeleteFileW((temp + L"\\moved\\helper.dll").c_str()), 0) << "a mapped image stays";

    platform::HANDLE held = open_for(temp + L"\\moved\\helper.dll", platform::FILE_READ_ATTRIBUTES);
    EXPECT_EQ(platform::MoveFileExW((temp + L"\\moved").c_str(), (temp + L"\\again").c_str(), 0), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    platform::CloseHandle(held);
    EXPECT_NE(platform::MoveFileExW((temp + L"\\moved").c_str(), (temp + L"\\again").c_str(), 0), 0);
}

// Jobs nest (Windows 8 and later): what a process in a job starts joins that
// job, and the jobs the launcher makes inside it. CREATE_BREAKAWAY_FROM_JOB
// leaves only jobs that allow it; one up the chain that does not refuses the
// start with ERROR_ACCESS_DENIED (Wine refuses it so too).
TEST_F(PlatformDoubleTest, JobsNestAndBreakawayClimbsTheChain) {
    fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
    fake::place_own_process_in_job(0);
    platform::STARTUPINFOW startup{};
    platform::PROCESS_INFORMATION started{};
    ASSERT_NE(platform::CreateProcessW(L"C:\\Apps\\tool.exe", nullptr, nullptr, nullptr, platform::FALSE,
                                       platform::CREATE_SUSPENDED, nullptr, nullptr, &startup, &started),
              0);
    platform::HANDLE inner = platform::CreateJobObjectW(nullptr, nullptr);
    platform::JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = platform::JOB_OBJECT_LIMIT_BREAKAWAY_OK;
    ASSERT_NE(platform::SetInformationJobObject(inner, platform::JobObjectExtendedLimitInformation, &limits,
                                                sizeof limits),
              0);
    EXPECT_NE(platform::AssignProcessToJobObject(inner, started.hProcess), 0) << "jobs nest";
    platform::JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    // The child's own start of a process that breaks away: the inner job
    // allows it, the outer one does not.
    EXPECT_EQ(fake::start_process_from(started.dwProcessId, L"C:\\Apps\\tool.exe", platform::CREATE_BREAKAWAY_FROM_JOB),
              0u);
    platform::DWORD helper = fake::start_process_from(started.dwProcessId, L"C:\\Temp\\helper.exe");
    EXPECT_NE(helper, 0u);
    ASSERT_NE(platform::QueryInformationJobObject(inner, platform::JobObjectBasicAccountingInformation, &accounting,
                                                  sizeof accounting, nullptr),
              0);
    EXPECT_EQ(accounting.TotalProcesses, 2u) << "the child and what it started";

    SetUp();
    fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
    fake::place_own_process_in_job(0);
    EXPECT_EQ(platform::CreateProcessW(L"C:\\Apps\\tool.exe", nullptr, nullptr, nullptr, platform::FALSE,
                                       platform::CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &started),
              0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
    SetUp();
    fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
    fake::place_own_process_in_job(platform::JOB_OBJECT_LIMIT_BREAKAWAY_OK);
    EXPECT_NE(platform::CreateProcessW(L"C:\\Apps\\tool.exe", nullptr, nullptr, nullptr, platform::FALSE,
                                       platform::CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &started),
              0)
        << "a job that allows breakaway";
}

// A hard link is another name of the same file (CreateHardLinkW: "many
// changes to that file are instantly visible to applications that access it
// through the hard links that reference it"): its link count is two, and
// clearing the read-only attribute through one name clears it for the other.
// A read-only file refuses FileDispositionInfo; FileDispositionInfoEx with
// FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE ("Allows read-only files
// to be deleted", Windows 10 1809 and later) deletes the one name and leaves
// the attribute; a system without it refuses the class.
TEST_F(PlatformDoubleTest, AHardLinkSharesItsFilesAttributesAndOnlyTheExDispositionIgnoresReadOnly) {
    fake::add_file(L"C:\\Data\\ro.txt", "the user's");
    fake::set_read_only(L"C:\\Data\\ro.txt");
    for (bool disposition_ex : {false, true}) {
        SCOPED_TRACE(disposition_ex ? "with FileDispositionInfoEx" : "without FileDispositionInfoEx");
        fake::settings().disposition_ex = disposition_ex;
        fake::add_hard_link(temp + L"\\link.txt", L"C:\\Data\\ro.txt");
        platform::HANDLE link = platform::CreateFileW(
            (temp + L"\\link.txt").c_str(), platform::DELETE | platform::FILE_READ_ATTRIBUTES | platform::FILE_WRITE_ATTRIBUTES,
            platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE | platform::FILE_SHARE_DELETE, nullptr,
            platform::OPEN_EXISTING, platform::FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        ASSERT_NE(link, platform::INVALID_HANDLE_VALUE);
        platform::BY_HANDLE_FILE_INFORMATION information{};
        ASSERT_TRUE(platform::GetFileInformationByHandle(link, &information));
        EXPECT_EQ(information.nNumberOfLinks, 2u);
        platform::FILE_DISPOSITION_INFO plain{1};
        EXPECT_FALSE(platform::SetFileInformationByHandle(link, platform::FileDispositionInfo, &plain, sizeof plain));
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
        platform::FILE_DISPOSITION_INFO_EX ex{platform::FILE_DISPOSITION_FLAG_DELETE |
                                              platform::FILE_DISPOSITION_FLAG_IGNORE_READONLY_ATTRIBUTE};
        EXPECT_EQ(platform::SetFileInformationByHandle(link, platform::FileDispositionInfoEx, &ex, sizeof ex) != 0,
                  disposition_ex);
        if (!disposition_ex) EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_PARAMETER);
        platform::CloseHandle(link);
        EXPECT_EQ(fake::is_file(temp + L"\\link.txt"), !disposition_ex);
        EXPECT_EQ(platform::GetFileAttributesW(L"C:\\Data\\ro.txt"), platform::FILE_ATTRIBUTE_READONLY);
        if (!disposition_ex) {
            EXPECT_TRUE(platform::SetFileAttributesW((temp + L"\\link.txt").c_str(), platform::FILE_ATTRIBUTE_NORMAL));
            EXPECT_EQ(platform::GetFileAttributesW(L"C:\\Data\\ro.txt"), platform::FILE_ATTRIBUTE_NORMAL)
                << "the attribute is the file's";
            fake::set_read_only(L"C:\\Data\\ro.txt");
            EXPECT_TRUE(platform::DeleteFileW((temp + L"\\link.txt").c_str()));
        }
    }
    EXPECT_EQ(fake::file_data(L"C:\\Data\\ro.txt"), "the user's");
}
