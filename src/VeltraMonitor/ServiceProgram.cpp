/*
 * Finds, runs and stops the service program. serviceProcesses keeps only the processes with the
 * service's name that share this user's runtime folder, leaving out the monitor itself.
 * terminateService escalates from the stop message through SIGTERM to SIGKILL, polling that list
 * between steps. runServiceAndWait blocks for one run.
 */
#include "ServiceProgram.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "platform/Folders.h"
#include "platform/Processes.h"
#include "platform/Spawn.h"

namespace kora::monitor {
namespace {

constexpr const char* kServiceFile = "KoraVeltra";
constexpr const char* kMonitorName = "KoraVeltraMonitor.exe";
constexpr auto kCheckInterval = std::chrono::milliseconds(100);
constexpr int kChecks = 30; // 3 s

// Waits in 100 ms steps, up to 3 s, for the service to be gone; with `counting` each
// check is logged.
bool waitUntilGone(bool counting) {
    for (int check = 1; check <= kChecks; ++check) {
        // The check comes before the sleep, so a service that has already stopped returns at once;
        // the check after the loop catches an exit during the last sleep.
        if (serviceProcesses().empty()) return true;
        std::this_thread::sleep_for(kCheckInterval);
        if (counting) {
            const std::string line = std::string("[") + kMonitorName + "] Wait for " + kServiceChannel + " shutdown: ";
            logNormal(line.c_str(), check);
        }
    }
    return serviceProcesses().empty();
}

void signalAll(int signal) {
    // The list is taken afresh on each call, so SIGKILL reaches only processes that outlived
    // SIGTERM; errors from kill are ignored, and success is judged only by the following wait.
    for (const pid_t pid : serviceProcesses()) ::kill(pid, signal);
}

} // namespace

std::filesystem::path serviceProgram() { return platform::programFolder() / kServiceFile; }

std::vector<pid_t> serviceProcesses() {
    std::vector<pid_t> found;
    for (const pid_t pid : platform::findProcessesByName(kServiceFile))
        if (pid != ::getpid() && platform::sharesRuntimeFolder(pid)) found.push_back(pid);
    return found;
}

int runServiceAndWait(int attempt) {
    return platform::runAndWait({serviceProgram().string(), std::to_string(attempt)});
}

bool terminateService() {
    const std::string prefix = std::string("[") + kMonitorName + "] ";
    sendIPCMsgWin(kServiceChannel);
    if (waitUntilGone(false)) {
        logNormal(prefix.c_str(), (std::string(kMonitorName) + " kill " + kServiceChannel + " success").c_str());
        return true;
    }
    logNormal(prefix.c_str(), (std::string(kMonitorName) + " kill " + kServiceChannel + " fail").c_str());
    logNormal(prefix.c_str(), "Start signal kill mode");
    signalAll(SIGTERM);
    // In the worst case, the three waits add up to about 9 s before false is returned.
    bool gone = waitUntilGone(true);
    if (!gone) {
        signalAll(SIGKILL);
        gone = waitUntilGone(true);
    }
    const std::string line = prefix + "kill " + kServiceChannel + " shutdown state: ";
    if (gone) logNormal(line.c_str(), "Success");
    else logError(line.c_str(), "Fail");
    return gone;
}

} // namespace kora::monitor
