// The rules on the child's process handle when console events arrive on
// threads of their own while the main thread waits for the child, fetches
// its exit code or closes the handle: closed exactly once, never while
// another thread waits on it, never used after it is closed. Built with
// ThreadSanitizer, which also checks every access to the shared state.
#include "launcher/child_supervision.h"

#include "diagnostics/bounded_text.h"
#include "launcher/child_command_line.h"
#include "launcher/launcher_main.h"
#include "launcher/launcher_testing.h"
#include "paths/target_directory.h"
#include "launcher/run_stop.h"
#include "paths/directory_creation.h"
#include "tests/support/launcher_fixture.h"
#include "tools/payload/payload_writer.h"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

// What the tests start the child with, as the parent's run hands it down.
child_launch test_launch;

const std::wstring target = L"C:\\Users\\user\\AppData\\Local\\Temp\\onefile_4242_133590384000000000";

// Interleavings differ from run to run; each round is one more chance for
// a wrong one to show.
constexpr int rounds = 40;

class ConsoleHandlerThreadsTest : public LauncherTest {
protected:
    void SetUp() override {
        LauncherTest::SetUp();
        prepare();
    }
    // A parent that has unpacked and built its line, with a child that runs
    // until the clock reaches at_ms (for ever by default).
    static void prepare(std::uint64_t at_ms = UINT64_MAX, platform::DWORD code = 0) {
        fake::reset();
        reset_launcher_state();
        fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
        set_target_directory(target.c_str());
        // The run made the target directory, as the unpacking makes it.
        ASSERT_TRUE(ensure_directory(target_directory()));
        fake::add_file(target + L"\\app.dll", "MZ");
        fake::add_file(target + L"\\PyQt5\\QtCore.pyd", "core");
        arm_cleanup_for_testing(true);
        copy_wide(test_launch.child_image_path, child_image_path_capacity, L"C:\\Apps\\tool.exe");
        copy_wide(test_launch.child_command_line, child_command_line_capacity, L"C:\\Apps\\tool.exe");
        fake::settings().on_create_process = [at_ms, code](fake::Process& child) {
            child.running = true;
            child.ends_on_schedule = at_ms != UINT64_MAX;
            child.ends_at_ms = at_ms;
            child.exit_when_done = code;
        };
        platform::SetConsoleCtrlHandler(console_control_handler, platform::TRUE);
    }
    static void expect_handles_kept_to_the_rules() {
        fake::HandleReport report = fake::handle_report();
        EXPECT_EQ(report.closed_twice, 0);
        EXPECT_EQ(report.used_after_close, 0);
        EXPECT_EQ(report.closed_while_waited_on, 0);
        EXPECT_EQ(report.open, 0) << "the thread, the job, the process handle and every file are closed, each once";
        EXPECT_EQ(current_child_process(), nullptr);
    }
};

TEST_F(ConsoleHandlerThreadsTest, TwoOverlappingEventsWhileTheMainThreadWaits) {
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        prepare();
        platform::DWORD code = 12345;
        std::thread main_thread([&] { code = run_child_and_wait(test_launch); });
        fake::wait_for_blocked_waiters(1);

        std::latch start(2);
        platform::BOOL results[2] = {platform::TRUE, platform::TRUE};
        std::vector<std::thread> events;
        for (int i = 0; i < 2; ++i) {
            events.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = fake::raise_console_event(i == 0 ? platform::CTRL_C_EVENT : platform::CTRL_CLOSE_EVENT);
            });
        }
        for (std::thread& t : events) t.join();
        main_thread.join();

        EXPECT_EQ(results[0], platform::FALSE);
        EXPECT_EQ(results[1], platform::FALSE);
        EXPECT_EQ(code, platform::STATUS_CONTROL_C_EXIT) << "the terminated child's exit code";
        EXPECT_GE(fake::count_calls("TerminateProcess"), 1u);
        for (const fake::Call& c : fake::calls_named("TerminateProcess"))
            EXPECT_EQ(c.number, platform::STATUS_CONTROL_C_EXIT);
        EXPECT_FALSE(fake::process(fake::started_processes().at(0)).running);
        EXPECT_FALSE(fake::is_directory(target));
        expect_handles_kept_to_the_rules();
    }
}

