#include "PageServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "LoopbackPorts.h"
#include "UniqueDescriptor.h"

extern char** environ;

namespace kora::test {

namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(25);

bool acceptsConnections(int port) {
    UniqueDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Whether the child ended (and was reaped) without waiting.
bool ended(pid_t pid) {
    int status = 0;
    pid_t got = -1;
    do {
        got = waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    return got == pid || got < 0;
}

// The file actions of one start, destroyed on every path.
struct FileActions {
    posix_spawn_file_actions_t actions{};
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

} // namespace

PageServer::PageServer(const std::filesystem::path& folder) : port_(chooseFreePorts()[0]) {
    const std::string logFile = (logFolder_.path() / "http.log").string();
    FileActions setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);

    std::vector<std::string> argumentTexts{
        "python3",   "-m",          "http.server",   "--bind",
        "127.0.0.1", "--directory", folder.string(), std::to_string(port_)};
    std::vector<char*> arguments;
    for (auto& text : argumentTexts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    if (posix_spawnp(&pid_, arguments[0], &setup.actions, nullptr, arguments.data(), environ) != 0) {
        pid_ = -1;
        return;
    }

    const auto end = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < end) {
        if (acceptsConnections(port_)) {
            ready_ = true;
            return;
        }
        if (ended(pid_)) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

PageServer::~PageServer() {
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

std::string PageServer::url(const std::string& pathAndQuery) const {
    return "http://localhost:" + std::to_string(port_) + "/" + pathAndQuery;
}

std::string PageServer::logText() const {
    std::ostringstream text;
    text << std::ifstream(logFolder_.path() / "http.log").rdbuf();
    return text.str();
}

} // namespace kora::test
