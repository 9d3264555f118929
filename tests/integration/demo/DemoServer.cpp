#include "DemoServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kora::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(50);

// Whether the child ended (and was reaped) without waiting.
bool ended(pid_t pid) {
    int status = 0;
    pid_t got = -1;
    do {
        got = waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got == pid || got < 0;
}

struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

} // namespace

DemoServer::DemoServer(const std::filesystem::path& authority) {
    const std::string logFile = (logFolder_.path() / "demo-server.log").string();
    FileActions setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> argumentTexts{"python3", KV_TEST_DEMO_SERVER, "--port", "0",
                                           "--ca",    authority.string(), "--web", KV_TEST_WEB_FOLDER};
    std::vector<char*> arguments;
    for (auto& text : argumentTexts) arguments.push_back(text.data());
    arguments.push_back(nullptr);
    if (posix_spawnp(&pid_, arguments[0], &setup.actions, nullptr, arguments.data(), environ) != 0) {
        pid_ = -1;
        return;
    }
    const std::regex named("Demo page on http://localhost:([0-9]+)/");
    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        std::smatch found;
        const std::string log = logText();
        if (std::regex_search(log, found, named)) {
            port_ = std::stoi(found[1]);
            return;
        }
        if (ended(pid_)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

DemoServer::~DemoServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + kStopLimit;
    while (!ended(pid_)) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string DemoServer::url(const std::string& pathAndQuery) const {
    return "http://localhost:" + std::to_string(port_) + "/" + pathAndQuery;
}

std::string DemoServer::logText() const {
    std::ostringstream text;
    text << std::ifstream(logFolder_.path() / "demo-server.log").rdbuf();
    return text.str();
}

} // namespace kora::test
