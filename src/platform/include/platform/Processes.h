#pragma once
// Process list over /proc, limited to processes of the current user.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

namespace kora::platform {

// Pids of the current user's live processes (real and effective uid the caller's
// effective uid; ended ones not yet collected by their parent are left out) whose
// /proc/<pid>/comm or the base name of /proc/<pid>/exe equals the name
// (case-insensitively; a ".exe" suffix of the name is ignored). The calling process
// itself is included when it matches. comm holds at most 15 characters, so a longer
// name matches a comm that is its first 15 characters.
std::vector<pid_t> findProcessesByName(std::string_view name);

// The same search over a given process folder (the layout of /proc); nothing when the
// folder cannot be read.
std::optional<std::vector<pid_t>> findProcessesByNameIn(const std::filesystem::path& procRoot,
                                                        std::string_view name);

bool isProcessRunning(std::string_view name);

// The environment the process started with ("NAME=value" entries, from
// /proc/<pid>/environ); nothing when it cannot be read (another user's process, or one
// that is not dumpable).
std::optional<std::vector<std::string>> processEnvironment(pid_t pid);

// SIGKILL to every matching process of the current user except the caller; returns
// how many were signalled.
int killProcessesByName(std::string_view name);

} // namespace kora::platform
