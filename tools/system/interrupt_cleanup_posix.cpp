// Interrupt cleanup on POSIX: a handler for SIGINT and SIGTERM that removes
// the recorded directories with calls that are safe in a signal handler
// (openat, getdents64, unlinkat), then ends the process by the same signal.
#include "tools/system/interrupt_cleanup.h"

#include "tools/system/tool_error.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// Cleanup runs inside a signal handler, so everything it needs sits in fixed static slots that
// take no allocation and no lock. The two recording classes copy an absolute path into a free slot
// and then set its used flag; their destructors clear the flag. On a signal, remove_and_end
// deletes the recorded trees, then the empty folder chains, and lets the signal end the process.
// Slots are filled while interruptions_held blocks both signals, so the handler does not see a
// half-written one.
constexpr int handled_signals[] = {SIGINT, SIGTERM};
// Deeper than anything a command writes into its staging folder.
constexpr int max_removal_depth = 16;

struct removal_slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};

removal_slot removal_slots[max_removals_on_interrupt];

struct empty_chain_slot {
    std::atomic<bool> used{false};
    char path[PATH_MAX];       // the deepest folder
    // For path /a/b/c and top /a/b this is 4; remove_empty_chain stops once the path is shorter.
    std::size_t top_size = 0;  // the length of the top folder's path, a prefix of path
};

empty_chain_slot empty_chain_slots[max_removals_on_interrupt];
bool handler_installed = false;

// Removes what directory_fd holds, then nothing else; every call here may run in a signal handler.
void remove_contents(int directory_fd, int depth) {
    // Aligned because the kernel's records are read in place as dirent64.
    alignas(8) char buffer[4096];
    // Deleting entries while reading a directory can make the reading skip some, so it is rewound
    // and read again until a pass removes nothing, for at most 64 passes.
    for (int round = 0; round < 64; ++round) {
        if (::lseek(directory_fd, 0, SEEK_SET) < 0) return;
        bool removed_any = false;
        for (;;) {
            ssize_t count = ::getdents64(directory_fd, buffer, sizeof buffer);
            if (count <= 0) break;
            for (ssize_t at = 0; at < count;) {
                auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                // Tried on each entry first: it removes files and symbolic links but fails on a
                // directory, which is then opened and emptied below.
                if (::unlinkat(directory_fd, name, 0) == 0) {
                    removed_any = true;
                    continue;
                }
                // Each level keeps a 4096-byte buffer on the stack; depths 0 to 16 make 17 levels,
                // about 68 KiB of buffers.
                if (depth >= max_removal_depth) continue;
                int inner = ::openat(directory_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0) continue;
                remove_contents(inner, depth + 1);
                ::close(inner);
                if (::unlinkat(directory_fd, name, AT_REMOVEDIR) == 0) removed_any = true;
            }
        }
        if (!removed_any) return;
    }
}

void remove_directory_tree(const char* path) {
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        remove_contents(fd, 0);
        ::close(fd);
    }
    ::rmdir(path);
}

// Removes the slot's folders from the deepest up while they are empty; safe in a signal handler.
void remove_empty_chain(empty_chain_slot& slot) {
    std::size_t size = std::strlen(slot.path);
    // With /a/b/c and top_size 4, the sizes go 6, 4, 2: /a/b/c and /a/b are removed, and 2 ends
    // the loop before /a.
    while (size >= slot.top_size && size > 0) {
        slot.path[size] = '\0';
        if (::rmdir(slot.path) != 0) return;
        while (size > 0 && slot.path[size - 1] != '/') --size;
        while (size > 1 && slot.path[size - 1] == '/') --size;
    }
}

// Trees go before chains, because a staging directory inside a chain's deepest folder would keep
// that folder from being empty.
extern "C" void remove_and_end(int signal_number) {
    for (removal_slot& slot : removal_slots)
        if (slot.used.load()) remove_directory_tree(slot.path);
    for (empty_chain_slot& slot : empty_chain_slots)
        if (slot.used.load()) remove_empty_chain(slot);
    ::signal(signal_number, SIG_DFL);
    // A signal is blocked while its own handler runs; it must be unblocked for raise to end the
    // process at once.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    ::_exit(128 + signal_number);
}

void install_handler() {
    if (handler_installed) return;
    handler_installed = true;
    for (int signal_number : handled_signals) {
        struct sigaction previous {};
        if (::sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_and_end;
        sigemptyset(&action.sa_mask);
        // Both signals are masked during the handler, so a second one cannot break into a removal
        // under way.
        for (int other : handled_signals) sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace

removal_on_interrupt::removal_on_interrupt(const std::filesystem::path& directory) : slot_(-1) {
    // Made absolute so that a later change of the working directory does not change what the
    // handler removes.
    std::string path = std::filesystem::absolute(directory).native();
    // A length equal to PATH_MAX is refused too, since the copy below includes the terminating
    // zero.
    if (path.size() >= PATH_MAX) throw tool_error("the staging path is too long to be removed on an interruption");
    interruptions_held held;
    install_handler();
    for (int i = 0; i < max_removals_on_interrupt; ++i) {
        if (removal_slots[i].used.load()) continue;
        std::memcpy(removal_slots[i].path, path.c_str(), path.size() + 1);
        // Set last, when the path is complete, since the handler trusts a slot by this flag alone.
        removal_slots[i].used.store(true);
        slot_ = i;
        return;
    }
    throw tool_error("too many folders to remove on an interruption");
}

// This only frees the slot; deleting the directory stays with the owner. It does not run when the
// constructor threw, so slot_ is a real index here.
removal_on_interrupt::~removal_on_interrupt() { removal_slots[slot_].used.store(false); }

empty_folders_removal_on_interrupt::empty_folders_removal_on_interrupt(const std::filesystem::path& deepest,
                                                                       const std::filesystem::path& top)
    : slot_(-1) {
    std::string path = std::filesystem::absolute(deepest).native();
    std::string top_path = std::filesystem::absolute(top).native();
    // The top must be a leading part of the path, because the handler reaches it by cutting the
    // path shorter in place.
    if (path.size() >= PATH_MAX || !path.starts_with(top_path))
        throw tool_error("the output's folders cannot be removed on an interruption");
    interruptions_held held;
    install_handler();
    for (int i = 0; i < max_removals_on_interrupt; ++i) {
        if (empty_chain_slots[i].used.load()) continue;
        std::memcpy(empty_chain_slots[i].path, path.c_str(), path.size() + 1);
        empty_chain_slots[i].top_size = top_path.size();
        empty_chain_slots[i].used.store(true);
        slot_ = i;
        return;
    }
    throw tool_error("too many folders to remove on an interruption");
}

empty_folders_removal_on_interrupt::~empty_folders_removal_on_interrupt() {
    empty_chain_slots[slot_].used.store(false);
}

// The old signal mask is stored in saved_, whose size the header fixes at 128 bytes.
static_assert(sizeof(sigset_t) <= 128);

interruptions_held::interruptions_held() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : handled_signals) sigaddset(&held, signal_number);
    ::sigprocmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

// Puts back the earlier mask instead of unblocking, so the end of an inner hold leaves the signals
// blocked for the outer one.
interruptions_held::~interruptions_held() { ::sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr); }

// The signal handler does all the work here; no interruption waits for the command.
void stop_point() {}

void end_interrupted_command() { ::_exit(128 + SIGINT); }
