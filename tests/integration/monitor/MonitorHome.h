#pragma once
// A monitor run for real in a private folder: a copy of the monitor beside a stand-in
// service named KoraVeltra, private runtime, configuration, data and desktop folders, its
// log switched on, and this test process speaking as the same user of that home.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

#include "Eventually.h"
#include "TempFolder.h"

namespace kora::test {

class MonitorHome {
public:
    explicit MonitorHome(const std::string& standInMode) {
        namespace fs = std::filesystem;
        for (const char* sub : {"bin", "run", "config", "data", "etc", "desktop"}) fs::create_directory(folder_ / sub);
        fs::copy_file(KV_TEST_MONITOR_PROGRAM, folder_ / "bin" / "KoraVeltraMonitor");
        fs::copy_file(KV_TEST_STANDIN_PROGRAM, folder_ / "bin" / "KoraVeltra");
        std::ofstream(folder_ / "etc" / "KoraVeltra.ini")
            << "[KoraVeltra]\nLog File=" << (folder_ / "monitor.log").string() << "\nLog Level=5\n";
        environment_ = {
            "XDG_RUNTIME_DIR=" + (folder_ / "run").string(), "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
            "KORAVELTRA_DATA_DIR=" + (folder_ / "data").string(), "KORAVELTRA_SYSCONF_DIR=" + (folder_ / "etc").string(),
            "KORAVELTRA_LOCK_DIR=" + folder_.path().string(), "XDG_DESKTOP_DIR=" + (folder_ / "desktop").string(),
            "HOME=" + folder_.path().string(), "PATH=/usr/bin:/bin", "KV_STANDIN_MODE=" + standInMode,
            "KV_STANDIN_RECORD=" + (folder_ / "starts").string(),
            // No system bus unless a test brings its own.
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (folder_ / "no-bus").string()};
    }
    ~MonitorHome() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const auto& line : startLines()) ::kill(std::stoi(line.substr(line.find(' ') + 1)), SIGKILL);
    }
    MonitorHome(const MonitorHome&) = delete;
    MonitorHome& operator=(const MonitorHome&) = delete;

    void setEnvironment(const std::string& name, const std::string& value) {
        std::erase_if(environment_, [&](const std::string& e) { return e.starts_with(name + "="); });
        environment_.push_back(name + "=" + value);
    }

    void start() { pid_ = spawn(); }

    // Another monitor of the same user and home, run to its end: its exit code, or
    // nothing when it did not end within 10 s.
    std::optional<int> runAnother() {
        const pid_t other = spawn();
        const auto code = exitOf(other, std::chrono::seconds(10));
        if (!code) {
            ::kill(other, SIGKILL);
            ::waitpid(other, nullptr, 0);
        }
        return code;
    }
    // The exit code once the monitor ended within the time.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto code = exitOf(pid_, limit);
        if (code) pid_ = -1;
        return code;
    }

    // "<argument> <pid>" per start of the stand-in, in order.
    std::vector<std::string> startLines() const {
        std::vector<std::string> lines;
        std::ifstream in(folder_ / "starts");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> startArguments() const {
        std::vector<std::string> arguments;
        for (const auto& line : startLines()) arguments.push_back(line.substr(0, line.find(' ')));
        return arguments;
    }
    pid_t lastStandIn() const {
        const auto lines = startLines();
        return lines.empty() ? -1 : std::stoi(lines.back().substr(lines.back().find(' ') + 1));
    }

    std::string logText() const {
        std::ostringstream all;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            if (entry.path().filename().string().starts_with("monitor")) all << std::ifstream(entry.path()).rdbuf();
        return all.str();
    }
    bool logContains(const std::string& piece) const { return logText().find(piece) != std::string::npos; }

    const TempFolder& folder() const { return folder_; }

private:
    pid_t spawn() {
        std::string program = (folder_ / "bin" / "KoraVeltraMonitor").string();
        std::vector<char*> argv{program.data(), nullptr};
        std::vector<char*> envp;
        for (auto& e : environment_) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
        return pid;
    }

    // A child's exit code once it ended within the limit.
    static std::optional<int> exitOf(pid_t child, std::chrono::milliseconds limit) {
        std::optional<int> code;
        eventually([&] {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) != child) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        }, limit);
        return code;
    }

    TempFolder folder_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;

public:
    // This process speaks to the monitor as the same user of the home.
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (folder_ / "run").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (folder_ / "config").string()};
};

inline bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

} // namespace kora::test
