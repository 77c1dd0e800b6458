// The run mark: how it is made and held, what a look at it finds, and the
// questions of whether its owner or a process from its folder still runs.
#include "launcher/run_mark.h"

#include "launcher/launcher_testing.h"
#include "tests/support/launcher_fixture.h"

#include <string>

namespace {

const std::wstring folder = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_4242_1";
const std::wstring mark = folder + L"\\.zabrik-onefile-run";

std::string mark_bytes(const run_mark_record& record) {
    unsigned char bytes[run_mark_size];
    encode_run_mark(record, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), run_mark_size);
}

run_mark_record record_of(platform::DWORD owner, std::uint64_t created, const wchar_t* identity = L"") {
    run_mark_record record{run_folder_kind::fresh_run, owner, created, {}};
    for (std::size_t i = 0; identity[i] != 0; ++i) record.payload_identity[i] = identity[i];
    return record;
}

class RunMarkTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        fake::add_directory(folder);
    }
    static run_mark_look look(run_mark_record* record) {
        platform::HANDLE taken = nullptr;
        run_mark_look found = take_run_mark(folder.c_str(), record, &taken);
        if (found == run_mark_look::taken) platform::CloseHandle(taken);
        return found;
    }
};

TEST_F(RunMarkTest, TheHeldMarkIsMadeNewAndHeldSharingOnlyReadingWithTheChildsHold) {
    hold_run_mark(folder.c_str(), run_folder_kind::fresh_run);
    ASSERT_TRUE(fake::is_file(mark));
    const std::vector<fake::CreateFileRecord> opens = fake::create_file_records();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].path, L"\\\\?\\" + mark);
    EXPECT_EQ(opens[0].creation_disposition, platform::CREATE_NEW) << "nothing at its name is written through";
    EXPECT_EQ(opens[1].desired_access, platform::GENERIC_READ) << "held for reading alone";
    for (const fake::CreateFileRecord& open : opens) {
        EXPECT_EQ(open.share_mode, platform::FILE_SHARE_READ) << "no writing, no deletion by others";
        EXPECT_FALSE(open.security_attributes_given) << "never inherited";
    }
    EXPECT_EQ(fake::file_data(mark), mark_bytes(record_of(4242, fake::process_creation_time(4242))));
    EXPECT_EQ(fake::handle_report().open, 1);

    // The child's hold shares reading with the parent's; once the parent's
    // is gone (the parent killed alone), the child's still keeps the mark.
    hold_parents_run_mark(folder.c_str());
    EXPECT_EQ(fake::handle_report().open, 2) << "the child's hold opens beside the parent's";

    // While it is held, no open for deletion and no delete gets it.
    run_mark_record record{};
    EXPECT_EQ(look(&record), run_mark_look::held);
    EXPECT_EQ(platform::DeleteFileW(mark.c_str()), 0);
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(fake::is_file(mark));

    release_run_mark();
    release_run_mark();
    EXPECT_EQ(fake::handle_report().closed_twice, 0);
    EXPECT_EQ(fake::handle_report().open, 1) << "one hold, the other's, is left";
    EXPECT_EQ(look(&record), run_mark_look::held);
    fake::close_file_handles_at_exit();
    ASSERT_EQ(look(&record), run_mark_look::taken);
    EXPECT_EQ(record.owner_process_id, 4242u);
    EXPECT_EQ(record.owner_creation_time, fake::process_creation_time(4242));
    EXPECT_EQ(record.kind, run_folder_kind::fresh_run);
}

TEST_F(RunMarkTest, AMarkThatCannotBeMadeWholeLeavesNothingAndWhatStoodAtItsNameKeepsItsBytes) {
    fake::fail_call("WriteFile", 1, platform::ERROR_DISK_FULL);
    hold_run_mark(folder.c_str(), run_folder_kind::fresh_run);
    EXPECT_FALSE(fake::is_file(mark));
    EXPECT_EQ(fake::handle_report().open, 0);

    SetUp();
    fake::add_file(L"C:\\Users\\user\\Documents\\notes.txt", "the user's");
    fake::add_link(mark, L"C:\\Users\\user\\Documents\\notes.txt", false);
    hold_run_mark(folder.c_str(), run_folder_kind::fresh_run);
    EXPECT_EQ(fake::file_data(L"C:\\Users\\user\\Documents\\notes.txt"), "the user's");
    EXPECT_EQ(fake::count_calls("WriteFile"), 0u);
    EXPECT_EQ(fake::handle_report().open, 0);
}

