// The sweep of dead runs' folders: which folders it removes and which it
// leaves, how it removes them, and how it stops and fails.
#include "launcher/dead_run_sweep.h"

#include "diagnostics/bounded_text.h"
#include "launcher/launcher_testing.h"
#include "launcher/run_mark.h"
#include "launcher/run_stop.h"
#include "paths/target_directory.h"
#include "tests/support/launcher_fixture.h"

#include <set>
#include <string>
#include <vector>

namespace {

const std::wstring temp = L"C:\\Users\\user\\AppData\\Local\\Temp";
const std::wstring own_target = temp + L"\\onefile_4242_133590384000000000";
const std::wstring dead = temp + L"\\onefile_4000_133000000000000000";
const std::wstring documents = L"C:\\Users\\user\\Documents";
const wchar_t* const default_template = L"{TEMP}\\onefile_{PID}_{TIME}";

// A dead run's folder at path with a few files and folders of a run, its
// mark naming owner (no process by default) with its creation time.
void add_run_folder(const std::wstring& path, platform::DWORD owner = 4000, std::uint64_t created = 1,
                    const wchar_t* identity = L"", run_folder_kind kind = run_folder_kind::fresh_run) {
    run_mark_record record{kind, owner, created, {}};
    for (std::size_t i = 0; identity[i] != 0; ++i) record.payload_identity[i] = identity[i];
    unsigned char bytes[run_mark_size];
    encode_run_mark(record, bytes);
    fake::add_file(path + L"\\.zabrik-onefile-run", std::string(reinterpret_cast<const char*>(bytes), run_mark_size));
    fake::add_file(path + L"\\app.dll", "MZ");
    fake::add_file(path + L"\\lib\\plugins\\p.dll", "plug-in");
    fake::add_directory(path + L"\\lib\\empty");
}

class DeadRunSweepTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        set_target_directory(own_target.c_str());
        fake::add_file(own_target + L"\\app.dll", "MZ");
        fake::add_file(documents + L"\\letter.txt", "the user's");
        child_id = fake::add_process(L"C:\\Apps\\tool.exe");
        child = platform::OpenProcess(platform::PROCESS_QUERY_INFORMATION | platform::SYNCHRONIZE, platform::FALSE,
                                      child_id);
    }
    void TearDown() override {
        EXPECT_EQ(fake::standard_output() + fake::standard_error(), "") << "the sweep reports nothing";
        LauncherTest::TearDown();
    }
    void sweep(const wchar_t* folder_template = default_template, bool handles_closed = true) {
        sweep_dead_runs(folder_template, child);
        // Only the child's handle is left open.
        if (handles_closed) EXPECT_EQ(fake::handle_report().open, 1);
    }
    // Everything but the swept folders stays as it was.
    static void expect_only_gone(const std::vector<std::wstring>& before, const std::set<std::wstring>& swept) {
        std::vector<std::wstring> want;
        for (const std::wstring& path : before) {
            bool inside = false;
            for (const std::wstring& folder : swept) inside |= path == folder || path.rfind(folder + L"\\", 0) == 0;
            if (!inside) want.push_back(path);
        }
        EXPECT_EQ(fake::list_tree(L"C:"), want);
    }
    platform::DWORD child_id = 0;
    platform::HANDLE child = nullptr;
};

