/*
 * Runs a program found through PATH with posix_spawnp, standard input read from /dev/null and
 * standard output and error both sent into one pipe. It reads that pipe until end of file or the
 * deadline, and sends SIGKILL at the deadline. Once the spawn succeeds, every path ends in
 * waitpid, and the exit code, or -1, is stored with the collected text.
 */
#include "ToolRun.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UniqueDescriptor.h"

extern char** environ;

namespace kora::test {

namespace {

// The spawn attributes and file actions, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    SpawnSetup() { posix_spawn_file_actions_init(&actions); }
    ~SpawnSetup() { posix_spawn_file_actions_destroy(&actions); }
    // Copying is deleted so the file actions are destroyed exactly once.
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

int exitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ToolResult runTool(const std::vector<std::string>& argv, std::chrono::seconds deadline) {
    ToolResult result;
    std::array<int, 2> ends{};
    // O_CLOEXEC keeps the original pipe ends out of the child, while the dup2 actions give it
    // fresh copies on descriptors 1 and 2.
    if (pipe2(ends.data(), O_CLOEXEC) != 0) return result;
    UniqueDescriptor readEnd(ends[0]);
    UniqueDescriptor writeEnd(ends[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, writeEnd.get(), STDERR_FILENO);

    std::vector<char*> arguments;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawnp(&pid, arguments[0], &setup.actions, nullptr, arguments.data(), environ) != 0) return result;
    // The parent's write end must be closed so read sees end of file once the child closes its
    // copies; otherwise the loop would wait until the deadline.
    writeEnd.reset();

    const auto end = std::chrono::steady_clock::now() + deadline;
    std::array<char, 4096> chunk{};
    for (;;) {
        // Truncated to milliseconds for poll: a 30 s deadline gives a first wait of 30000 ms, and
        // less than 1 ms left counts as none, so the child is killed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd waitFor{readEnd.get(), POLLIN, 0};
        const int ready = poll(&waitFor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t got = read(readEnd.get(), chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.output.append(chunk.data(), static_cast<std::size_t>(got));
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = exitCodeOf(status);
    return result;
}

} // namespace kora::test
