/*
 * Starts programs with posix_spawnp, every child with an empty signal mask and all signals at
 * their default action. runAndWait blocks until the child exits; spawnDetached starts it in a new
 * session and leaves the reaping to a thread of its own; runCapturing, behind runAndCaptureOutput
 * and runAndCaptureAll, reads the child's standard output (and standard error when asked) from a
 * pipe and then waits. SpawnAttributes and FileActions own the spawn objects for one call and
 * record whether their setup worked, and startProgram is the shared path into posix_spawnp.
 * findOnPath searches PATH for an executable file and splitCommandLine cuts a line into arguments.
 */
#include "platform/Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UniqueFd.h"

extern char** environ;

namespace kora::platform {
namespace {

// The argument vector in the form exec wants; it points into the caller's strings.
std::vector<char*> execVector(const std::vector<std::string>& argv) {
    // The pointers stay valid only while argv lives unchanged; the const_cast is only for exec's
    // char* signature.
    std::vector<char*> result;
    result.reserve(argv.size() + 1);
    for (const std::string& argument : argv) result.push_back(const_cast<char*>(argument.c_str()));
    result.push_back(nullptr);
    return result;
}

// Owns one posix_spawnattr_t for one spawn; ok() is false when any setup step failed, and the
// attributes must not be used then.
class SpawnAttributes {
public:
    explicit SpawnAttributes(short extraFlags = 0) noexcept {
        ok_ = posix_spawnattr_init(&attributes_) == 0;
        if (!ok_) return;
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // extraFlags is added to the two flags that make the mask and the default signals take
        // effect, as spawnDetached does with POSIX_SPAWN_SETSID.
        ok_ = posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              posix_spawnattr_setsigdefault(&attributes_, &all) == 0 &&
              posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                                        POSIX_SPAWN_SETSIGDEF | extraFlags)) == 0;
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const noexcept { return ok_; }
    const posix_spawnattr_t* get() const noexcept { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// Owns one posix_spawn_file_actions_t; actions are added through get() and run in the child in the
// order added.
class FileActions {
public:
    FileActions() noexcept { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok() const noexcept { return ok_; }
    posix_spawn_file_actions_t* get() noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

// Returns the child's pid or -1; an empty argv or program name is refused. posix_spawnp searches
// PATH when the name has no slash, and a null actions leaves the child with this process's
// descriptors.
pid_t startProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions,
                   short extraFlags = 0) {
    if (argv.empty() || argv.front().empty()) return -1;
    std::vector<char*> vector = execVector(argv);
    SpawnAttributes attributes(extraFlags);
    if (!attributes.ok()) return -1;
    pid_t pid = -1;
    if (posix_spawnp(&pid, vector[0], actions, attributes.get(), vector.data(), environ) != 0) return -1;
    return pid;
}

// The exit code of the child as runAndWait reports it.
int waitForExit(pid_t pid) noexcept {
    int status = 0;
    // Retries on EINTR; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL (9) gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// Returns the child's exit code, or -1 when it could not be started or waited for.
int runAndWait(const std::vector<std::string>& argv) {
    const pid_t pid = startProgram(argv, nullptr);
    if (pid < 0) return -1;
    return waitForExit(pid);
}

// Detached children are reaped by a detached thread that waits for exactly that pid.
// This needs no SIGCHLD handler (which would take the signal away from the rest of the
// program) and no intermediate process, and the pid returned is the real child's. The
// thread is started before the child so that a failure to start it leaves no child
// behind that nobody would reap.
pid_t spawnDetached(const std::vector<std::string>& argv) {
    // The promise carries the child's pid to the reaping thread once the spawn is done.
    std::promise<pid_t> started;
    std::future<pid_t> childPid = started.get_future();
    try {
        // The thread blocks in get() until set_value, then waits for that one pid; noexcept with
        // the inner catch keeps an exception from get() from ending the program.
        std::thread([pending = std::move(childPid)]() mutable noexcept {
            try {
                const pid_t pid = pending.get();
                if (pid > 0) waitForExit(pid);
            } catch (...) {
                // The spawning side gave up before it had a child: nothing to reap.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread means no child is started.
        return -1;
    }
    pid_t pid = -1;
    try {
        // POSIX_SPAWN_SETSID makes the child lead a new session, apart from the caller's terminal
        // and process group.
        pid = startProgram(argv, nullptr, POSIX_SPAWN_SETSID);
    } catch (...) {
        // If startProgram throws, the thread gets -1 and ends without waiting, and the exception
        // goes on to the caller.
        started.set_value(-1);
        throw;
    }
    // A pid of -1 here makes the thread return without waiting.
    started.set_value(pid);
    return pid;
}

namespace {

// Runs the program with standard input from /dev/null and its standard output (and, when
// asked, its standard error) into one pipe; what it wrote and its exit code.
ProgramRun runCapturing(const std::vector<std::string>& argv, bool withErrors) {
    ProgramRun run;
    int ends[2];
    // Both ends are close-on-exec: the child gets copies at 1 (and 2) through dup2, and the
    // originals close at exec.
    if (pipe2(ends, O_CLOEXEC) != 0) return run;
    detail::UniqueFd readEnd(ends[0]);
    detail::UniqueFd writeEnd(ends[1]);

    FileActions actions;
    if (!actions.ok() ||
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDOUT_FILENO) != 0 ||
        (withErrors && posix_spawn_file_actions_adddup2(actions.get(), writeEnd.get(), STDERR_FILENO) != 0))
        return run;
    const pid_t pid = startProgram(argv, actions.get());
    // Closing the parent's write end right after the spawn lets read see end-of-file once every
    // process holding the child's copies has closed them; while it stays open the loop below never
    // ends.
    writeEnd.reset();
    if (pid < 0) return run;

    char chunk[4096];
    // The whole output is gathered in memory before the wait.
    for (;;) {
        const ssize_t got = read(readEnd.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        run.output.append(chunk, static_cast<std::size_t>(got));
    }
    readEnd.reset();
    // Waited for only after end-of-file, so the child is not blocked on a full pipe.
    run.exitCode = waitForExit(pid);
    return run;
}

} // namespace

std::optional<std::string> runAndCaptureOutput(const std::vector<std::string>& argv) {
    ProgramRun run = runCapturing(argv, false);
    // Any exit code other than 0, including -1 for a child that could not be started, gives no
    // output; standard error is not captured here and goes where this process's goes.
    if (run.exitCode != 0) return std::nullopt;
    return std::move(run.output);
}

ProgramRun runAndCaptureAll(const std::vector<std::string>& argv) {
    return runCapturing(argv, true);
}

// Returns the first regular file with execute permission, or an empty path when none is found. An
// empty PATH entry stands for the current folder: with "PATH=:/bin" the program is first looked
// for as "./program". When PATH is unset the built-in list is searched.
std::filesystem::path findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        const std::filesystem::path candidate =
            std::filesystem::path(folder.empty() ? "." : std::string(folder)) / program;
        std::error_code ignored;
        // access checks execute permission for the real uid and gid.
        if (std::filesystem::is_regular_file(candidate, ignored) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string_view::npos) return {};
        folders.remove_prefix(end + 1);
    }
}

// Splits on spaces, tabs and line breaks; double quotes group text and are removed, and a
// backslash escapes the next character only inside quotes. run "a b" "x\"y" gives run, a b and
// x"y; ab"c d" gives abc d.
std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    std::vector<std::string> arguments;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < commandLine.size()) {
                // A backslash as the last character of the line is kept as it is.
                current += commandLine[++i];
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            // exchange moves the argument out and leaves current empty for the next one.
            if (inArgument) arguments.push_back(std::exchange(current, {}));
            inArgument = false;
        } else {
            inArgument = true;
            // A quote marks an argument as started, so "" gives an empty argument.
            if (c == '"') quoted = true;
            else current += c;
        }
    }
    // An unclosed quote keeps the text read so far as the last argument.
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

} // namespace kora::platform
