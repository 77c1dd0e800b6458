// What the cleanup deletes after a real unpacking: only what the run
// created. Files of others beside or below the target stay, links are
// removed as links, read-only leftovers of the application go, and paths
// past MAX_PATH are handed over in their \\?\ form.
#include "launcher/created_file_deletion.h"

#include "diagnostics/bounded_text.h"
#include "launcher/child_supervision.h"
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/made_directories.h"
#include "paths/target_directory.h"
#include "payload/payload_reader.h"
#include "payload/payload_testing.h"
#include "payload/payload_unpacking.h"
#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The reads and paths of the tests' runs, as a run makes and hands them down.
payload_reader test_reader;
entry_paths test_paths;

const std::wstring temp = L"C:\\Users\\user\\AppData\\Local\\Temp";
const std::wstring fresh_target = temp + L"\\onefile_4242_133590384000000000";

const std::vector<payload_entry>& entries() {
    static const std::vector<payload_entry> list = {
        {u"app.dll", "MZ"},
        {u"notes.txt", "payload notes"},
        {u"lib\\a.dll", "a"},
        {u"lib\\plugins\\p.dll", "p"},
    };
    return list;
}

class CreatedFileDeletionTest : public LauncherTest {
protected:
    // Unpacks the payload into directory as the parent role does; with
    // fail_open_at, the nth file cannot be created and the unpacking ends.
    static void unpack_into(const std::wstring& directory, int fail_open_at = 0) {
        set_target_directory(directory.c_str());
        fake::set_payload(encode_payload(entries()));
        find_payload(test_reader);
        ASSERT_TRUE(accept_payload_header(test_reader));
        arm_cleanup_for_testing(true);
        if (fail_open_at > 0) fake::fail_call("CreateFileW", fail_open_at, platform::ERROR_ACCESS_DENIED);
        test_paths = {};
        fake::ProcessEnded ended = fake::run_to_end(
            [] { unpack_payload(test_reader, target_directory(), test_paths, parent_unpack_stop_points); });
        EXPECT_EQ(ended.status, fail_open_at > 0 ? 2 : -1) << fake::standard_error();
    }
    static std::vector<std::wstring> run_files(const std::wstring& directory) {
        std::vector<std::wstring> out;
        for (const payload_entry& e : entries()) out.push_back(directory + L"\\" + std::wstring(e.name.begin(), e.name.end()));
        return out;
    }
    static void expect_files(const std::vector<std::wstring>& files, bool present) {
        for (const std::wstring& f : files) EXPECT_EQ(fake::is_file(f), present) << narrow(f);
    }
};

TEST_F(CreatedFileDeletionTest, TemplatesNamingFoldersThatExistKeepThemAndTheUsersFiles) {
    const struct {
        const char* what;
        std::wstring existing;   // made before the run, holding the user's files
        std::wstring target;
        std::wstring made_top;   // the topmost folder the run makes, or empty
    } rows[] = {
        {"a fixed folder that exists", L"C:\\fixed\\dir", L"C:\\fixed\\dir", L""},
        {"an existing parent with new folders below", L"C:\\fixed", L"C:\\fixed\\new\\deeper", L"C:\\fixed\\new"},
        {"the executable's own folder", L"C:\\Apps", L"C:\\Apps", L""},
        {"the temporary folder itself", temp, temp, L""},
        {"the default, always new", temp, fresh_target, fresh_target},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
        fake::add_file(row.existing + L"\\precious.txt", "mine");
        fake::add_file(row.existing + L"\\lib\\mine.dll", "mine too");   // lib existed before the run
        unpack_into(row.target);
        if (!row.made_top.empty()) fake::add_file(row.made_top + L"\\added by the app.log", "log");
        cleanup_target_directory();

        expect_files(run_files(row.target), false);
        EXPECT_TRUE(fake::is_file(L"C:\\Apps\\tool.exe"));
        EXPECT_EQ(fake::file_data(row.existing + L"\\precious.txt"), "mine");
        EXPECT_EQ(fake::file_data(row.existing + L"\\lib\\mine.dll"), "mine too");
        EXPECT_TRUE(fake::is_directory(row.existing));
        if (row.made_top.empty()) {
            EXPECT_TRUE(fake::is_directory(row.target));
            EXPECT_TRUE(fake::is_directory(row.target + L"\\lib")) << "lib existed when the target did";
            EXPECT_FALSE(fake::is_directory(row.target + L"\\lib\\plugins")) << "made by the run";
        } else if (row.made_top != row.target) {
            // A folder made above the target is shared; one that holds anything stays.
            EXPECT_FALSE(fake::is_directory(row.target)) << "the target goes with everything in it";
            EXPECT_EQ(fake::file_data(row.made_top + L"\\added by the app.log"), "log");
        } else {
            EXPECT_FALSE(fake::is_directory(row.made_top)) << "made by the run, with what the app added";
        }
        EXPECT_EQ(fake::count_calls("Sleep"), 0u) << "one attempt did it";
    }
}

