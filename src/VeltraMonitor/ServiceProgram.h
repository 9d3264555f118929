#pragma once
// The service program the keeper runs: "KoraVeltra" in the monitor's own folder.
#include <filesystem>
#include <vector>

#include <sys/types.h>

namespace kora::monitor {

inline constexpr const char* kServiceChannel = "KoraVeltra.exe";
inline constexpr const char* kMonitorChannel = "KoraMonitor";

std::filesystem::path serviceProgram();

// The user's running processes of the service program, wherever they were started from
// (an older installation, a build tree): the program named KoraVeltra by its executable
// file or process name, in the user's runtime folder (the login's, where the service's
// stop message goes too). Another user's service is never among them.
std::vector<pid_t> serviceProcesses();

// Runs the service with the attempt number as its only argument and waits for it to end.
int runServiceAndWait(int attempt);

// Ends the service: the signed stop message, up to 3 s for its final function, then
// SIGTERM and up to 3 s, then SIGKILL. True when no service process is left.
bool terminateService();

} // namespace kora::monitor
