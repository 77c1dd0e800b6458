// Starting the child and waiting for it, the deletion of the target
// directory with its repeats, and the console control handler.
#include "launcher/child_supervision.h"

#include "diagnostics/bounded_text.h"
#include "launcher/child_command_line.h"
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"
#include "paths/directory_creation.h"
#include "tests/support/launcher_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// What the tests start the child with, as the parent's run hands it down.
child_launch test_launch;

// Runs the launcher's child start, directory cleanup and console handler against a simulated
// Windows that has its own clock, processes, handles and files. The fixture puts an executable and
// a filled target directory in place. A test then sets how the child behaves or which call fails,
// runs one of the three functions, and reads the result from the recorded calls, the clock and the
// handle report. Launcher state and simulated state are separate, so a test that loops over rows
// has to renew both for each row, or counts and files from the row before would leak in.
const std::wstring target = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_4242_133590384000000000";

class ChildSupervisionTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
        make_target(true);
        fake::add_file(target + L"\\PyQt5\\qt-plugins\\platforms\\qwindows.dll", "q");
        copy_wide(test_launch.child_image_path, child_image_path_capacity, L"C:\\Apps\\tool.exe");
        copy_wide(test_launch.child_command_line, child_command_line_capacity, L"C:\\Apps\\tool.exe report.txt");
    }
    // A fresh launcher state whose run made the target directory, as the
    // unpacking makes it, and wrote app.dll into it; the double's own state
    // is the test's.
    static void make_target(bool with_file) {
        reset_launcher_state();
        set_target_directory(target.c_str());
        ASSERT_TRUE(ensure_directory(target_directory()));
        if (with_file) fake::add_file(target + L"\\app.dll", "MZ");
        arm_cleanup_for_testing(true);
    }
    // Each attempt begins by entering the target directory.
    static std::size_t delete_attempts() {
        std::size_t entries = 0;
        for (const fake::CreateFileRecord& r : fake::create_file_records())
            entries += r.path == L"\\\\?\\" + target &&
                       r.desired_access == (platform::FILE_READ_ATTRIBUTES | platform::SYNCHRONIZE);
        return entries;
    }
    static void child_ends_with(platform::DWORD code) {
        fake::settings().on_create_process = [code](fake::Process& child) {
            child.running = false;
            child.exit_code = code;
        };
    }
    // The child runs until the clock reaches at_ms, or for ever.
    static void child_runs(std::uint64_t at_ms = UINT64_MAX, platform::DWORD code = 0) {
        fake::settings().on_create_process = [at_ms, code](fake::Process& child) {
            child.running = true;
            child.ends_on_schedule = at_ms != UINT64_MAX;
            child.ends_at_ms = at_ms;
            child.exit_when_done = code;
        };
    }
    static std::vector<std::uint64_t> numbers_of(const std::string& name) {
        std::vector<std::uint64_t> out;
        for (const fake::Call& c : fake::calls_named(name)) out.push_back(c.number);
        return out;
    }
    static void expect_handles_kept_to_the_rules() {
        fake::HandleReport report = fake::handle_report();
        EXPECT_EQ(report.closed_twice, 0);
        EXPECT_EQ(report.used_after_close, 0);
        EXPECT_EQ(report.closed_while_waited_on, 0);
        EXPECT_EQ(report.open, static_cast<int>(held_made_directories())) << "no handle but the made target's hold";
    }
};

