#pragma once
// The service program the keeper runs: "KoraVeltra" in the monitor's own folder.
#include <filesystem>
#include <vector>

#include <sys/types.h>

namespace kora::monitor {

inline constexpr const char* kServiceChannel = "KoraVeltra.exe";
inline constexpr const char* kMonitorChannel = "KoraMonitor";

std::filesystem::path serviceProgram();

// The user's running processes of that program (matched by their executable file, so a
// service of another installation or another user is never touched).
std::vector<pid_t> serviceProcesses();

// Runs the service with the attempt number as its only argument and waits for it to end.
int runServiceAndWait(int attempt);

// Ends the service: the signed stop message, up to 3 s for its final function, then
// SIGTERM and up to 3 s, then SIGKILL. True when no service process is left.
bool terminateService();

} // namespace kora::monitor