TEST_F(CreatedFileDeletionTest, UsersFileNamedLikeAnEntryNotYetWrittenStays) {
    fake::add_file(L"C:\\fixed\\lib\\a.dll", "the user's a.dll");
    fake::add_file(L"C:\\fixed\\notes.txt", "the user's notes");
    unpack_into(L"C:\\fixed", 2);   // app.dll is written, notes.txt cannot be opened
    cleanup_target_directory();
    EXPECT_FALSE(fake::is_file(L"C:\\fixed\\app.dll"));
    EXPECT_EQ(fake::file_data(L"C:\\fixed\\notes.txt"), "the user's notes");
    EXPECT_EQ(fake::file_data(L"C:\\fixed\\lib\\a.dll"), "the user's a.dll");
}

TEST_F(CreatedFileDeletionTest, LinksAreRemovedAsLinksAndTheirTargetsStay) {
    fake::add_file(L"C:\\Data\\keep.txt", "elsewhere");
    fake::add_directory(L"C:\\Data\\empty");
    unpack_into(fresh_target);
    fake::add_link(fresh_target + L"\\lib\\to data", L"C:\\Data", true);
    fake::add_link(fresh_target + L"\\to empty", L"C:\\Data\\empty", true);
    fake::add_link(fresh_target + L"\\keep link.txt", L"C:\\Data\\keep.txt", false);
    cleanup_target_directory();
    EXPECT_FALSE(fake::is_directory(fresh_target));
    EXPECT_EQ(fake::file_data(L"C:\\Data\\keep.txt"), "elsewhere");
    EXPECT_TRUE(fake::is_directory(L"C:\\Data\\empty"));
    for (const fake::Call& c : fake::calls_named("FindFirstFileW"))
        EXPECT_EQ(c.text.find(L"to "), std::wstring::npos) << "a link was listed: " << narrow(c.text);
}

TEST_F(CreatedFileDeletionTest, ReadOnlyFilesGoOnlyInsideWhatTheRunCreated) {
    fake::add_file(L"C:\\fixed\\locked.txt", "the user's, read-only");
    fake::set_read_only(L"C:\\fixed\\locked.txt");
    unpack_into(L"C:\\fixed");
    fake::add_file(L"C:\\fixed\\lib\\plugins\\cache.bin", "the app's");
    fake::set_read_only(L"C:\\fixed\\lib\\plugins\\cache.bin");
    fake::set_read_only(L"C:\\fixed\\notes.txt");   // a written file the app made read-only
    cleanup_target_directory();
    EXPECT_FALSE(fake::is_directory(L"C:\\fixed\\lib"));
    EXPECT_FALSE(fake::is_file(L"C:\\fixed\\notes.txt"));
    EXPECT_EQ(fake::file_data(L"C:\\fixed\\locked.txt"), "the user's, read-only");
    EXPECT_EQ(fake::count_calls("Sleep"), 0u);
}