TEST_F(DeadRunSweepTest, OnlyPlainFoldersOfThePatternWithTheMarkOfADeadFreshRunGo) {
    const struct {
        const char* name;
        void (*arrange)();
        bool swept;
    } rows[] = {
        {"a dead run's folder", [] { add_run_folder(dead); }, true},
        {"a dead run of another payload", [] { add_run_folder(dead, 4000, 1, L"0123456789abcdef"); }, true},
        {"its owner's id now names a later process",
         [] {
             platform::DWORD later = fake::add_process(L"C:\\Apps\\other.exe");
             add_run_folder(dead, later, fake::process_creation_time(later) + 1);
         },
         true},
        {"a run whose owner lives",
         [] {
             platform::DWORD owner = fake::add_process(L"C:\\Apps\\tool.exe");
             add_run_folder(dead, owner, fake::process_creation_time(owner));
         },
         false},
        {"a mark that a process holds (a child whose parent was killed)",
         [] {
             add_run_folder(dead);
             fake::hold_file(dead + L"\\.zabrik-onefile-run", UINT64_MAX);
         },
         false},
        {"a helper that the application left runs from it",
         [] {
             add_run_folder(dead);
             fake::add_process(dead + L"\\helper.exe");
         },
         false},
        {"a user's folder of the pattern's name without the mark",
         [] {
             fake::add_file(dead + L"\\notes.txt", "the user's");
             fake::add_directory(dead + L"\\photos");
         },
         false},
        {"a mark of another kind of folder", [] { add_run_folder(dead, 4000, 1, L"", run_folder_kind{7}); }, false},
        {"a file where the mark belongs, no mark",
         [] {
             fake::add_file(dead + L"\\.zabrik-onefile-run", "mine");
             fake::add_file(dead + L"\\notes.txt", "the user's");
         },
         false},
        {"a link in place of a dead run's folder, to another dead run's",
         [] {
             add_run_folder(documents + L"\\kept");
             fake::add_link(dead, documents + L"\\kept", true);
         },
         false},
        {"a dead run's folder of another name", [] { add_run_folder(temp + L"\\onefile_4000_13300x"); }, false},
        {"a dead run's folder with more after the pattern",
         [] { add_run_folder(temp + L"\\onefile_4000_133000000000000000.bak"); }, false},
        {"a file of the pattern's name", [] { fake::add_file(dead, "a file"); }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        row.arrange();
        std::vector<std::wstring> before = fake::list_tree(L"C:");
        sweep();
        expect_only_gone(before, row.swept ? std::set<std::wstring>{dead} : std::set<std::wstring>{});
        // The system lists only what begins with the pattern's text.
        EXPECT_EQ(fake::calls_named("FindFirstFileW").at(0).text, L"\\\\?\\" + temp + L"\\onefile_*");
    }
}

TEST_F(DeadRunSweepTest, EveryDeadRunOfThePatternGoesAndTheRunsOwnFolderStays) {
    const std::wstring others[] = {temp + L"\\onefile_1_2", temp + L"\\onefile_99999_-5", dead};
    for (const std::wstring& path : others) add_run_folder(path);
    // The own folder with a mark that nobody holds any more still stays.
    add_run_folder(own_target, 4000);
    std::vector<std::wstring> before = fake::list_tree(L"C:");
    sweep();
    expect_only_gone(before, {others[0], others[1], others[2]});
    EXPECT_TRUE(fake::is_file(own_target + L"\\app.dll"));
}

TEST_F(DeadRunSweepTest, TheTemplatesLastComponentIsThePatternAndOnlyItsPerRunKeysAreWildcards) {
    const struct {
        const wchar_t* folder_template;
        std::wstring dead_folder;
        bool swept;
    } rows[] = {
        {L"{TEMP}\\{PRODUCT}-{pid}", temp + L"\\" + std::wstring(product_setting) + L"-17", true},
        {L"{TEMP}\\run{TIME}", temp + L"\\run133000000000000000", true},
        {L"{TEMP}\\run{TIME}", temp + L"\\runx", false},
        {L"{TEMP}\\{PID}{TIME}", temp + L"\\12", true},
        // No per-run key, or one outside the last component: nothing is swept.
        {L"{TEMP}\\fixed", temp + L"\\fixed", false},
        {L"{TEMP}\\run_{PID}\\app", temp + L"\\run_17\\app", false},
        {L"{TEMP}\\run_{PID}\\app_{TIME}", temp + L"\\run_17\\app_1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(narrow(row.folder_template));
        SetUp();
        add_run_folder(row.dead_folder);
        std::vector<std::wstring> before = fake::list_tree(L"C:");
        sweep(row.folder_template);
        expect_only_gone(before, row.swept ? std::set<std::wstring>{row.dead_folder} : std::set<std::wstring>{});
        if (!row.swept && wcschr(row.folder_template, L'{') != nullptr && row.folder_template[7] != L'r')
            EXPECT_EQ(fake::count_calls("FindFirstFileW"), 0u) << "a template that sweeps nothing lists nothing";
    }
}

TEST_F(DeadRunSweepTest, TheChildsEndOrAStopEndsTheSweepAtOnceAndTheNextStartFinishesIt) {
    const struct {
        const char* name;
        void (*stop)(platform::DWORD child_id);
    } rows[] = {
        {"the child ends", [](platform::DWORD id) { fake::end_process(id, 0); }},
        {"a stop is asked for", [](platform::DWORD) { stop_main_thread(); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        finish_run();
        add_run_folder(dead);
        add_run_folder(temp + L"\\onefile_4001_1");
        std::vector<std::wstring> before = fake::list_tree(L"C:");
        // Within the first folder's walk, as it enters the folder inside it
        // (the listings: the temporary folder's, the folder's, its lib's).
        platform::DWORD id = child_id;
        std::size_t calls_at_stop = 0;
        fake::before_call("FindFirstFileW", 3, [&] {
            row.stop(id);
            calls_at_stop = fake::calls().size();
        });
        sweep();
        ASSERT_GT(calls_at_stop, 0u);
        for (std::size_t i = calls_at_stop; i < fake::calls().size(); ++i)
            EXPECT_FALSE(fake::calls()[i].name == "DeleteFileW" || fake::calls()[i].name == "SetFileInformationByHandle")
                << "a deletion after the stop";
        EXPECT_TRUE(fake::is_file(temp + L"\\onefile_4001_1\\.zabrik-onefile-run"));
        std::wstring first = fake::is_directory(dead) ? dead : temp + L"\\onefile_4001_1";
        EXPECT_TRUE(fake::is_file(first + L"\\.zabrik-onefile-run")) << "the mark goes last";

        // The next start, whose child runs.
        reset_launcher_state();
        set_target_directory(own_target.c_str());
        child_id = fake::add_process(L"C:\\Apps\\tool.exe");
        platform::CloseHandle(child);
        child = platform::OpenProcess(platform::SYNCHRONIZE, platform::FALSE, child_id);
        sweep();
        expect_only_gone(before, {dead, temp + L"\\onefile_4001_1"});
    }
}

TEST_F(DeadRunSweepTest, AChildThatEndsWithinTheFirstSecondLeavesEveryFolder) {
    add_run_folder(dead);
    fake::end_process(child_id, 0);
    std::vector<std::wstring> before = fake::list_tree(L"C:");
    sweep();
    expect_only_gone(before, {});

    // The first folder waits until the child has run for a second.
    SetUp();
    add_run_folder(dead);
    platform::DWORD id = child_id;
    fake::before_call("WaitForSingleObject", 1, [id] { fake::end_process(id, 0); });
    before = fake::list_tree(L"C:");
    sweep();
    expect_only_gone(before, {});
    ASSERT_FALSE(fake::calls_named("WaitForSingleObject").empty());
    EXPECT_EQ(fake::calls_named("WaitForSingleObject")[0].number, 1000u);
    EXPECT_EQ(fake::count_calls("K32EnumProcesses"), 0u) << "no look at the processes";
}

// Every call of the sweep fails in turn, once and from then on: nothing is
// reported, nothing but dead runs' files goes, and what a failure leaves, the
// next start's sweep removes.
TEST_F(DeadRunSweepTest, AFailureLeavesItsFolderForTheNextStartAndTouchesNothingElse) {
    auto arrange = [] {
        add_run_folder(dead);
        add_run_folder(temp + L"\\onefile_4001_1");
        fake::add_file(temp + L"\\onefile_4002_1\\notes.txt", "the user's");
    };
    arrange();
    const std::vector<std::wstring> before = fake::list_tree(L"C:");
    sweep();
    const std::set<std::wstring> swept = {dead, temp + L"\\onefile_4001_1"};
    expect_only_gone(before, swept);
    const std::vector<fake::Call> recorded = fake::calls();
    std::map<std::string, int> counts;
    for (const fake::Call& c : recorded) ++counts[c.name];
    ASSERT_GT(counts.size(), 10u);
    for (const auto& [kind, count] : counts) {
        for (int nth = 1; nth <= count; ++nth) {
            for (bool persistent : {false, true}) {
                SCOPED_TRACE(kind + " #" + std::to_string(nth) + (persistent ? " and every later one" : " once"));
                SetUp();
                arrange();
                fake::fail_call(kind, nth, platform::ERROR_ACCESS_DENIED, persistent);
                sweep_dead_runs(default_template, child);
                EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
                // Nothing but the dead runs' files is gone.
                std::set<std::wstring> now;
                for (const std::wstring& path : fake::list_tree(L"C:")) now.insert(path);
                for (const std::wstring& path : before) {
                    bool in_swept = path.rfind(dead, 0) == 0 || path.rfind(temp + L"\\onefile_4001_1", 0) == 0;
                    if (!in_swept) EXPECT_EQ(now.count(path), 1u) << narrow(path) << " went";
                }
                // The process ends; the next start's sweep finishes the work.
                // A close that fails keeps its handle open in the double (on
                // Windows only a handle that is none fails to close), so the
                // mark's own may keep its folder, empty, from going.
                if (kind == "CloseHandle") continue;
                fake::clear_faults();
                fake::close_file_handles_at_exit();
                reset_launcher_state();
                set_target_directory(own_target.c_str());
                // A listing whose close failed stays open too.
                sweep(default_template, kind != "FindClose");
                expect_only_gone(before, swept);
            }
        }
    }
}

}  // namespace
