// Unpacking the payload into the target directory: chunked writes, the
// directory step for every entry, the first entry's path, and the messages
// and statuses of the failures, each reported after what was written is deleted.
#include "payload/payload_unpacking.h"

#include "diagnostics/bounded_text.h"
#include "launcher/child_supervision.h"
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"
#include "payload/payload_reader.h"
#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The reads and paths of the tests' runs, as a run makes and hands them down.
payload_reader test_reader;
entry_paths test_paths;

const std::wstring target = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_4242_133590384000000000";
// The prefix of the paths that the unpacking hands to the system.
const std::wstring long_form = L"\\\\?\\";

std::string pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return data;
}

std::wstring wide(const std::u16string& name) { return std::wstring(name.begin(), name.end()); }

class PayloadUnpackingTest : public LauncherTest {
protected:
    // Attaches the payload, names the target directory and accepts the
    // header, as the parent role does before unpacking.
    void prepare(const std::string& payload, const std::wstring& directory = target) {
        set_target_directory(directory.c_str());
        fake::set_payload(payload);
        find_payload(test_reader);
        ASSERT_TRUE(accept_payload_header(test_reader));
        arm_cleanup_for_testing(true);
        test_paths = {};
    }
    static fake::ProcessEnded unpack() {
        return fake::run_to_end(
            [] { unpack_payload(test_reader, target_directory(), test_paths, parent_unpack_stop_points); });
    }
    static std::vector<std::uint64_t> write_sizes() {
        std::vector<std::uint64_t> out;
        for (const fake::Call& c : fake::calls_named("WriteFile")) out.push_back(c.number);
        return out;
    }
};

TEST_F(PayloadUnpackingTest, EntriesAreWrittenInChunksOfAtMost32768Bytes) {
    const struct {
        std::size_t size;
        std::vector<std::uint64_t> writes;
    } rows[] = {
        {0, {}},
        {1, {1}},
        {32767, {32767}},
        {32768, {32768}},
        {32769, {32768, 1}},
        {3 * 32768 + 5, {32768, 32768, 32768, 5}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.size);
        fake::reset();
        reset_launcher_state();
        std::string data = pattern(row.size, 3);
        prepare(encode_payload({{u"data.bin", data}}));
        EXPECT_EQ(unpack().status, -1);
        EXPECT_EQ(write_sizes(), row.writes);
        EXPECT_TRUE(fake::is_file(target + L"\\data.bin")) << "an empty entry still makes its file";
        EXPECT_TRUE(fake::file_data(target + L"\\data.bin") == data);
        EXPECT_EQ(fake::count_calls("CloseHandle"), 1u) << "the file; the made directory's handle stays open as its hold";
    }
}

TEST_F(PayloadUnpackingTest, EveryEntryBecomesItsFileByteForByte) {
    std::vector<payload_entry> entries = {
        {u"Quillbrook_v6.1.dll", pattern(70000, 1)},
        {u"python311.dll", pattern(40000, 2)},
        {u"PyQt5\\QtCore.pyd", pattern(33, 3)},
        {u"PyQt5\\Qt\\.keep_dir.txt", ""},
        {u"PyQt5\\qt-plugins\\platforms\\qwindows.dll", pattern(32768, 4)},
        {u"PyQt5\\qt-plugins\\imageformats\\qjpeg.dll", pattern(5, 5)},
        {u"donn\u00e9es\\\u4e2d.txt", "unicode"},
    };
    ASSERT_FALSE(fake::is_directory(target));
    prepare(encode_payload(entries));
    ASSERT_EQ(unpack().status, -1);

    EXPECT_EQ(std::wstring(test_paths.application_module_path), target + L"\\Quillbrook_v6.1.dll");
    for (const payload_entry& entry : entries) {
        std::wstring path = target + L"\\" + wide(entry.name);
        SCOPED_TRACE(narrow(path));
        EXPECT_TRUE(fake::is_file(path));
        EXPECT_TRUE(fake::file_data(path) == entry.data) << fake::file_data(path).size() << " bytes";
    }
    std::vector<std::wstring> tree = fake::list_tree(target);
    EXPECT_EQ(tree.size(), entries.size() + 6) << "the files and PyQt5, Qt, qt-plugins, platforms, imageformats, donnees";
    std::ptrdiff_t rest = payload_end() - test_reader.payload_cursor;
    EXPECT_TRUE(rest >= 8 && rest < 16) << rest << ": the cursor stands after the end marker, on the fill";
    EXPECT_EQ(fake::handle_report().open, 1) << "every file is closed; the made target's hold stays";
    EXPECT_EQ(held_made_directories(), 1u);
    EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
}

