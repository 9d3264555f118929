#pragma once
// Starting programs without a shell: posix_spawnp with an argument vector.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace kora::platform {

// Children start with an empty signal mask and every signal at its default action.

// Exit code of a finished child: its exit status, 128 + signal when a signal ended it,
// or -1 when the program could not be started or waited for.
int runAndWait(const std::vector<std::string>& argv);

// Starts the program and does not wait; the child is reaped so it never stays a zombie.
// Returns the child's pid, or -1 when it could not be started.
// The child runs in a session of its own (so a terminal's signals to the caller's
// process group do not reach it); a small detached thread of the caller waits for it.
pid_t spawnDetached(const std::vector<std::string>& argv);

// Runs the program with standard input from /dev/null, waits, and returns what it wrote
// to standard output when it exited with 0; nothing otherwise.
std::optional<std::string> runAndCaptureOutput(const std::vector<std::string>& argv);
struct ProgramRun {
    int exitCode = -1;  // as runAndWait reports it
    std::string output; // standard output and standard error together
};
// Runs the program with standard input from /dev/null, waits, and keeps everything it
// wrote, whatever its exit code (to show a failing tool's own words).
ProgramRun runAndCaptureAll(const std::vector<std::string>& argv);

// The program's path on $PATH (an executable regular file); empty when it is not there.
// For naming a tool to the user, or checking it before a run that takes long.
std::filesystem::path findOnPath(const std::string& program);

// Splits a command line into arguments the way a user types them: blanks separate
// arguments, double quotes group, backslash escapes the next character inside quotes.
// No shell syntax (pipes, redirection, variables) is interpreted.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

} // namespace kora::platform
