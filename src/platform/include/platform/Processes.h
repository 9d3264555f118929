#pragma once
// Process list over /proc, limited to processes of the current user.
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace kora::platform {

// Pids of the current user's processes whose /proc/<pid>/comm or the base name of
// /proc/<pid>/exe equals the name (case-insensitively; a ".exe" suffix of the name is
// ignored). The calling process itself is included when it matches.
std::vector<pid_t> findProcessesByName(std::string_view name);

bool isProcessRunning(std::string_view name);

// SIGKILL to every matching process of the current user except the caller; returns
// how many were signalled.
int killProcessesByName(std::string_view name);

} // namespace kora::platform