TEST_F(PayloadUnpackingTest, TheFirstDirectoryStepCreatesTheTargetDirectory) {
    prepare(encode_payload({{u"app.dll", "MZ"}, {u"b.dll", "b"}}));
    ASSERT_EQ(unpack().status, -1);
    auto made = fake::calls_named("CreateDirectoryW");
    ASSERT_EQ(made.size(), 1u) << "the second entry's directory comes from the cache";
    EXPECT_EQ(made[0].text, long_form + target) << "made by the form that no path limit stops";
    EXPECT_TRUE(fake::is_directory(target));
    auto order = fake::calls();
    std::vector<std::string> names;
    for (const fake::Call& c : order)
        if (c.name == "CreateDirectoryW" || c.name == "CreateFileW" || c.name == "WriteFile" || c.name == "CloseHandle")
            names.push_back(c.name);
    // The made directory is opened once, for its identity, and held open.
    std::vector<std::string> want = {"CreateDirectoryW", "CreateFileW", "CreateFileW", "WriteFile",
                                     "CloseHandle",      "CreateFileW", "WriteFile",   "CloseHandle"};
    EXPECT_EQ(names, want);
}

// The opens that create the payload's files, without those that take or
// check an identity.
std::vector<fake::CreateFileRecord> unpacking_opens() {
    std::vector<fake::CreateFileRecord> opens;
    for (const fake::CreateFileRecord& r : fake::create_file_records())
        if (r.creation_disposition != platform::OPEN_EXISTING) opens.push_back(r);
    return opens;
}

TEST_F(PayloadUnpackingTest, FilesAreCreatedForWritingAlwaysWithWriteSharingOnly) {
    prepare(encode_payload({{u"app.dll", "MZ"}}));
    ASSERT_EQ(unpack().status, -1);
    auto opens = unpacking_opens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].path, long_form + target + L"\\app.dll");
    EXPECT_EQ(opens[0].desired_access, platform::GENERIC_WRITE);
    EXPECT_EQ(opens[0].share_mode, platform::FILE_SHARE_WRITE);
    EXPECT_FALSE(opens[0].security_attributes_given);
    EXPECT_EQ(opens[0].creation_disposition, platform::CREATE_ALWAYS);
    EXPECT_EQ(opens[0].flags_and_attributes, 0u);
    EXPECT_FALSE(opens[0].template_file_given);
}

TEST_F(PayloadUnpackingTest, MissingDirectoryBelowAnExistingOneIsMadeByTheChain) {
    // PyQt5 exists from the earlier entry, PyQt5\qt-plugins does not.
    prepare(encode_payload({{u"app.dll", "MZ"},
                            {u"PyQt5\\QtCore.pyd", "core"},
                            {u"PyQt5\\qt-plugins\\iconengines\\qsvgicon.dll", "svg"}}));
    ASSERT_EQ(unpack().status, -1);
    std::vector<std::pair<std::string, std::wstring>> got;
    const std::wstring second_file = long_form + target + L"\\PyQt5\\QtCore.pyd";
    bool after_second_file = false;
    for (const fake::Call& c : fake::calls()) {
        if (after_second_file && (c.name == "CreateDirectoryW" || c.name == "CreateFileW") &&
            c.number != platform::OPEN_EXISTING)
            got.push_back({c.name, c.text});
        if (c.name == "CreateFileW" && c.text == second_file) after_second_file = true;
    }
    const std::wstring plugins = long_form + target + L"\\PyQt5\\qt-plugins";
    std::vector<std::pair<std::string, std::wstring>> want = {
        {"CreateDirectoryW", plugins + L"\\iconengines"},   // fails: its parent is missing
        {"CreateDirectoryW", plugins},                      // the chain
        {"CreateDirectoryW", plugins + L"\\iconengines"},   // the second try
        {"CreateFileW", plugins + L"\\iconengines\\qsvgicon.dll"},
    };
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].first, want[i].first) << i;
        EXPECT_EQ(narrow(got[i].second), narrow(want[i].second)) << i;
    }
    EXPECT_EQ(fake::file_data(plugins + L"\\iconengines\\qsvgicon.dll"), "svg");
}

