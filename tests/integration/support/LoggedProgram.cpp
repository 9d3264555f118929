/*
 * Runs a helper program in the background with input from /dev/null and output and errors in a log
 * file of its own temporary folder. ended polls and reaps it without blocking, the destructor
 * sends SIGTERM and then SIGKILL, and logText reads the file at any time. A pid of -1 means it
 * never started or was already reaped.
 */
#include "LoggedProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kora::test {

namespace {

constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(25);
constexpr const char* kLogName = "program.log";

// The file actions of one start, destroyed on every path.
struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

} // namespace

LoggedProgram::LoggedProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return;
    const std::string logFile = (logFolder_.path() / kLogName).string();
    FileActions setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // This comes after the open, so standard error becomes a copy of the log file's descriptor and
    // both streams share one file offset.
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawnp needs non-const char pointers, so a local copy supplies writable buffers.
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv;
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &setup.actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
}

bool LoggedProgram::ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t got = -1;
    do {
        got = waitpid(pid_, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // A result of 0 means it is still running; its own pid or an error, such as no child left,
    // both count as ended.
    if (got == pid_ || got < 0) pid_ = -1;
    return pid_ <= 0;
}

LoggedProgram::~LoggedProgram() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kStopLimit;
    while (!ended()) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            // A blocking wait after SIGKILL reaps the child, so no zombie remains.
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string LoggedProgram::logText() const {
    std::ostringstream text;
    text << std::ifstream(logFolder_.path() / kLogName).rdbuf();
    return text.str();
}

} // namespace kora::test
