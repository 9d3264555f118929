#pragma once
// Starting programs without a shell: posix_spawnp with an argument vector.
#include <string>
#include <vector>
#include <sys/types.h>

namespace kora::platform {

// Exit code of a finished child: its exit status, 128 + signal when a signal ended it,
// or -1 when the program could not be started or waited for.
int runAndWait(const std::vector<std::string>& argv);

// Starts the program and does not wait; the child is reaped so it never stays a zombie.
// Returns the child's pid, or -1 when it could not be started.
pid_t spawnDetached(const std::vector<std::string>& argv);

// Splits a command line into arguments the way a user types them: blanks separate
// arguments, double quotes group, backslash escapes the next character inside quotes.
// No shell syntax (pipes, redirection, variables) is interpreted.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

} // namespace kora::platform
