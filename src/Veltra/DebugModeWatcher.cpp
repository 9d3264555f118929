#include "DebugModeWatcher.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "ServiceState.h"
#include "VeltraUtil/Log.h"
#include "platform/NamedSemaphore.h"

namespace kora::veltra {

bool startDebugModeWatcher() {
    const std::string name = "/KoraVeltra_DEBUG_MODE." + std::to_string(::getuid());
    std::string refusal;
    sem_t* event = platform::openOwnNamedSemaphore(name, refusal);
    if (event == nullptr && !refusal.empty()) {
        // Another user's semaphore would let that user switch our log on and off.
        const std::string file = platform::namedSemaphoreFile(name).string();
        logError("Veltra debugStatusUpdateEvent refused, not the user's own: ",
                 (file + " (" + refusal + ")").c_str());
        return false;
    }
    if (event == nullptr) {
        logError("Veltra debugStatusUpdateEvent init failed. ", errno);
        return false;
    }
    std::thread([event] {
        for (;;) {
            if (::sem_wait(event) != 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Pulses given while the service was not running wait in the semaphore: they
            // all stand for one change, and the log follows the settings as they are now
            // rather than flipping once per pulse.
            while (::sem_trywait(event) == 0) {
            }
            auto& state = serviceState();
            if (state.loggingActive) {
                logNormal("Log state: ", "Disable");
                stopLog();
            }
            state.loggingActive = setLog("KoraVeltra");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }).detach();
    return true;
}

} // namespace kora::veltra