// A hard link put into the run's folder names the user's read-only file
// itself: clearing the attribute to delete the link would clear it on the
// user's file. Where the system deletes read-only files as they are, the
// link goes; elsewhere (Windows before 1809, Wine) it stays, and so does its
// folder.
TEST_F(CreatedFileDeletionTest, AHardLinkToAReadOnlyFileNeverChangesItsAttributes) {
    const struct {
        const char* what;
        bool disposition_ex;
        std::wstring target;
        std::wstring link;
    } rows[] = {
        {"in a made folder, Windows 10 1809+", true, fresh_target, fresh_target + L"\\lib\\ro.txt"},
        {"in a made folder, older systems", false, fresh_target, fresh_target + L"\\lib\\ro.txt"},
        {"an entry's name in an existing folder, Windows 10 1809+", true, L"C:\\fixed", L"C:\\fixed\\notes.txt"},
        {"an entry's name in an existing folder, older systems", false, L"C:\\fixed", L"C:\\fixed\\notes.txt"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        fake::settings().disposition_ex = row.disposition_ex;
        fake::add_file(L"C:\\Data\\ro.txt", "the user's, read-only");
        fake::set_read_only(L"C:\\Data\\ro.txt");
        unpack_into(row.target);
        if (fake::is_file(row.link)) ASSERT_TRUE(platform::DeleteFileW(row.link.c_str()));
        fake::add_hard_link(row.link, L"C:\\Data\\ro.txt");
        cleanup_target_directory();
        EXPECT_EQ(platform::GetFileAttributesW(L"C:\\Data\\ro.txt") & platform::FILE_ATTRIBUTE_READONLY,
                  platform::FILE_ATTRIBUTE_READONLY)
            << fake::describe();
        EXPECT_EQ(fake::file_data(L"C:\\Data\\ro.txt"), "the user's, read-only");
        EXPECT_EQ(fake::is_file(row.link), !row.disposition_ex) << fake::describe();
        EXPECT_FALSE(fake::is_file(row.target + L"\\app.dll"));
        EXPECT_EQ(fake::count_calls("Sleep"), 0u) << "a link kept for good is not tried again";
    }
}

// Under Wine a Unix symbolic link to a file is listed, opened and deleted as
// the file it points at. Put into the run's folders while the application
// runs (a new name, and one in place of a file the run wrote), such links
// stay with what they point at, in a made target and in a target that
// existed; everything else of the run's goes. Only what matches no record
// of the run's writes is asked its name.
TEST_F(CreatedFileDeletionTest, UnderWineAUnixLinkToAFileAndWhatItPointsAtStay) {
    const struct {
        const char* what;
        std::wstring target;
        bool target_stays;
    } rows[] = {
        {"a made target", fresh_target, false},
        {"a target that existed", L"C:\\fixed", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        fake::settings().wine = true;
        fake::add_file(L"C:\\Data\\letter.txt", "the user's letter");
        fake::add_file(L"C:\\Data\\notes.txt", "the user's notes, longer");
        fake::add_file(L"C:\\Data\\p.dll", "the user's plug-in");
        if (row.target_stays) fake::add_file(row.target + L"\\own.txt", "the user's own");
        unpack_into(row.target);
        fake::add_unix_link(row.target + L"\\letter_link.txt", L"C:\\Data\\letter.txt");
        fake::add_unix_link(row.target + L"\\lib\\plugins\\notes_link.txt", L"C:\\Data\\notes.txt");
        ASSERT_TRUE(platform::DeleteFileW((row.target + L"\\notes.txt").c_str()));
        fake::add_unix_link(row.target + L"\\notes.txt", L"C:\\Data\\p.dll");
        fake::add_file(row.target + L"\\lib\\app.log", "the application's log");
        cleanup_target_directory();

        EXPECT_EQ(fake::file_data(L"C:\\Data\\letter.txt"), "the user's letter") << fake::describe();
        EXPECT_EQ(fake::file_data(L"C:\\Data\\notes.txt"), "the user's notes, longer");
        EXPECT_EQ(fake::file_data(L"C:\\Data\\p.dll"), "the user's plug-in");
        for (const wchar_t* link : {L"\\letter_link.txt", L"\\lib\\plugins\\notes_link.txt", L"\\notes.txt"})
            EXPECT_TRUE(fake::is_unix_link(row.target + link)) << narrow(link);
        EXPECT_FALSE(fake::is_file(row.target + L"\\app.dll"));
        EXPECT_FALSE(fake::is_file(row.target + L"\\lib\\a.dll"));
        EXPECT_FALSE(fake::is_file(row.target + L"\\lib\\app.log"));
        EXPECT_FALSE(fake::is_file(row.target + L"\\lib\\plugins\\p.dll"));
        if (row.target_stays) EXPECT_EQ(fake::file_data(row.target + L"\\own.txt"), "the user's own");
        EXPECT_EQ(fake::count_calls("Sleep"), 0u) << "a link kept for good is not tried again";
        std::size_t name_queries = 0;
        for (const fake::Call& c : fake::calls_named("GetFileInformationByHandleEx"))
            name_queries += c.number == static_cast<std::uint64_t>(platform::FileNameInfo);
        // A made target: the two links at the top, the log in lib and the
        // link in lib\plugins, each with its folder (the top's asked again
        // after lib, listed between its links). A target that existed: its
        // folder and the two files the run wrote there, then the made lib's
        // log and link, each with its folder.
        EXPECT_EQ(name_queries, row.target_stays ? 7u : 8u) << "only the entries the run did not write, and their folders";
    }
}

// Elsewhere a link to a file is a reparse point that the walk removes as
// such: nothing asks Wine's question, and the writes record nothing.
TEST_F(CreatedFileDeletionTest, OutsideWineNoNameIsAskedAndNothingIsRecorded) {
    unpack_into(fresh_target);
    fake::add_file(fresh_target + L"\\lib\\app.log", "the application's log");
    cleanup_target_directory();
    EXPECT_FALSE(fake::is_directory(fresh_target));
    for (const fake::Call& c : fake::calls_named("GetFileInformationByHandleEx"))
        EXPECT_EQ(c.number, static_cast<std::uint64_t>(platform::FileAttributeTagInfo));
}

TEST_F(CreatedFileDeletionTest, PathsPastMaxPathAreDeletedInTheirLongForm) {
    std::wstring deep = fresh_target;
    for (int i = 0; i < 6; ++i) deep += L"\\" + std::wstring(50, static_cast<wchar_t>(L'a' + i));
    unpack_into(fresh_target);
    fake::add_file(deep + L"\\long.txt", "x");
    ASSERT_GT(deep.size(), 300u);
    cleanup_target_directory();
    EXPECT_FALSE(fake::is_directory(fresh_target));
    std::size_t long_opens = 0;
    for (const fake::Call& c : fake::calls_named("CreateFileW")) {
        if (c.number != platform::OPEN_EXISTING) continue;
        EXPECT_EQ(c.text.rfind(L"\\\\?\\C:\\", 0), 0u) << narrow(c.text);
        long_opens += c.text.size() > 260;
    }
    EXPECT_GE(long_opens, 3u) << "the folders past MAX_PATH and the file were opened to be deleted";
}

// A stop whose wait for the main thread ran out deletes while that thread
// finishes its last step: here the count of written files grows after the
// first attempt has read it. That attempt misses notes.txt, so another one
// follows and deletes it.
TEST_F(CreatedFileDeletionTest, RecordThatGrowsDuringAnAttemptIsDeletedByTheNext) {
    fake::add_file(L"C:\\fixed\\precious.txt", "mine");
    unpack_into(L"C:\\fixed");
    set_written_entry_count_for_testing(1);   // app.dll; notes.txt and the rest not yet counted
    fake::before_call("FindFirstFileW", 1, [] { set_written_entry_count_for_testing(entries().size()); });
    cleanup_target_directory();
    expect_files(run_files(L"C:\\fixed"), false);
    EXPECT_EQ(fake::file_data(L"C:\\fixed\\precious.txt"), "mine");
    std::vector<std::uint64_t> pauses;
    for (const fake::Call& c : fake::calls_named("Sleep")) pauses.push_back(c.number);
    EXPECT_EQ(pauses, std::vector<std::uint64_t>{100}) << "one more attempt after the usual pause";
}

TEST_F(CreatedFileDeletionTest, NothingIsDeletedWhenNothingWasWrittenOrMade) {
    fake::add_file(L"C:\\fixed\\app.dll", "the user's");
    unpack_into(L"C:\\fixed", 1);
    EXPECT_TRUE(delete_what_the_run_created());
    EXPECT_EQ(fake::file_data(L"C:\\fixed\\app.dll"), "the user's");
    EXPECT_EQ(fake::count_calls("SetFileInformationByHandle"), 0u);
}

// A name that ends in a dot or a blank means another folder in the \\?\
// form than in the plain one, which the system trims: such a folder is made,
// identified and deleted through the plain form, so that all three reach it.
TEST_F(CreatedFileDeletionTest, FolderWithATrailingDotIsDeletedThroughTheFormItWasMadeThrough) {
    for (const std::wstring& target : {temp + L"\\x_4242.", temp + L"\\Acme Inc.\\tool_4242", temp + L"\\x_4242 "}) {
        SCOPED_TRACE(narrow(target));
        SetUp();
        unpack_into(target);
        cleanup_target_directory();
        EXPECT_FALSE(fake::is_directory(target));
        EXPECT_TRUE(fake::list_tree(target).empty());
        for (const char* call : {"CreateFileW", "FindFirstFileW", "CreateDirectoryW"})
            for (const fake::Call& c : fake::calls_named(call))
                EXPECT_EQ(c.text.rfind(L"\\\\?\\", 0), std::wstring::npos) << call << " " << narrow(c.text);
    }
}

// A folder of the user's put in place of the run's while the application
// runs, as a link or as a plain folder of the same name: the cleanup checks
// what it finds against the identity recorded when it made the folder and
// deletes nothing there, nor through it.
TEST_F(CreatedFileDeletionTest, FolderPutInPlaceOfTheRunsIsNeverDeletedIn) {
    const std::wstring documents = L"C:\\Users\\user\\Documents";
    const std::wstring fixed = L"C:\\fixed";
    const struct {
        const char* what;
        std::wstring replaced;   // the run's folder that is moved away
        bool as_link;
        std::wstring target = fresh_target;
    } rows[] = {
        {"a link in place of the target", fresh_target, true},
        {"a folder of the same name in place of the target", fresh_target, false},
        {"a link in place of a folder the run made inside", fresh_target + L"\\lib", true},
        // Its written files lie below the link: they go with the folder's walk, never by their paths.
        {"a link in place of a folder the run made in a target that existed", fixed + L"\\lib", true, fixed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
        fake::add_file(documents + L"\\letter.txt", "the user's letter");
        fake::add_file(documents + L"\\app.dll", "the user's app.dll");
        fake::add_file(documents + L"\\plugins\\p.dll", "the user's plug-in");
        fake::add_file(fixed + L"\\precious.txt", "mine");
        unpack_into(row.target);
        fake::move_tree(row.replaced, row.replaced + L" moved");
        if (row.as_link) fake::add_link(row.replaced, documents, true);
        else fake::move_tree(documents, row.replaced);
        cleanup_target_directory();
        std::wstring users = row.as_link ? documents : row.replaced;
        EXPECT_EQ(fake::file_data(users + L"\\letter.txt"), "the user's letter");
        EXPECT_EQ(fake::file_data(users + L"\\app.dll"), "the user's app.dll");
        EXPECT_EQ(fake::file_data(users + L"\\plugins\\p.dll"), "the user's plug-in");
        EXPECT_EQ(fake::list_tree(users).size(), 4u) << "nothing of the user's is gone";
        EXPECT_EQ(fake::file_data(fixed + L"\\precious.txt"), "mine");
        // Inside the run's folder a link goes as a link; in place of a folder
        // the run made in a target that existed it is not the run's and stays.
        if (row.as_link && row.replaced != row.target)
            EXPECT_EQ(fake::is_link(row.replaced), row.target != fresh_target) << "how the link was treated";
        for (const fake::Call& c : fake::calls_named("FindFirstFileW"))
            EXPECT_EQ(c.text.find(L"Documents"), std::wstring::npos) << "listed through: " << narrow(c.text);
    }
}

// On FAT and exFAT a folder moved in under the run's folder's name can
// report the index the run's had. The run's folder is held open from when it
// is made, sharing no delete: nobody can rename it away, so nothing takes its
// place, and the user's folder stays whole.
TEST_F(CreatedFileDeletionTest, OnAFatVolumeNothingCanTakeTheRunsFolderPlace) {
    const std::wstring documents = L"C:\\Users\\user\\Documents";
    fake::settings().fat_volume = true;
    fake::add_file(documents + L"\\letter.txt", "the user's letter");
    fake::add_file(documents + L"\\lib\\a.dll", "the user's a.dll");
    unpack_into(fresh_target);
    EXPECT_EQ(platform::MoveFileExW(fresh_target.c_str(), (fresh_target + L" moved").c_str(), 0), 0)
        << "the run's folder is held";
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
    EXPECT_EQ(platform::MoveFileExW(documents.c_str(), fresh_target.c_str(), 0), 0);
    cleanup_target_directory();
    EXPECT_FALSE(fake::is_directory(fresh_target));
    EXPECT_EQ(fake::file_data(documents + L"\\letter.txt"), "the user's letter");
    EXPECT_EQ(fake::file_data(documents + L"\\lib\\a.dll"), "the user's a.dll");
    EXPECT_EQ(held_made_directories(), 0u) << "the cleanup took the hold";
}

// Where no hold could be taken, the identity tells the run's folder from
// one moved in under its name on FAT by more than the index: its creation time.
TEST_F(CreatedFileDeletionTest, OnAFatVolumeTheCreationTimeTellsAFolderMovedIn) {
    const std::wstring documents = L"C:\\Users\\user\\Documents";
    fake::settings().fat_volume = true;
    fake::add_file(documents + L"\\letter.txt", "the user's letter");
    platform::Sleep(20);
    unpack_into(fresh_target);
    release_made_directory_holds();
    ASSERT_NE(platform::MoveFileExW(fresh_target.c_str(), (fresh_target + L" moved").c_str(), 0), 0);
    ASSERT_NE(platform::MoveFileExW(documents.c_str(), fresh_target.c_str(), 0), 0);
    cleanup_target_directory();
    EXPECT_EQ(fake::file_data(fresh_target + L"\\letter.txt"), "the user's letter");
}

// A folder the run made above the target is shared: another run's folder
// or another program's file in it keeps it; once empty it goes.
TEST_F(CreatedFileDeletionTest, UpperFolderTheRunMadeGoesOnlyWhenEmpty) {
    const std::wstring company = temp + L"\\Company";
    const std::wstring mine = company + L"\\4242";
    for (bool others : {true, false}) {
        SCOPED_TRACE(others ? "another run and another program use it" : "nothing else in it");
        SetUp();
        unpack_into(mine);
        if (others) {
            fake::add_file(company + L"\\5000\\app.dll", "the second run's module");
            fake::add_file(company + L"\\5000\\lib\\a.dll", "the second run's library");
            fake::add_file(company + L"\\settings.ini", "another program's settings");
        }
        cleanup_target_directory();
        EXPECT_FALSE(fake::is_directory(mine));
        EXPECT_EQ(fake::is_directory(company), others);
        if (others) {
            EXPECT_EQ(fake::file_data(company + L"\\5000\\app.dll"), "the second run's module");
            EXPECT_EQ(fake::file_data(company + L"\\5000\\lib\\a.dll"), "the second run's library");
            EXPECT_EQ(fake::file_data(company + L"\\settings.ini"), "another program's settings");
            EXPECT_EQ(fake::list_tree(company).size(), 5u);
        }
        EXPECT_EQ(fake::count_calls("Sleep"), 0u) << "a folder in use by others is no reason to try again";
        EXPECT_TRUE(fake::is_directory(temp));
    }
}

// The record of made folders has no limit of its own: past the directory
// cache's 1,024 entries every folder made in a target that existed goes.
TEST_F(CreatedFileDeletionTest, EveryFolderMadeGoesPastTheCachesCapacity) {
    const std::wstring fixed = L"C:\\fixed";
    fake::add_file(fixed + L"\\precious.txt", "mine");
    fake::add_file(fixed + L"\\d0007\\mine.txt", "mine too");   // a folder that existed
    std::vector<payload_entry> many = {{u"app.dll", "MZ"}};
    for (int i = 0; i < 1100; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "d%04d\\f.txt", i);
        std::string text(name);
        many.push_back({std::u16string(text.begin(), text.end()), "payload"});
    }
    set_target_directory(fixed.c_str());
    fake::set_payload(encode_payload(many));
    find_payload(test_reader);
    ASSERT_TRUE(accept_payload_header(test_reader));
    arm_cleanup_for_testing(true);
    ASSERT_EQ(fake::run_to_end(
                  [] { unpack_payload(test_reader, target_directory(), test_paths, parent_unpack_stop_points); })
                  .status,
              -1)
        << fake::standard_error();
    cleanup_target_directory();
    std::vector<std::wstring> left = fake::list_tree(fixed);
    EXPECT_EQ(left, (std::vector<std::wstring>{fixed + L"\\d0007", fixed + L"\\d0007\\mine.txt",
                                               fixed + L"\\precious.txt"}))
        << left.size() << " paths left";
    EXPECT_EQ(fake::file_data(fixed + L"\\d0007\\mine.txt"), "mine too");
    EXPECT_EQ(fake::file_data(fixed + L"\\precious.txt"), "mine");
}

}  // namespace