// What was written is deleted before the report, which is the last thing
// the process does; the file being written is closed first.
void expect_removed_before_the_report() {
    EXPECT_FALSE(fake::is_directory(target)) << "nothing the run wrote is left";
    EXPECT_EQ(fake::handle_report().open, 0);
    EXPECT_EQ(deletion_report_order(), (std::vector<std::string>{"deletion", "fprintf_stderr", "exit"}));
}

TEST_F(PayloadUnpackingTest, DirectoryPartNamingAFileFailsAtTheFileWithItsFullPath) {
    prepare(encode_payload({{u"app.dll", "MZ"}, {u"app.dll\\x.txt", "x"}, {u"never.txt", "n"}}));
    fake::ProcessEnded ended = unpack();
    EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(), "Error, failed to open '" + narrow(target) + "\\app.dll\\x.txt' for writing.\n");
    EXPECT_EQ(fake::standard_output(), "");
    EXPECT_EQ(unpacking_opens().size(), 2u) << "never.txt is not tried";
    expect_removed_before_the_report();
}

TEST_F(PayloadUnpackingTest, FileThatCannotBeCreatedEndsTheProcessWithStatus2) {
    const struct {
        const char* what;
        platform::DWORD error;
    } rows[] = {{"access denied", platform::ERROR_ACCESS_DENIED}, {"in use", platform::ERROR_SHARING_VIOLATION}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fake::reset();
        reset_launcher_state();
        prepare(encode_payload({{u"app.dll", "MZ"}, {u"sub\\b.dll", "b"}}));
        fake::fail_call("CreateFileW", 3, row.error);   // after the target's identity and app.dll
        fake::ProcessEnded ended = unpack();
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_error(), "Error, failed to open '" + narrow(target) + "\\sub\\b.dll' for writing.\n");
        EXPECT_EQ(fake::count_calls("WriteFile"), 1u);
        expect_removed_before_the_report();
    }
}

TEST_F(PayloadUnpackingTest, FailedWriteIsReportedWithTheSystemErrorAfterTheFilesSoFarAreDeleted) {
    prepare(encode_payload({{u"app.dll", pattern(10, 1)}, {u"big.dll", pattern(40000, 2)}, {u"c.dll", "c"}}));
    fake::settings().disk_free = 10 + 32768;   // the second chunk of big.dll does not fit
    fake::ProcessEnded ended = unpack();
    EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(),
              "Error, couldn't unpack file to target path. ([Error 112] There is not enough space on the disk.\r\n)\n");
    EXPECT_EQ(fake::standard_output(), "");
    EXPECT_EQ(unpacking_opens().size(), 2u) << "c.dll is not tried";
    expect_removed_before_the_report();
}

TEST_F(PayloadUnpackingTest, EveryFailedWriteEndsTheSameWayWhereverItFalls) {
    std::vector<payload_entry> entries = {
        {u"app.dll", pattern(100, 1)}, {u"a\\b.dll", pattern(70000, 2)}, {u"a\\c.dll", ""}, {u"d.dll", pattern(3, 4)}};
    const std::size_t writes = 1 + 3 + 0 + 1;
    for (std::size_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE(n);
        fake::reset();
        reset_launcher_state();
        prepare(encode_payload(entries));
        fake::fail_call("WriteFile", static_cast<int>(n), platform::ERROR_HANDLE_DISK_FULL);
        fake::ProcessEnded ended = unpack();
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_error(),
                  "Error, couldn't unpack file to target path. ([Error 39] The disk is full.\r\n)\n");
        EXPECT_EQ(fake::count_calls("WriteFile"), n) << "nothing is written after the failure";
        expect_removed_before_the_report();
    }
}

TEST_F(PayloadUnpackingTest, InTheRunsOwnFolderALaterEntryReplacesAnEarlierOne) {
    prepare(encode_payload({{u"app.dll", "new"}, {u"twice.txt", "first and longer"}, {u"twice.txt", "second"}}));
    ASSERT_EQ(unpack().status, -1);
    EXPECT_EQ(fake::file_data(target + L"\\app.dll"), "new");
    EXPECT_EQ(fake::file_data(target + L"\\twice.txt"), "second") << "a later entry of the same name replaces it";
}

