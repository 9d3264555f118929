/*
 * Keeps the user's service running on a detached thread. runKeeper waits while the session is
 * away, while the command is stopped, and while the restart gate is closed. It then runs the
 * service and starts it again after each exit. The stop and restart procedures change monitorState
 * from the command thread and end the running service, which is what makes the keeper's wait
 * return.
 */
#include "Keeper.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <unistd.h>

#include "MonitorState.h"
#include "Notices.h"
#include "ServiceProgram.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "Veltra/PortList.h"
#include "platform/SocketOwner.h"

namespace kora::monitor {
namespace {

// The run loop counts attempt from 0, so its check at kAttempts - 1 ends the keeper after the
// eighth run in a row.
constexpr int kAttempts = 8;
constexpr auto kStep = std::chrono::milliseconds(100);
constexpr auto kSleepStep = std::chrono::milliseconds(1000);

// Raised by the receiver while the user's session is locked or switched away.
std::atomic<bool> keeperSleep{false};

void pause(std::chrono::milliseconds time) { std::this_thread::sleep_for(time); }

// Another user's uid when that user's listeners hold every port of the service: then the
// service that just ended could not listen at all (the ports serve one user at a time).
std::optional<uid_t> portsHeldByOtherUser() {
    // Any port without another user's listener returns nothing at once; ports A and B both held by
    // uid 1001 give 1001.
    std::optional<uid_t> holder;
    for (const int port : veltra::servicePorts()) {
        std::optional<uid_t> other;
        for (const uid_t owner : platform::loopbackListenerOwners(port))
            if (owner != ::geteuid()) other = owner;
        if (!other) return std::nullopt;
        holder = other;
    }
    return holder;
}

void runKeeper() {
    // A service left running from before is ended first, so the only runs are the keeper's own.
    terminateService();
    veltraMessageCallbacks().sessionLock = &keeperSleep;
    startVeltraMessageReceiver(kMonitorChannel, "");
    auto& state = monitorState();
    for (;;) {
        // After the session returns, a further short pause comes before the other waits.
        if (keeperSleep) {
            while (keeperSleep) pause(kSleepStep);
            pause(kStep);
        }
        while (state.serviceCommand == ServiceCommand::stopped) pause(kStep);
        while (!state.restartGateOpen) pause(kStep);
        // Each pass is one run; any break returns to the waits above and restarts the count at 0.
        for (int attempt = 0;; ++attempt) {
            logNormal("Start Veltra main program", "");
            showStartNotice();
            runServiceAndWait(attempt);
            pause(kStep);
            showStopNotice();
            // Only an exit while the user still wants the service running is checked against other
            // users' listeners; a stop or restart ended it on purpose.
            if (state.serviceCommand == ServiceCommand::run) {
                if (const auto holder = portsHeldByOtherUser()) {
                    // Starting again would fail alike; the user starts it once they are free.
                    logNormal("[Keeper] Ports held by another user's service, uid ", static_cast<int>(*holder));
                    showPortsHeldNotice(*holder);
                    state.serviceCommand = ServiceCommand::stopped;
                    showStateChanged();
                    break;
                }
            }
            pause(std::chrono::milliseconds(500));
            // Any command other than run, restarting included, leaves the loop so the outer waits
            // decide what happens next.
            if (state.serviceCommand != ServiceCommand::run) break;
            if (keeperSleep) {
                logNormal("[Keeper] ", "Detect user switch out event, into sleep mode");
                break;
            }
            // Returning ends the keeper thread; nothing in this file starts it again.
            if (attempt == kAttempts - 1) {
                logNormal("[Keeper] ", "Restart main program too many times, shutdown Keeper");
                return;
            }
        }
    }
}

} // namespace

void startKeeper() { std::thread(runKeeper).detach(); }

// Only sets the command; a keeper waiting on stopped sees it within one step.
void startCommand() { monitorState().serviceCommand = ServiceCommand::run; }

void stopProcedure() {
    monitorState().serviceCommand = ServiceCommand::stopped;
    terminateService();
}

void restartProcedure() {
    auto& state = monitorState();
    // Closing the gate before ending the service keeps the keeper from starting a new run until
    // terminateService has returned.
    state.restartNotice = true;
    state.serviceCommand = ServiceCommand::restarting;
    state.restartGateOpen = false;
    terminateService();
    state.restartGateOpen = true;
}

} // namespace kora::monitor