TEST_F(RunMarkTest, ALookTakesOnlyAWholeMarkOfThisFormatAndFollowsNoLink) {
    const std::string whole = mark_bytes(record_of(77, 1234, L"0123456789abcdef"));
    const struct {
        const char* name;
        void (*arrange)(const std::string& whole);
        run_mark_look want;
    } rows[] = {
        {"no mark", [](const std::string&) {}, run_mark_look::missing},
        {"a mark", [](const std::string& w) { fake::add_file(mark, w); }, run_mark_look::taken},
        {"a mark held by another process",
         [](const std::string& w) {
             fake::add_file(mark, w);
             fake::hold_file(mark, UINT64_MAX);
         },
         run_mark_look::held},
        {"a file of other bytes", [](const std::string& w) { fake::add_file(mark, "X" + w.substr(1)); },
         run_mark_look::foreign},
        {"a longer file", [](const std::string& w) { fake::add_file(mark, w + "x"); }, run_mark_look::foreign},
        {"a shorter file", [](const std::string& w) { fake::add_file(mark, w.substr(1)); }, run_mark_look::foreign},
        {"a folder at its name", [](const std::string&) { fake::add_directory(mark); }, run_mark_look::missing},
        {"a link to a mark elsewhere",
         [](const std::string& w) {
             fake::add_file(L"C:\\Users\\user\\elsewhere", w);
             fake::add_link(mark, L"C:\\Users\\user\\elsewhere", false);
         },
         run_mark_look::missing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.arrange(whole);
        run_mark_record record{};
        EXPECT_EQ(look(&record), row.want);
        if (row.want == run_mark_look::taken) {
            EXPECT_EQ(record.owner_process_id, 77u);
            EXPECT_EQ(record.owner_creation_time, 1234u);
            EXPECT_EQ(std::wstring(record.payload_identity), L"0123456789abcdef");
        }
        EXPECT_EQ(fake::handle_report().open, 0);
    }
}

TEST_F(RunMarkTest, TheOwnerLivesOnlyAsTheProcessOfItsIdAndCreationTimeThatHasNotEnded) {
    const struct {
        const char* name;
        bool (*arrange_and_ask)();
        bool lives;
    } rows[] = {
        {"the owner runs",
         [] {
             platform::DWORD id = fake::add_process(L"C:\\Apps\\tool.exe");
             return run_mark_owner_lives(record_of(id, fake::process_creation_time(id)));
         },
         true},
        {"its id was given to a later process",
         [] {
             platform::DWORD id = fake::add_process(L"C:\\Apps\\other.exe");
             return run_mark_owner_lives(record_of(id, fake::process_creation_time(id) - 1));
         },
         false},
        {"no process has its id", [] { return run_mark_owner_lives(record_of(4000, 1)); }, false},
        {"it has ended, a handle of another's keeping it",
         [] {
             platform::DWORD id = fake::add_process(L"C:\\Apps\\tool.exe");
             fake::end_process(id, 0);
             return run_mark_owner_lives(record_of(id, fake::process_creation_time(id)));
         },
         false},
        {"it cannot be asked (another user's)",
         [] {
             platform::DWORD id = fake::add_process(L"C:\\Apps\\tool.exe");
             fake::fail_call("OpenProcess", 1, platform::ERROR_ACCESS_DENIED);
             return run_mark_owner_lives(record_of(id, 1));
         },
         true},
        {"its times cannot be had",
         [] {
             platform::DWORD id = fake::add_process(L"C:\\Apps\\tool.exe");
             fake::fail_call("GetProcessTimes", 1, platform::ERROR_ACCESS_DENIED);
             return run_mark_owner_lives(record_of(id, 1));
         },
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        EXPECT_EQ(row.arrange_and_ask(), row.lives);
        EXPECT_EQ(fake::handle_report().open, 0);
    }
}

TEST_F(RunMarkTest, AProcessRunsFromTheFolderByItsImageOrAModuleBelowIt) {
    EXPECT_FALSE(process_runs_from(folder.c_str())) << "only this process runs, from elsewhere";
    platform::DWORD elsewhere = fake::add_process(L"C:\\Apps\\tool.exe");
    fake::add_process_module(elsewhere, folder + L"x\\lib.dll");
    EXPECT_FALSE(process_runs_from(folder.c_str())) << "a folder whose name begins with this one's is another";
    fake::add_process(L"C:\\USERS\\user\\AppData\\Local\\Temp\\ONEFILE_4242_1\\helper.exe");
    EXPECT_TRUE(process_runs_from(folder.c_str())) << "an image below it, in any letter case";

    SetUp();
    platform::DWORD helper = fake::add_process(L"C:\\Apps\\helper.exe");
    fake::add_process_module(helper, folder + L"\\lib\\qt.dll");
    EXPECT_TRUE(process_runs_from(folder.c_str())) << "a module below it";
    fake::fail_call("K32EnumProcesses", 1, platform::ERROR_ACCESS_DENIED);
    EXPECT_TRUE(process_runs_from(folder.c_str())) << "no list of processes: it may run";
    EXPECT_EQ(fake::handle_report().open, 0);
}

}  // namespace
