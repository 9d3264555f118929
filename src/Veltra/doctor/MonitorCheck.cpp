// The tray monitor that keeps the service running for the user.
#include <string>
#include <vector>

#include "DoctorChecks.h"
#include "platform/Folders.h"
#include "platform/Processes.h"

namespace kora::veltra::doctor {

void checkMonitor(DoctorReport& report, const DoctorContext&) {
    const std::vector<pid_t> monitors = platform::findProcessesByName("KoraVeltraMonitor");
    if (monitors.empty()) {
        report.warn("monitor", "KoraVeltraMonitor is not running for " + platform::userName(),
                    "start KoraVeltraMonitor (or log in again)");
        return;
    }
    report.ok("monitor", "KoraVeltraMonitor runs (pid " + std::to_string(monitors.front()) + ")");
}

} // namespace kora::veltra::doctor
