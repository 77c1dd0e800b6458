// Stopping a whole parent run from another thread: a console event or the
// end of the session that arrives at a chosen platform call of the main
// thread. After it the main thread writes, creates and starts nothing, what
// the run wrote is gone, and the process ends as the stopping thread ends it,
// never with status 0.
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"

#include "launcher/run_stop.h"
#include "launcher/session_end.h"
#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::wstring own_image = L"C:\\Apps\\tool.exe";
const std::wstring fresh_target = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_4242_133590384000000000";

// app.dll, then a file of three chunks, then one in a subdirectory.
std::string sample_payload() {
    return encode_payload({{u"app.dll", "MZ application"},
                           {u"big.bin", std::string(2 * 32768 + 100, 'b')},
                           {u"lib\\data.bin", std::string(100, 'd')}});
}

bool writes(const fake::Call& c) {
    return c.name == "WriteFile" || c.name == "CreateDirectoryW" || c.name == "CreateProcessW" ||
           (c.name == "CreateFileW" && c.number == platform::CREATE_ALWAYS);
}

// The event has arrived once its stop has been asked for; until then the
// main thread is held at the call.
void wait_for_the_stop_request() {
    while (!stop_was_requested()) std::this_thread::yield();
}

class RunStopTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        fake::add_file(own_image, "MZ launcher");
        fake::set_payload(sample_payload());
    }
    void TearDown() override {
        fake::join_console_events();
        LauncherTest::TearDown();
    }
    static fake::ProcessEnded run() {
        wchar_t argument[] = L"tool";
        wchar_t* arguments[] = {argument, nullptr};
        int returned = 0;
        fake::ProcessEnded ended = fake::run_to_end([&] { returned = launcher_main(1, arguments); });
        if (ended.status == -1) ended.status = returned;
        return ended;
    }
    // The child runs until it is terminated.
    static void child_runs_for_ever() {
        fake::settings().on_create_process = [](fake::Process& child) { child.running = true; };
    }
    // A run whose child runs for ever, with Ctrl+C on a thread of its own as
    // the main thread begins the nth call of the kind named.
    static fake::ProcessEnded run_with_ctrl_c_at(const char* call, int nth) {
        child_runs_for_ever();
        fake::before_call(call, nth, [] {
            fake::start_console_event(platform::CTRL_C_EVENT);
            wait_for_the_stop_request();
        });
        fake::ProcessEnded ended = run();
        fake::join_console_events();
        return ended;
    }
    // Nothing is written, created or started once the deletion has begun,
    // nothing is left, every handle is closed, and nothing is reported.
    static void expect_stopped_cleanly() {
        bool deleting = false;
        for (const fake::Call& c : fake::calls()) {
            if (is_deletion_call(c)) deleting = true;
            if (deleting && writes(c)) ADD_FAILURE() << c.name << "(" << narrow(c.text) << ") after the deletion began";
        }
        EXPECT_TRUE(deleting);
        EXPECT_FALSE(fake::is_directory(fresh_target));
        EXPECT_EQ(fake::handle_report().open, 0);
        EXPECT_EQ(fake::standard_output() + fake::standard_error(), "");
    }
};

