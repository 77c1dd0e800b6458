// Leaving nothing behind when a command is interrupted (Ctrl+C, Ctrl+Break,
// the console closed, SIGINT or SIGTERM): the folders it writes into are
// recorded, and they go with all they hold before the process ends with a
// status that says it was interrupted. One implementation per system
// (interrupt_cleanup_posix.cpp, interrupt_cleanup_windows.cpp):
// - POSIX: a signal handler removes the folders and ends the process by the
//   same signal (exit status 130 or 143 in a shell). A signal that the
//   process ignored when it started stays ignored.
// - Windows: the console handler cannot remove files that the command still
//   holds open, so it marks the interruption and waits until the command
//   reaches a stop point, which throws command_interrupted; the stack
//   unwinds (files close, staging folders go), run_tool_command_line calls
//   end_interrupted_command, and the process ends with STATUS_CONTROL_C_EXIT.
//   A command that reaches no stop point in time is ended by the handler,
//   which removes what it can.
#pragma once

#include <filesystem>

// While it lives, an interruption removes directory and everything in it.
// At most max_removals_on_interrupt of them are recorded at once; more are
// refused with tool_error.
class removal_on_interrupt {
public:
    explicit removal_on_interrupt(const std::filesystem::path& directory);
    ~removal_on_interrupt();
    removal_on_interrupt(const removal_on_interrupt&) = delete;
    removal_on_interrupt& operator=(const removal_on_interrupt&) = delete;

private:
    int slot_;
};

constexpr int max_removals_on_interrupt = 8;

// While it lives, an interruption removes the folder deepest and then each
// folder above it up to top (deepest itself or a folder that holds it), each
// only when it is empty, after the directories of removal_on_interrupt: the
// folders a command made on the way to its output, which others may have
// used meanwhile. At most max_removals_on_interrupt at once, as above.
class empty_folders_removal_on_interrupt {
public:
    empty_folders_removal_on_interrupt(const std::filesystem::path& deepest, const std::filesystem::path& top);
    ~empty_folders_removal_on_interrupt();
    empty_folders_removal_on_interrupt(const empty_folders_removal_on_interrupt&) = delete;
    empty_folders_removal_on_interrupt& operator=(const empty_folders_removal_on_interrupt&) = delete;

private:
    int slot_;
};

// While it lives, interruptions wait: one that comes meanwhile is handled
// when it ends. For the short steps between creating a folder and recording
// it. May nest.
class interruptions_held {
public:
    interruptions_held();
    ~interruptions_held();
    interruptions_held(const interruptions_held&) = delete;
    interruptions_held& operator=(const interruptions_held&) = delete;

private:
    alignas(16) unsigned char saved_[128];  // what the system needs to restore (POSIX: the signal mask)
};

// Thrown by stop_point; not a std::exception, so that no handler of errors
// takes it for one.
struct command_interrupted {};

// Where a long step (each chunk of the payload) may stop: throws
// command_interrupted when an interruption waits for it (Windows); does
// nothing otherwise.
void stop_point();

// Ends the process as interrupted, once command_interrupted has unwound the
// command's stack.
[[noreturn]] void end_interrupted_command();