// In a folder the run did not make, a file that is there is never replaced,
// at the top or in a subfolder that existed too; a subfolder the run makes
// there is its own.
TEST_F(PayloadUnpackingTest, AFileThatExistsInAFolderTheRunDidNotMakeStopsTheRunUntouched) {
    const struct {
        const char* what;
        std::wstring users_file;
    } rows[] = {{"at the top", target + L"\\readme.txt"}, {"in a subfolder that existed", target + L"\\sub\\data.txt"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fake::reset();
        reset_launcher_state();
        fake::add_file(target + L"\\letter.txt", "the user's letter");
        fake::add_file(row.users_file, "the user's own");
        prepare(encode_payload({{u"app.dll", "MZ"}, {u"new\\x.dll", "x"}, {u"readme.txt", "payload readme"},
                                {u"sub\\data.txt", "payload data"}}));
        fake::ProcessEnded ended = unpack();
        EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_error(),
                  "Error, file '" + narrow(row.users_file) + "' exists already and is not the run's to replace.\n");
        EXPECT_EQ(fake::file_data(row.users_file), "the user's own");
        EXPECT_EQ(fake::file_data(target + L"\\letter.txt"), "the user's letter");
        std::vector<std::wstring> left = fake::list_tree(target);
        std::vector<std::wstring> users = {target + L"\\letter.txt", row.users_file};
        if (row.users_file.find(L"\\sub\\") != std::wstring::npos) users.push_back(target + L"\\sub");
        std::sort(users.begin(), users.end());
        EXPECT_EQ(left, users) << "what the run wrote is gone, the user's files stay";
        EXPECT_EQ(deletion_report_order(), (std::vector<std::string>{"deletion", "fprintf_stderr", "exit"}));
    }
}

TEST_F(PayloadUnpackingTest, PayloadWithoutEntriesWritesNothing) {
    prepare(encode_payload({}));
    ASSERT_EQ(unpack().status, -1);
    EXPECT_EQ(test_paths.application_module_path[0], 0);
    EXPECT_EQ(fake::count_calls("CreateDirectoryW") + fake::count_calls("CreateFileW"), 0u);
}

TEST_F(PayloadUnpackingTest, EntryPathOf4095CharactersFitsAnd4096IsAFatalOverflow) {
    // The first entry's own limit keeps unpacking below these lengths, so
    // the path is formed directly, as the child role also does.
    std::wstring directory = L"C:\\" + std::wstring(3068, L'd');
    ASSERT_EQ(directory.size(), 3071u);
    set_target_directory(directory.c_str());
    std::wstring name(1023, L'n');
    copy_wide(test_reader.entry_name, entry_name_capacity, name.c_str());
    ASSERT_EQ(fake::run_to_end([] { build_entry_path(test_paths.entry_path, target_directory(), test_reader.entry_name); }).status, -1);
    EXPECT_EQ(wide_length(test_paths.entry_path), 4095u);
    EXPECT_EQ(std::wstring(test_paths.entry_path), directory + L"\\" + name);

    directory += L"d";
    set_target_directory(directory.c_str());
    EXPECT_EQ(fake::run_to_end([] { build_entry_path(test_paths.entry_path, target_directory(), test_reader.entry_name); }).kind, fake::ProcessEnded::aborted);
}

TEST_F(PayloadUnpackingTest, FirstEntryPathOf1023CharactersFitsAnd1024IsAFatalOverflow) {
    // Four folders of 249 units, each within the 255 units a component may have.
    std::wstring directory = L"C:";
    for (int i = 0; i < 4; ++i) directory += L"\\" + std::wstring(249, L't');
    ASSERT_EQ(directory.size(), 1002u);
    std::u16string fits(1023 - directory.size() - 1, u'm');
    prepare(encode_payload({{fits, "MZ"}}), directory);
    ASSERT_EQ(unpack().status, -1);
    EXPECT_EQ(wide_length(test_paths.application_module_path), 1023u);

    fake::reset();
    reset_launcher_state();
    prepare(encode_payload({{fits + u"m", "MZ"}}), directory);
    EXPECT_EQ(unpack().kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::count_calls("CreateFileW"), 0u);
}

TEST_F(PayloadUnpackingTest, DataRunningPastThePayloadIsAFatalStopBeforeItsFile) {
    prepare("KAX" + encode_name(u"app.dll") + encode_u64(100) + std::string(10, 'x'));
    fake::ProcessEnded ended = unpack();
    EXPECT_EQ(ended.kind, fake::ProcessEnded::aborted);
    EXPECT_EQ(fake::count_calls("CreateFileW"), 0u);
}

}  // namespace
