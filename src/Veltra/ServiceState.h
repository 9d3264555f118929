#pragma once
// Process-wide state of the service that several of its parts read.
#include <atomic>
#include <filesystem>
#include <mutex>

#include <sys/types.h>

namespace kora::veltra {

struct ServiceState {
    pid_t ownProcessId = 0;
    std::filesystem::path programFolder;
    std::filesystem::path copyFolder;
    std::atomic<bool> stopRequested{false}; // raised once, by the final function
    std::atomic<bool> loggingActive{false};
};

ServiceState& serviceState();

// Request processing (decode, dispatch, respond) and the final function run under this
// lock: the session table, the value store and the request state are used by one at a time.
std::mutex& processingLock();

} // namespace kora::veltra
