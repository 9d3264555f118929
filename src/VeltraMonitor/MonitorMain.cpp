// KoraVeltraMonitor: keeps the user's signing service running, with a tray icon on a
// desktop.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <pthread.h>

#include "Autostart.h"
#include "Commands.h"
#include "DebugMode.h"
#include "Keeper.h"
#include "MonitorState.h"
#include "ServiceProgram.h"
#include "SettingsFile.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "VeltraUtil/Tool.h"
#include "gui/Desktop.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Spawn.h"
#include "texts/MonitorTexts.h"

namespace kora::monitor {
namespace {

constexpr const char* kWorkerProgram = "KoraVeltraWorker";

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
    // Another user who made the private folder first would otherwise pass for a monitor
    // already running.
    if (const auto fault = platform::runtimeFolderFault(true)) {
        const std::string text = fault->text();
        logError("Private folder: ", text.c_str());
        std::fprintf(stderr, "KoraVeltraMonitor: %s\n", text.c_str());
        return 1;
    }
    platform::LockAttempt instance = lockUserMutex("KoraVeltraMonitor.exe", 2000);
    if (instance.outcome == platform::LockOutcome::failed) {
        const std::string text = std::string("the single-instance lock cannot be used: ") + std::strerror(instance.error);
        logError("Monitor start: ", text.c_str());
        std::fprintf(stderr, "KoraVeltraMonitor: %s\n", text.c_str());
        return 1;
    }
    if (instance.outcome == platform::LockOutcome::held) {
        // The first monitor of the user shows its About box instead.
        const bool told = sendVeltraInstruction(kMonitorChannel, kVeltraInstructionShowAbout);
        logNormal("Monitor already running, About box asked: ", told ? "yes" : "no");
        return 0;
    }
    logEnvironment();
    monitorState().uiLanguage = detectLanguage(messagesLocaleName());
    (void)platform::makePrivateFolder(platform::workingFolder());
    readSettings();
    prepareDebugMode();
    startWatchdogWhenPresent();
    registerInstructionHandlers();

    const bool desktop = openDesktop();
    if (!desktop) logNormal("No desktop: ", "the monitor runs without its tray icon");
    startKeeper();
    if (desktop) runDesktop();
    while (!monitorState().quitRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

} // namespace kora::monitor

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--install-autostart") == 0) return kora::monitor::installAutostart();
    return kora::monitor::runMonitor();
}