TEST_F(ConsoleHandlerThreadsTest, EventThatRunsWhileTheMainThreadFetchesTheExitCode) {
    prepare(1000, 9);
    platform::BOOL result = platform::TRUE;
    fake::before_call("GetExitCodeProcess", 1, [&] { result = fake::raise_console_event(platform::CTRL_C_EVENT); });
    EXPECT_EQ(run_child_and_wait(test_launch), 9u) << "the child ended on its own";
    EXPECT_EQ(result, platform::FALSE);
    EXPECT_EQ(fake::count_calls("TerminateProcess"), 0u);
    auto waits = fake::calls_named("WaitForSingleObject");
    ASSERT_GE(waits.size(), 2u);
    EXPECT_EQ(waits[1].number, 5000u) << "the handler still waited through the handle";
    EXPECT_FALSE(fake::is_directory(target));
    expect_handles_kept_to_the_rules();
}

TEST_F(ConsoleHandlerThreadsTest, EventThatRacesTheExitCodeFetch) {
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        prepare(1000, 9);
        std::thread event;
        fake::before_call("GetExitCodeProcess", 1,
                          [&] { event = std::thread([] { fake::raise_console_event(platform::CTRL_BREAK_EVENT); }); });
        platform::DWORD code = 0;
        std::thread main_thread([&] { code = run_child_and_wait(test_launch); });
        main_thread.join();
        event.join();
        EXPECT_EQ(code, 9u);
        EXPECT_FALSE(fake::is_directory(target));
        expect_handles_kept_to_the_rules();
    }
}

TEST_F(ConsoleHandlerThreadsTest, EventJustBeforeTheMainThreadClosesTheHandleSkipsTheChild) {
    prepare(1000, 4);
    // After those of the preparation come the thread handle, the job and the
    // process handle; the child is unpublished before the job is closed.
    int closes_before = static_cast<int>(fake::count_calls("CloseHandle"));
    fake::before_call("CloseHandle", closes_before + 2, [] { fake::raise_console_event(platform::CTRL_C_EVENT); });
    EXPECT_EQ(run_child_and_wait(test_launch), 4u);
    EXPECT_EQ(fake::count_calls("WaitForSingleObject"), 1u) << "child_process was already none";
    EXPECT_FALSE(fake::is_directory(target)) << "the deletion still runs";
    expect_handles_kept_to_the_rules();
}

TEST_F(ConsoleHandlerThreadsTest, MainThreadDoesNotCloseTheHandleAHandlerStillUses) {
    // The handler has taken the handle and is about to wait on it when the
    // child ends: the main thread wakes, fetches the code and gives up the
    // handle, but may close it only once the handler is done with it.
    prepare();
    platform::DWORD code = 12345;
    std::atomic<bool> main_returned{false};
    fake::before_call("WaitForSingleObject", 2, [&] {
        fake::end_process(fake::started_processes().at(0), 6);
        // Until the main thread has given up the handle, or has wrongly gone on without waiting for us.
        while (current_child_process() != nullptr && !main_returned) std::this_thread::yield();
    });
    std::thread main_thread([&] {
        code = run_child_and_wait(test_launch);
        main_returned = true;
    });
    fake::wait_for_blocked_waiters(1);
    EXPECT_EQ(fake::raise_console_event(platform::CTRL_C_EVENT), platform::FALSE);
    main_thread.join();

    EXPECT_EQ(code, 6u);
    EXPECT_EQ(fake::count_calls("TerminateProcess"), 0u);
    auto waits = fake::calls_named("WaitForSingleObject");
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].number, 5000u);
    expect_handles_kept_to_the_rules();
}

TEST_F(ConsoleHandlerThreadsTest, EventBeforeTheChildsStartKeepsItFromStarting) {
    fake::raise_console_event(platform::CTRL_C_EVENT);
    fake::ProcessEnded ended = fake::run_to_end([] { run_child_and_wait(test_launch); });
    EXPECT_EQ(ended.kind, fake::ProcessEnded::ended_by_system);
    EXPECT_EQ(ended.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT));
    EXPECT_EQ(fake::count_calls("CreateProcessW"), 0u);
    EXPECT_FALSE(fake::is_directory(target));
    EXPECT_EQ(fake::handle_report().open, 0);
}

