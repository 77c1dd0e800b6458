// Leaving nothing behind when a command is interrupted (Ctrl+C, SIGINT, or
// SIGTERM): the folders it writes into are recorded, and the handler removes
// them with all they hold before the process ends as the signal would end
// it (exit status 130 or 143 in a shell). A signal that the process ignored
// when it started stays ignored. On Windows the same interface can stand on
// SetConsoleCtrlHandler.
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

// While it lives, interruptions wait: one that comes meanwhile is handled
// when it ends. For the short steps between creating a folder and recording it.
class interruptions_held {
public:
    interruptions_held();
    ~interruptions_held();
    interruptions_held(const interruptions_held&) = delete;
    interruptions_held& operator=(const interruptions_held&) = delete;

private:
    alignas(16) unsigned char saved_[128];  // the previous signal mask (a sigset_t)
};