// The event starts on a thread of its own as the main thread begins the
// named call; the main thread goes on until its next stop point.
TEST_F(RunStopTest, ConsoleEventAtAnyMomentOfTheRunStopsItThere) {
    const struct {
        const char* moment;
        const char* call;
        int nth;
        std::size_t writes;           // WriteFile calls made in all
        std::size_t files;            // files created in all
        bool child_started;
    } rows[] = {
        // The made target's handle stays open as its hold, and so does the
        // run's mark once written (its one write comes first), so the first
        // CloseHandle is that of the process handle that the mark's record
        // is read from, the second the mark's writing handle's, the third
        // the first file's; a directory made inside the target needs none.
        {"while the run's own record is taken, before its mark is made", "CloseHandle", 1, 1, 0, false},
        {"while the first file is closed, between two files", "CloseHandle", 3, 2, 1, false},
        {"in the middle of a file's chunks", "WriteFile", 4, 4, 2, false},
        {"while the last directory is made", "CreateDirectoryW", 2, 5, 2, false},
        {"after the last file, right before the child's start", "CloseHandle", 5, 6, 3, false},
        {"as the child starts", "CreateProcessW", 1, 6, 3, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        SetUp();
        fake::ProcessEnded ended = run_with_ctrl_c_at(row.call, row.nth);

        EXPECT_EQ(ended.kind, fake::ProcessEnded::ended_by_system) << "the default handling ends the process";
        EXPECT_EQ(ended.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT));
        EXPECT_EQ(fake::count_calls("WriteFile"), row.writes);
        std::size_t files = 0;
        for (const fake::CreateFileRecord& r : fake::create_file_records())
            if (r.creation_disposition == platform::CREATE_ALWAYS) ++files;
        EXPECT_EQ(files, row.files);
        EXPECT_EQ(fake::started_processes().size(), row.child_started ? 1u : 0u);
        if (row.child_started) {
            fake::Process child = fake::process(fake::started_processes().at(0));
            EXPECT_FALSE(child.running);
            EXPECT_EQ(child.exit_code, platform::STATUS_CONTROL_C_EXIT);
            // Started suspended, it is terminated before it ever runs.
            EXPECT_TRUE(child.suspended) << "the child ran";
            EXPECT_EQ(fake::count_calls("ResumeThread"), 0u);
        }
        expect_stopped_cleanly();
    }
}

// With a compressed payload on four processors, unpacking threads write the
// files: a stop that comes during any of their writes, or while the main
// thread makes a file, reaches every thread at its next write, so at most
// one write a thread (the one past its stop point) follows the request;
// nothing is written after the deletion began and nothing is left.
TEST_F(RunStopTest, ConsoleEventWhileUnpackingThreadsWriteStopsEveryThread) {
    std::vector<payload_entry> entries;
    for (int i = 0; i < 10; ++i) {
        std::string text;
        while (text.size() < 100000) text += "line " + std::to_string(text.size() * (i + 1) % 7919) + "\n";
        entries.push_back({u"dir\\file" + std::u16string(1, static_cast<char16_t>(u'0' + i)) + u".txt", text});
    }
    const struct {
        const char* call;
        int nth;
    } rows[] = {{"WriteFile", 1}, {"WriteFile", 7}, {"WriteFile", 20}, {"CreateFileW", 5}, {"CreateFileW", 10}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.call) + " #" + std::to_string(row.nth));
        SetUp();
        fake::settings().processor_count = 4;
        fake::set_payload(encode_payload(entries, true));
        child_runs_for_ever();
        std::size_t writes_at_stop = 0;
        fake::before_call(row.call, row.nth, [&writes_at_stop] {
            fake::start_console_event(platform::CTRL_C_EVENT);
            wait_for_the_stop_request();
            writes_at_stop = fake::count_calls("WriteFile");
        });
        fake::ProcessEnded ended = run();
        fake::join_console_events();

        EXPECT_EQ(ended.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT));
        EXPECT_EQ(fake::count_calls("CreateThread"), 4u);
        EXPECT_LE(fake::count_calls("WriteFile"), writes_at_stop + 4) << "writes after the stop was asked for";
        EXPECT_TRUE(fake::started_processes().empty());
        expect_stopped_cleanly();
    }
}