TEST_F(ChildSupervisionTest, ChildIsTheOwnExecutableWithTheStandardHandlesAndTheEnvironment) {
    child_ends_with(0);
    run_child_and_wait(test_launch);
    fake::CreateProcessRecord started = fake::last_create_process();
    EXPECT_EQ(started.application_name, L"C:\\Apps\\tool.exe");
    EXPECT_EQ(started.command_line, L"C:\\Apps\\tool.exe report.txt");
    EXPECT_EQ(started.inherit_handles, platform::TRUE);
    EXPECT_EQ(started.creation_flags, platform::NORMAL_PRIORITY_CLASS | platform::CREATE_SUSPENDED)
        << "resumed once it is in its job";
    EXPECT_EQ(fake::count_calls("ResumeThread"), 1u);
    EXPECT_EQ(fake::job_limit_flags(), platform::JOB_OBJECT_LIMIT_BREAKAWAY_OK);
    EXPECT_FALSE(started.environment_given);
    EXPECT_FALSE(started.current_directory_given);

    const platform::STARTUPINFOW& s = started.startup;
    EXPECT_EQ(s.cb, 104u);
    EXPECT_EQ(s.dwFlags, platform::STARTF_USESTDHANDLES);
    EXPECT_EQ(s.hStdInput, reinterpret_cast<platform::HANDLE>(0x11));
    EXPECT_EQ(s.hStdOutput, reinterpret_cast<platform::HANDLE>(0x12));
    EXPECT_EQ(s.hStdError, reinterpret_cast<platform::HANDLE>(0x13));
    EXPECT_EQ(s.lpReserved, nullptr);
    EXPECT_EQ(s.lpDesktop, nullptr);
    EXPECT_EQ(s.lpTitle, nullptr);
    EXPECT_EQ(s.dwX + s.dwY + s.dwXSize + s.dwYSize + s.dwXCountChars + s.dwYCountChars + s.dwFillAttribute, 0u);
    EXPECT_EQ(s.wShowWindow, 0);
    EXPECT_EQ(s.cbReserved2, 0);
    EXPECT_EQ(s.lpReserved2, nullptr);
    EXPECT_EQ(numbers_of("GetStdHandle"),
              (std::vector<std::uint64_t>{platform::STD_INPUT_HANDLE, platform::STD_OUTPUT_HANDLE,
                                          platform::STD_ERROR_HANDLE}));
}

