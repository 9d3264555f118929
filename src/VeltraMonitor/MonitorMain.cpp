// KoraVeltraMonitor: keeps the user's signing service running.
#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include <pthread.h>

#include "DebugMode.h"
#include "Keeper.h"
#include "MonitorState.h"
#include "ServiceProgram.h"
#include "SettingsFile.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "VeltraUtil/Tool.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Spawn.h"

namespace kora::monitor {
namespace {

constexpr const char* kWorkerProgram = "KoraVeltraWorker";

void quitAll() {
    logNormal("Click MonitorFinal", "");
    stopProcedure();
    sendIPCMsgWin("KoraVeltraWatchdog");
    monitorState().quitRequested = true;
}

// SIGTERM and SIGINT quit the monitor as its Quit command does.
void watchStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals] {
        int received = 0;
        while (sigwait(&signals, &received) != 0) {
        }
        logNormal("Stop signal: ", received);
        quitAll();
    }).detach();
}

// The installation's helper program, started when it is there and no watchdog runs.
void startWatchdogWhenPresent() {
    const auto worker = platform::programFolder() / kWorkerProgram;
    if (platform::probeFile(worker) != platform::FilePresence::present) return;
    if (auto free = tryLockUserMutex("KoraVeltraWatchdog", 500)) {
        free.reset();
        platform::spawnDetached({worker.string(), "-watchdog"});
    }
}

void logEnvironment() {
    const unsigned osType = getOSType();
    if (osType == 0) return;
    const std::string environment = getOSName(osType) + ((osType & kOs64Bit) ? " 64 bit" : " 32 bit");
    logNormal("Environment: ", environment.c_str());
}

} // namespace

int runMonitor() {
    watchStopSignals();
    setLog(monitorLogTag());
    auto instance = tryLockUserMutex("KoraVeltraMonitor.exe", 2000);
    if (!instance) {
        logNormal("Monitor already running", "");
        return 0;
    }
    logEnvironment();
    (void)platform::makePrivateFolder(platform::workingFolder());
    readSettings();
    prepareDebugMode();
    startWatchdogWhenPresent();

    auto& callbacks = veltraMessageCallbacks();
    callbacks.start = [] {
        logNormal("Click Veltra Start", "");
        startCommand();
    };
    callbacks.stop = [] {
        logNormal("Click Veltra Stop", "");
        stopProcedure();
    };
    callbacks.restart = [] {
        logNormal("Click Veltra Restart", "");
        restartProcedure();
    };
    callbacks.final = quitAll;
    startKeeper();

    while (!monitorState().quitRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

} // namespace kora::monitor

int main() { return kora::monitor::runMonitor(); }