TEST_F(RunStopTest, EventWhileTheChildRunsEndsTheRunWithANonZeroStatusWhateverTheChildsCode) {
    // The child ends at the event with 0, as an application that handles Ctrl+C may.
    fake::settings().on_create_process = [](fake::Process& child) {
        child.running = true;
        child.ends_on_schedule = true;
        child.ends_at_ms = 300;
        child.exit_when_done = 0;
    };
    fake::before_call("WaitForSingleObject", 1, [] { fake::raise_console_event(platform::CTRL_C_EVENT); });
    fake::ProcessEnded ended = run();
    EXPECT_EQ(ended.kind, fake::ProcessEnded::ended_by_system);
    EXPECT_EQ(ended.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(fake::count_calls("TerminateProcess"), 0u);
    expect_stopped_cleanly();
}

// What the application starts is in the child's job: a stop gives it the
// child's grace and then terminates it with the child; a normal end leaves
// it running. Without a job (a launcher in a job that allows none inside
// it) the run goes on and the stop reaches the child alone.
TEST_F(RunStopTest, StopReachesWhatTheApplicationStartedANormalEndLeavesIt) {
    const struct {
        const char* what;
        bool stopped;
        bool child_ends_at_event;    // the child ends 300 ms after the event; else it runs on
        bool without_job;
        bool runtime_left_running;
        std::uint64_t runtime_ended_by_ms;   // the runtime is terminated by then, not before the grace
    } rows[] = {
        {"Ctrl+C, the child runs on", true, false, false, false, 5000},
        {"Ctrl+C, the child ends at once, its runtime runs on", true, true, false, false, 5000},
        {"a normal end", false, false, false, true, 0},
        {"Ctrl+C without a job", true, false, true, true, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        platform::DWORD runtime = 0;
        bool ends_at_event = row.child_ends_at_event;
        bool stopped = row.stopped;
        fake::settings().on_create_process = [&runtime, ends_at_event, stopped](fake::Process& child) {
            runtime = fake::start_process_from(child.id, L"C:\\Temp\\node.exe");
            child.running = stopped;
            child.exit_code = 0;
            child.ends_on_schedule = ends_at_event;
            child.ends_at_ms = 300;
        };
        if (row.without_job) fake::fail_call("AssignProcessToJobObject", 1, platform::ERROR_ACCESS_DENIED);
        if (row.stopped)
            fake::before_call("WaitForSingleObject", 1, [] { fake::raise_console_event(platform::CTRL_C_EVENT); });
        fake::ProcessEnded ended = run();
        fake::join_console_events();
        EXPECT_EQ(ended.status, row.stopped ? static_cast<int>(platform::STATUS_CONTROL_C_EXIT) : 0);
        EXPECT_EQ(fake::count_calls("ResumeThread"), 1u);
        EXPECT_EQ(fake::process(runtime).running, row.runtime_left_running);
        if (!row.runtime_left_running) {
            EXPECT_EQ(fake::process(runtime).exit_code, platform::STATUS_CONTROL_C_EXIT);
            EXPECT_GE(fake::clock_ms(), row.runtime_ended_by_ms) << "the runtime had the child's grace";
            // Terminated before the deletion.
            bool terminated = false;
            for (const fake::Call& c : fake::calls()) {
                if (c.name == "TerminateJobObject") terminated = true;
                if (c.name == "SetFileInformationByHandle") EXPECT_TRUE(terminated) << "deleted before the job ended";
            }
        }
        if (!row.stopped) EXPECT_EQ(fake::count_calls("TerminateJobObject"), 0u);
        EXPECT_FALSE(fake::is_directory(fresh_target));
        EXPECT_EQ(fake::handle_report().open, 0);
    }
}

TEST_F(RunStopTest, EventAfterTheRunFinishedLeavesTheChildsCode) {
    fake::settings().on_create_process = [](fake::Process& child) {
        child.running = false;
        child.exit_code = 4;
    };
    platform::BOOL answer = platform::TRUE;
    // The main thread's own deletion has begun (the first listing is the
    // sweep's, while the child runs).
    fake::before_call("FindFirstFileW", 2, [&] { answer = fake::raise_console_event(platform::CTRL_BREAK_EVENT); });
    fake::ProcessEnded ended = run();
    EXPECT_EQ(ended.status, 4);
    EXPECT_EQ(answer, platform::FALSE);
    EXPECT_FALSE(fake::is_directory(fresh_target));
}

// ---- The end of the session in the GUI build ------------------------------------------

TEST_F(RunStopTest, ConsoleBuildMakesNoWindow) {
    child_runs_for_ever();
    fake::before_call("WaitForSingleObject", 1, [] { fake::raise_console_event(platform::CTRL_C_EVENT); });
    run();
    for (const char* call : {"CreateThread", "RegisterClassW", "CreateWindowExW", "GetMessageW"})
        EXPECT_EQ(fake::count_calls(call), 0u) << call;
}

TEST_F(RunStopTest, GuiBuildWatchesForTheEndOfTheSessionWithAHiddenTopLevelWindowOnItsOwnThread) {
    enable_session_end_watch();
    fake::settings().on_create_process = [](fake::Process& child) {
        child.running = false;
        child.exit_code = 6;
    };
    fake::ProcessEnded ended = run();
    EXPECT_EQ(ended.status, 6) << "without the end of the session the run goes on as before";
    ASSERT_TRUE(fake::wait_for_window());
    std::vector<fake::WindowRecord> made = fake::windows();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_FALSE(made[0].parent_given) << "a top-level window, which the system tells of the session's end";
    EXPECT_EQ(made[0].style & 0x10000000u, 0u) << "not WS_VISIBLE";
    EXPECT_EQ(made[0].ex_style, 0u);
    EXPECT_FALSE(made[0].on_main_thread);
    EXPECT_EQ(fake::count_calls("CreateThread"), 1u);
}

TEST_F(RunStopTest, EndOfTheSessionStopsTheRunLikeAConsoleEvent) {
    const struct {
        const char* moment;
        const char* call;
        int nth;
        std::size_t writes;
        bool child_started;
    } rows[] = {
        {"in the middle of a file's chunks", "WriteFile", 3, 3, false},
        {"while the child runs", "WaitForSingleObject", 1, 6, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.moment);
        SetUp();
        enable_session_end_watch();
        child_runs_for_ever();
        fake::SessionEndResult session;
        std::thread ending;
        fake::before_call(row.call, row.nth, [&] {
            ending = std::thread([&] { session = fake::end_session(); });
            wait_for_the_stop_request();
        });
        fake::ProcessEnded ended = run();
        ending.join();

        EXPECT_EQ(session.query_answer, platform::TRUE);
        EXPECT_TRUE(session.process_ended);
        EXPECT_EQ(session.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT)) << "ended by the launcher itself";
        EXPECT_EQ(ended.kind, fake::ProcessEnded::ended_by_system);
        EXPECT_EQ(ended.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT));
        EXPECT_EQ(fake::count_calls("WriteFile"), row.writes);
        EXPECT_EQ(fake::started_processes().size(), row.child_started ? 1u : 0u);
        if (row.child_started) {
            auto terminations = fake::calls_named("TerminateProcess");
            ASSERT_EQ(terminations.size(), 1u);
            EXPECT_EQ(terminations[0].number, platform::STATUS_CONTROL_C_EXIT);
            EXPECT_EQ(fake::clock_ms(), 1000u) << "the child's grace at the end of the session";
        }
        expect_stopped_cleanly();
    }
}

TEST_F(RunStopTest, CancelledEndOfTheSessionChangesNothing) {
    enable_session_end_watch();
    fake::settings().on_create_process = [](fake::Process& child) {
        child.running = true;
        child.ends_on_schedule = true;
        child.ends_at_ms = 50;
        child.exit_when_done = 3;
    };
    fake::SessionEndResult session;
    fake::before_call("WaitForSingleObject", 1, [&] { session = fake::end_session(false); });
    fake::ProcessEnded ended = run();
    EXPECT_EQ(session.query_answer, platform::TRUE);
    EXPECT_FALSE(session.process_ended);
    EXPECT_EQ(ended.status, 3);
    EXPECT_EQ(fake::count_calls("TerminateProcess"), 0u);
    EXPECT_FALSE(fake::is_directory(fresh_target));
}

}  // namespace