// The main thread starts the child, waits for it and finishes while an
// event arrives at any moment: the child is either never started or is
// dealt with, the main thread ends with the child's code only when it had
// finished before the event, and the handle keeps to the rules.
TEST_F(ConsoleHandlerThreadsTest, EventThatRacesTheChildsStartAndEnd) {
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        prepare(1000, 0);
        platform::DWORD code = 1;
        fake::ProcessEnded ended{fake::ProcessEnded::exit_called, 0};
        std::latch start(2);
        std::thread main_thread([&] {
            start.arrive_and_wait();
            ended = fake::run_to_end([&] {
                code = run_child_and_wait(test_launch);
                finish_run();
            });
        });
        std::thread event([&] {
            start.arrive_and_wait();
            fake::raise_console_event(round % 2 == 0 ? platform::CTRL_C_EVENT : platform::CTRL_LOGOFF_EVENT);
        });
        main_thread.join();
        event.join();
        if (ended.status == -1) {
            EXPECT_EQ(code, 0u) << "finished before the event";
            EXPECT_EQ(fake::started_processes().size(), 1u);
        } else {
            EXPECT_EQ(ended.kind, fake::ProcessEnded::ended_by_system);
            EXPECT_EQ(ended.status, static_cast<int>(platform::STATUS_CONTROL_C_EXIT));
        }
        EXPECT_FALSE(fake::is_directory(target));
        fake::HandleReport report = fake::handle_report();
        EXPECT_EQ(report.closed_twice, 0);
        EXPECT_EQ(report.used_after_close, 0);
        EXPECT_EQ(report.closed_while_waited_on, 0);
        EXPECT_EQ(report.open, 0);
        EXPECT_EQ(current_child_process(), nullptr);
    }
}

// A whole parent run with an event at a moment that varies: whatever the
// main thread had written is deleted, and it writes, creates and starts
// nothing once the deletion has begun.
TEST_F(ConsoleHandlerThreadsTest, EventThatRacesUnpacking) {
    std::vector<payload_entry> entries = {{u"app.dll", "MZ application"}};
    for (int i = 0; i < 40; ++i)
        entries.push_back({u"lib\\part" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                               std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) + u".bin",
                           std::string(static_cast<std::size_t>(i) * 5000, 'x')});
    // Stored, written by the main thread; compressed on four processors,
    // written by unpacking threads that the stop must reach too.
    for (bool compressed : {false, true})
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        SCOPED_TRACE(compressed ? "compressed" : "stored");
        fake::reset();
        reset_launcher_state();
        fake::add_file(L"C:\\Apps\\tool.exe", "MZ");
        fake::set_payload(encode_payload(entries, compressed));
        if (compressed) fake::settings().processor_count = 4;
        // A child that runs until it is terminated: the run cannot finish before the event.
        fake::settings().on_create_process = [](fake::Process& child) { child.running = true; };
        wchar_t argument[] = L"tool";
        wchar_t* arguments[] = {argument, nullptr};
        std::atomic<bool> registered{false};
        fake::before_call("CreateDirectoryW", 1, [&] { registered = true; });
        fake::ProcessEnded ended{fake::ProcessEnded::exit_called, 0};
        std::thread main_thread([&] { ended = fake::run_to_end([&] { launcher_main(1, arguments); }); });
        while (!registered) std::this_thread::yield();
        for (int spin = 0; spin < round * 50; ++spin) std::this_thread::yield();
        fake::raise_console_event(platform::CTRL_C_EVENT);
        main_thread.join();

        EXPECT_NE(ended.status, 0) << "a stopped run never ends with 0";
        EXPECT_FALSE(fake::is_directory(target));
        EXPECT_EQ(fake::handle_report().open, 0);
        bool deleting = false;
        for (const fake::Call& c : fake::calls()) {
            if (is_deletion_call(c)) deleting = true;
            if (deleting && (c.name == "WriteFile" || c.name == "CreateDirectoryW" || c.name == "CreateProcessW" ||
                             (c.name == "CreateFileW" && c.number == platform::CREATE_ALWAYS)))
                ADD_FAILURE() << c.name << " after the deletion began";
        }
    }
}

}  // namespace