TEST_F(ChildSupervisionTest, StandardHandlesArePassedOnWhateverTheyAre) {
    child_ends_with(0);
    fake::fail_call("GetStdHandle", 1, platform::ERROR_INVALID_HANDLE, true);
    run_child_and_wait(test_launch);
    const platform::STARTUPINFOW& s = fake::last_create_process().startup;
    EXPECT_EQ(s.hStdInput, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(s.hStdOutput, platform::INVALID_HANDLE_VALUE);
    EXPECT_EQ(s.hStdError, platform::INVALID_HANDLE_VALUE);
}

TEST_F(ChildSupervisionTest, ThreadHandleIsClosedBeforeTheWaitAndOnlyTheProcessHandleIsHeld) {
    child_runs(3000, 0);
    bool checked = false;
    fake::before_call("WaitForSingleObject", 1, [&] {
        EXPECT_EQ(fake::handle_report().open, 3) << "only the process handle, the job and the target's hold are open";
        EXPECT_NE(current_child_process(), nullptr);
        checked = true;
    });
    run_child_and_wait(test_launch);
    EXPECT_TRUE(checked);
    EXPECT_EQ(numbers_of("WaitForSingleObject"), std::vector<std::uint64_t>{platform::INFINITE});
    EXPECT_EQ(fake::clock_ms(), 3000u) << "the wait has no time limit";
    EXPECT_EQ(fake::count_calls("CloseHandle"), 3u) << "the thread, the job, the process; the target stays held";
    EXPECT_EQ(current_child_process(), nullptr);
    expect_handles_kept_to_the_rules();
}

TEST_F(ChildSupervisionTest, ChildsExitCodePassesUnchanged) {
    for (platform::DWORD code : {0u, 3u, 2u, 0xC0000005u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(code);
        fake::reset();
        reset_launcher_state();
        fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
        copy_wide(test_launch.child_image_path, child_image_path_capacity, L"C:\\Apps\\tool.exe");
        child_runs(1000, code);
        EXPECT_EQ(run_child_and_wait(test_launch), code);
        expect_handles_kept_to_the_rules();
    }
}

TEST_F(ChildSupervisionTest, ExitCodeThatCannotBeFetchedGivesOne) {
    child_ends_with(5);
    fake::fail_call("GetExitCodeProcess", 1, platform::ERROR_ACCESS_DENIED);
    EXPECT_EQ(run_child_and_wait(test_launch), 1u);
    expect_handles_kept_to_the_rules();
}

// A failed wait says nothing of the child: the run fails, the child that
// still runs is given its grace and terminated, and the directory is
// deleted before the line.
TEST_F(ChildSupervisionTest, AFailedWaitEndsTheRunningChildAndIsReported) {
    for (bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "every wait fails" : "the first wait fails");
        SetUp();
        child_runs();
        fake::fail_call("WaitForSingleObject", 1, platform::ERROR_INVALID_HANDLE, persistent);
        fake::ProcessEnded ended = fake::run_to_end([] { run_child_and_wait(test_launch); });
        EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
        EXPECT_EQ(ended.status, 2);
        EXPECT_EQ(fake::standard_error(), "Error, couldn't wait for child ([Error 6] The handle is invalid.\r\n)\n");
        ASSERT_EQ(fake::started_processes().size(), 1u);
        fake::Process child = fake::process(fake::started_processes()[0]);
        EXPECT_FALSE(child.running) << "the child is not left running";
        EXPECT_EQ(child.exit_code, platform::STATUS_CONTROL_C_EXIT);
        EXPECT_EQ(numbers_of("WaitForSingleObject"), (std::vector<std::uint64_t>{platform::INFINITE, 5000}));
        EXPECT_EQ(fake::clock_ms(), persistent ? 0u : 5000u) << "a failed grace wait gives no grace";
        EXPECT_FALSE(fake::is_directory(target));
        EXPECT_EQ(deletion_report_order(), (std::vector<std::string>{"deletion", "fprintf_stderr", "exit"}));
    }
}

TEST_F(ChildSupervisionTest, ChildThatCannotStartIsReportedAfterTheDirectoryIsDeleted) {
    copy_wide(test_launch.child_image_path, child_image_path_capacity, L"C:\\Apps\\missing.exe");
    fake::ProcessEnded ended = fake::run_to_end([] { run_child_and_wait(test_launch); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_called);
    EXPECT_EQ(ended.status, 2);
    EXPECT_EQ(fake::standard_error(),
              "Error, couldn't launch child ([Error 2] The system cannot find the file specified.\r\n)\n");
    EXPECT_EQ(fake::standard_output(), "");
    EXPECT_FALSE(fake::is_directory(target));
    EXPECT_EQ(deletion_report_order(), (std::vector<std::string>{"deletion", "fprintf_stderr", "exit"}))
        << "the report is the last thing the process does";
    EXPECT_EQ(current_child_process(), nullptr);
}

TEST_F(ChildSupervisionTest, CleanupDeletesTheDirectoryWithOneAttempt) {
    cleanup_target_directory();
    EXPECT_FALSE(fake::is_directory(target));
    EXPECT_TRUE(fake::list_tree(target).empty());
    EXPECT_EQ(fake::count_calls("Sleep"), 0u);
    EXPECT_EQ(fake::count_calls("WaitForSingleObject"), 0u) << "no child to wait for";
    expect_handles_kept_to_the_rules();
}

TEST_F(ChildSupervisionTest, DeletionGoesBottomUpThroughLongPathForms) {
    cleanup_target_directory();
    // Files go by name, folders through a handle's disposition.
    std::vector<std::wstring> removed;
    // This prefix lifts the usual path length limit and turns off path normalisation, so deeply
    // nested unpacked files can still be reached.
    const std::wstring long_form = L"\\\\?\\";
    for (const fake::Call& c : fake::calls()) {
        if (c.name == "DeleteFileW") {
            // rfind with position 0 can match only at the start, which makes it a prefix test.
            EXPECT_EQ(c.text.rfind(long_form + L"C:\\", 0), 0u);
            // The prefix is cut off so that files compare with folders, whose recorded text is the
            // plain path.
            removed.push_back(c.text.substr(long_form.size()));
        }
        // The same function sets other kinds of file information, so only disposition calls count
        // as removals.
        if (c.name == "SetFileInformationByHandle" && c.number == platform::FileDispositionInfo)
            removed.push_back(c.text);
    }
    for (const fake::Call& c : fake::calls_named("CreateFileW")) EXPECT_EQ(c.text.rfind(L"\\\\?\\C:\\", 0), 0u);
    for (const fake::Call& c : fake::calls_named("FindFirstFileW")) EXPECT_EQ(c.text.rfind(L"\\\\?\\C:\\", 0), 0u);
    const std::wstring& t = target;
    // Each folder follows everything inside it, since Windows does not remove a folder that still
    // has entries.
    EXPECT_EQ(removed, (std::vector<std::wstring>{t + L"\\app.dll", t + L"\\PyQt5\\qt-plugins\\platforms\\qwindows.dll",
                                                  t + L"\\PyQt5\\qt-plugins\\platforms", t + L"\\PyQt5\\qt-plugins",
                                                  t + L"\\PyQt5", t}));
}

TEST_F(ChildSupervisionTest, DeleteAttemptsAndPauses) {
    // The limit is 21 attempts with 100 ms between them, so the last comes at 2000 ms. A file held
    // for 500 ms is met at 0, 100, 200, 300 and 400 ms and is free at 500, which makes 6 attempts.
    // A file released at 2000 ms is just in time for attempt 21; one held longer leaves the
    // directory behind.
    const struct {
        const char* what;
        // False makes the directory without app.dll, so that the row's RemoveDirectoryW finds it
        // empty and succeeds.
        bool present;
        std::function<void()> arrange;
        std::size_t attempts;
        bool stays;
    } rows[] = {
        {"already removed by someone else", false, [] { platform::RemoveDirectoryW(target.c_str()); }, 1, false},
        {"nothing in the way", true, [] {}, 1, false},
        {"a file held for 500 ms", true, [] { fake::hold_file(target + L"\\app.dll", 500); }, 6, false},
        {"a file held for 2000 ms, released at the last attempt", true,
         [] { fake::hold_file(target + L"\\app.dll", 2000); }, 21, false},
        {"a file held for ever", true, [] { fake::hold_file(target + L"\\app.dll", UINT64_MAX); }, 21, true},
        {"a directory that cannot be listed", true,
         [] { fake::fail_call("FindFirstFileW", 1, platform::ERROR_ACCESS_DENIED, true); }, 21, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fake::reset();
        make_target(row.present);
        row.arrange();
        cleanup_target_directory();
        EXPECT_EQ(delete_attempts(), row.attempts);
        // There is one pause fewer than attempts, because no pause follows the last one. Each row
        // has at least one attempt, so the subtraction cannot wrap.
        std::vector<std::uint64_t> pauses(row.attempts - 1, 100);
        EXPECT_EQ(numbers_of("Sleep"), pauses);
        EXPECT_EQ(fake::is_directory(target), row.stays);
        EXPECT_EQ(fake::standard_output() + fake::standard_error(), "") << "the cleanup reports nothing";
        expect_handles_kept_to_the_rules();
    }
}

TEST_F(ChildSupervisionTest, NothingIsDeletedBeforeTheHeaderWasAccepted) {
    // Undoes the arming done by the fixture. The cleanup must then return before it even lists the
    // directory.
    arm_cleanup_for_testing(false);
    cleanup_target_directory();
    EXPECT_EQ(fake::count_calls("SetFileInformationByHandle"), 0u);
    EXPECT_EQ(fake::count_calls("FindFirstFileW"), 0u);
    EXPECT_TRUE(fake::is_file(target + L"\\app.dll"));
}

TEST_F(ChildSupervisionTest, HandlerStopsTheRunForItsFiveEventTypesAndReturnsFalseForTheOthers) {
    const struct {
        platform::DWORD type;
        bool cleans_up;
    } rows[] = {{0, true},  {1, true},  {2, true},  {5, true},   {6, true},
                {3, false}, {4, false}, {7, false}, {100, false}, {0xFFFFFFFF, false}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        fake::reset();
        make_target(true);
        // Starts as TRUE so that the FALSE expected below can only have come from the handler.
        platform::BOOL answer = platform::TRUE;
        // The handler is called directly on the test's own thread, and there it ends the process
        // itself. When the system raises the event, as in the next tests, it returns FALSE
        // instead.
        fake::ProcessEnded ended = fake::run_to_end([&] { answer = console_control_handler(row.type); });
        EXPECT_EQ(delete_attempts(), row.cleans_up ? 1u : 0u);
        EXPECT_EQ(fake::is_directory(target), !row.cleans_up);
        if (row.cleans_up) {
            // Windows' default handling would end it so; Wine's would end it with 0.
            EXPECT_EQ(ended.kind, fake::ProcessEnded::exit_process_called);
            EXPECT_EQ(ended.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT));
        } else {
            // A status of -1 means that the function returned without ending the process.
            EXPECT_EQ(ended.status, -1);
            EXPECT_EQ(answer, platform::FALSE) << "the next handler runs";
        }
    }
}

TEST_F(ChildSupervisionTest, EventOnTheSystemsThreadDuringUnpackingDeletesWhatWasWritten) {
    ASSERT_TRUE(platform::SetConsoleCtrlHandler(console_control_handler, platform::TRUE));
    EXPECT_EQ(fake::raise_console_event(platform::CTRL_CLOSE_EVENT), platform::FALSE);
    EXPECT_FALSE(fake::is_directory(target));
    EXPECT_EQ(fake::count_calls("WaitForSingleObject"), 0u);
}

TEST_F(ChildSupervisionTest, ChildThatDoesNotEndWithinTheGraceIsTerminatedAsByControlC) {
    const struct {
        platform::DWORD type;
        platform::DWORD grace;
    } rows[] = {{platform::CTRL_C_EVENT, 5000},
                {platform::CTRL_BREAK_EVENT, 5000},
                {platform::CTRL_CLOSE_EVENT, 1000},
                {platform::CTRL_LOGOFF_EVENT, 1000},
                {platform::CTRL_SHUTDOWN_EVENT, 1000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        SetUp();
        child_runs();   // for ever
        ASSERT_TRUE(platform::SetConsoleCtrlHandler(console_control_handler, platform::TRUE));
        fake::before_call("WaitForSingleObject", 1,
                          [&] { EXPECT_EQ(fake::raise_console_event(row.type), platform::FALSE); });
        platform::DWORD code = run_child_and_wait(test_launch);

        EXPECT_EQ(code, platform::STATUS_CONTROL_C_EXIT) << "the terminated child's code";
        // The grace, then the cleanup's own wait, which finds the child ended.
        EXPECT_EQ(numbers_of("WaitForSingleObject"), (std::vector<std::uint64_t>{row.grace, 5000, platform::INFINITE}));
        EXPECT_EQ(numbers_of("TerminateProcess"), std::vector<std::uint64_t>{platform::STATUS_CONTROL_C_EXIT});
        EXPECT_EQ(fake::clock_ms(), row.grace);
        fake::Process child = fake::process(fake::started_processes().at(0));
        EXPECT_FALSE(child.running);
        EXPECT_EQ(child.exit_code, platform::STATUS_CONTROL_C_EXIT);
        EXPECT_FALSE(fake::is_directory(target)) << "then the directory is deleted";
        expect_handles_kept_to_the_rules();
    }
}

TEST_F(ChildSupervisionTest, ChildThatEndsWithinTheGraceIsNotTerminated) {
    child_runs(2000, 7);
    ASSERT_TRUE(platform::SetConsoleCtrlHandler(console_control_handler, platform::TRUE));
    fake::before_call("WaitForSingleObject", 1,
                      [] { EXPECT_EQ(fake::raise_console_event(platform::CTRL_BREAK_EVENT), platform::FALSE); });
    EXPECT_EQ(run_child_and_wait(test_launch), 7u);
    EXPECT_EQ(fake::count_calls("TerminateProcess"), 0u);
    EXPECT_EQ(fake::clock_ms(), 2000u);
    EXPECT_FALSE(fake::is_directory(target));
    expect_handles_kept_to_the_rules();
}

TEST_F(ChildSupervisionTest, MainThreadsCleanupAfterTheHandlersFindsTheDirectoryGone) {
    child_runs();
    ASSERT_TRUE(platform::SetConsoleCtrlHandler(console_control_handler, platform::TRUE));
    fake::before_call("WaitForSingleObject", 1, [] { fake::raise_console_event(platform::CTRL_C_EVENT); });
    run_child_and_wait(test_launch);
    std::size_t attempts = delete_attempts();
    cleanup_target_directory();
    EXPECT_EQ(delete_attempts(), attempts + 1) << "one attempt finds it gone";
    EXPECT_EQ(fake::count_calls("Sleep"), 0u);
    EXPECT_EQ(fake::count_calls("WaitForSingleObject"), 3u) << "no child left to wait for";
    expect_handles_kept_to_the_rules();
}

}  // namespace
