#pragma once
// The service program run for real: a private home folder (working folder, settings
// file with the log switched on, per-user runtime folder), three random ports, start with
// posix_spawn, readiness through the log, stop with SIGTERM.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "TempFolder.h"

namespace kora::test {

// Everything one service needs on disk. Several starts may share one home (a restart).
class ServiceHome {
public:
    // Makes the folders, the settings file and a copy of this test program's TLS
    // credentials in the working folder.
    ServiceHome();

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path dataRoot() const { return root() / "data"; }
    std::filesystem::path workingFolder() const { return dataRoot() / "KoraVeltra"; }
    std::filesystem::path sysconfFolder() const { return root() / "etc"; }
    std::filesystem::path runtimeFolder() const { return root() / "run"; }
    std::filesystem::path authorityFile() const { return workingFolder() / "tls" / "KoraVeltra-LocalCA.crt"; }
    std::filesystem::path sessionFolder(int index) const {
        return workingFolder() / "Tempfile" / ("Session_" + std::to_string(index));
    }

    // Every line logged so far by every process of this home (the writer puts the date
    // into the file name, so all files starting with "veltra" are read).
    std::string logText() const;
    bool logContains(const std::string& piece) const { return logText().find(piece) != std::string::npos; }

private:
    TempFolder folder_;
};

struct ServiceOptions {
    std::vector<std::string> arguments;                          // after the program name
    std::vector<std::pair<std::string, std::string>> environment; // added or replaced
    std::optional<std::array<int, 3>> ports;                     // chosen at random when absent
    // Whether the service logs into the home's log; when it does not, readiness is its
    // last listener (IPv6 on the third port) appearing.
    bool logs = true;
    // A program that runs the service in its own process (as "prlimit --nofile=N:N --"
    // does), looked up in PATH; the service program and its arguments follow it.
    std::vector<std::string> launcher;
};

class ServiceProcess {
public:
    // Starts the service and waits until it logged the end of its initialisation (or, for
    // a service that does not log, listens on all ports) or ended (up to 60 s).
    explicit ServiceProcess(const ServiceHome& home, ServiceOptions options = {});
    // Stops a service that still runs (SIGTERM, then SIGKILL).
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    pid_t pid() const { return pid_; }
    const std::array<int, 3>& ports() const { return ports_; }
    const ServiceHome& home() const { return home_; }
    std::filesystem::path authorityFile() const { return home_.authorityFile(); }
    std::string logText() const { return home_.logText(); }

    // Whether the initialisation ended with "KoraVeltra initialization: Success".
    bool started() const;
    bool running();
    // The exit code once the process ended on its own within the time, or nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // SIGTERM and wait; SIGKILL after the time. The exit code, or -1 when it was killed.
    int stop(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // SIGKILL and wait (a crash as far as the working folder is concerned).
    void kill();

private:
    bool reap(int options);

    const ServiceHome& home_;
    std::array<int, 3> ports_{};
    pid_t pid_ = -1;
    std::optional<int> exitStatus_; // raw waitpid status once reaped
};

// One home and one service in it, for the tests that need just that.
struct TestService {
    explicit TestService(ServiceOptions options = {}) : process(home, std::move(options)) {}
    ServiceHome home;
    ServiceProcess process;
};

} // namespace kora::test
