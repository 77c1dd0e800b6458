// Starting tools with fork and exec, their output going to a file each.
#include "tools/toolchain.h"

#include "tools/tool_error.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Runs a batch of commands as parallel child processes and turns the first failure into a
// tool_error. run_commands starts them in order through start_command, then finish_command
// collects each one. Every child has its own log file for output and its own pipe, which tells a
// failed exec apart from a program that ran and failed.
struct started_command {
    pid_t process = -1;
    int exec_error_pipe = -1;  // carries errno when exec fails; closes on success
    fs::path log;
};

// Runs in the forked child (the tool has one thread, so it may allocate) until exec.
[[noreturn]] void become_command(const std::vector<std::string>& command, const fs::path& directory,
                                 const fs::path& log, int error_pipe) {
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Opened before chdir, so a relative log path is still resolved from the tool's own working
    // directory.
    int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int input = ::open("/dev/null", O_RDONLY);
    // The steps stop at the first failure with its errno intact. Both outputs share one open file,
    // so their text lands in the log in the order written.
    if (output >= 0 && input >= 0 && ::chdir(directory.c_str()) == 0 && ::dup2(input, 0) >= 0 &&
        ::dup2(output, 1) >= 0 && ::dup2(output, 2) >= 0)
        ::execvp(argv[0], argv.data());
    // Reached only on failure, since a successful execvp does not return.
    int error = errno;
    ssize_t ignored = ::write(error_pipe, &error, sizeof error);
    (void)ignored;
    ::_exit(127);
}

started_command start_command(const std::vector<std::string>& command, const fs::path& directory, std::size_t index) {
    started_command started;
    started.log = directory / ("tool-" + std::to_string(index) + ".log");
    int pipe_ends[2];
    // O_CLOEXEC closes the child's write end when exec succeeds, which the parent sees as end of
    // file; it also keeps pipe ends out of the started programs.
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw tool_error(std::string("cannot start tools: ") + std::strerror(errno));
    started.process = ::fork();
    if (started.process == 0) become_command(command, directory, started.log, pipe_ends[1]);
    // Saved because the close below may change errno. The parent must drop its write end, or the
    // read in finish_command would never reach end of file.
    int fork_error = errno;
    ::close(pipe_ends[1]);
    if (started.process < 0) {
        ::close(pipe_ends[0]);
        throw tool_error(std::string("cannot start tools: ") + std::strerror(fork_error));
    }
    started.exec_error_pipe = pipe_ends[0];
    return started;
}

// The failure of a finished command, or empty when it succeeded.
std::string finish_command(started_command& started, const std::string& program) {
    int exec_error = 0;
    // Blocks until the child's exec is decided: a whole int means it failed, zero bytes mean the
    // program is running.
    ssize_t got = ::read(started.exec_error_pipe, &exec_error, sizeof exec_error);
    ::close(started.exec_error_pipe);
    int status = 0;
    // Waits even after a failed exec, so no zombie process remains.
    while (::waitpid(started.process, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == sizeof exec_error) {
        std::string failure = "cannot run " + program + ": " + std::strerror(exec_error);
        if (exec_error == ENOENT) failure += " (is mingw-w64 installed?)";
        return failure;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    std::ifstream log(started.log, std::ios::binary);
    std::string output((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    std::string how = WIFEXITED(status) ? "with status " + std::to_string(WEXITSTATUS(status))
                                        : "by signal " + std::to_string(WTERMSIG(status));
    return program + " failed " + how + ":\n" + output;
}

}  // namespace

void run_commands(const std::vector<std::vector<std::string>>& commands, const fs::path& directory) {
    std::vector<started_command> started;
    std::string failure;
    // A failed start ends the launching, so started matches the front of commands index by index.
    for (std::size_t i = 0; i < commands.size() && failure.empty(); ++i) {
        try {
            started.push_back(start_command(commands[i], directory, i));
        } catch (const tool_error& error) {
            failure = error.what();
        }
    }
    for (std::size_t i = 0; i < started.size(); ++i) {
        std::string result = finish_command(started[i], commands[i][0]);
        // The first failure in command order wins, not the first in time, and a failed start
        // outranks both. The loop still goes on, so no child is left running when the error is
        // thrown.
        if (failure.empty()) failure = result;
    }
    if (!failure.empty()) {
        while (!failure.empty() && failure.back() == '\n') failure.pop_back();
        throw tool_error(failure);
    }
}
