// The lock channel: the per-user lock "<channel>VeltraInstruction_<name>" held by a sender
// signals the instruction. The receiver polls each lock every 50 ms and acts once per
// holding (when it finds a lock taken that it found free before). Only a lock file that
// opened and that flock found held counts as a holding: a file that cannot be opened or
// locked (descriptors run out, permissions) is an error, logged and never acted on.
#include <array>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "Receivers.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Message.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Spawn.h"

namespace kora::message {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr const char* kLockPrefix = "IPC Message Lock Mode: ";
constexpr const char* kWorkerProgram = "KoraVeltraWorker";

enum class LockInstruction { suicide, monitorStart, start, stop, restart };

struct LockEntry {
    LockInstruction kind;
    const char* instruction;
    const char* received;
};

constexpr std::array<LockEntry, 5> kLockEntries{{
    {LockInstruction::suicide, kVeltraInstructionSuicide, "Recivie Suicide message"},
    {LockInstruction::monitorStart, kVeltraInstructionMonitorStart, "Recivie MonitorStart message"},
    {LockInstruction::start, kVeltraInstructionStart, "Recivie start message"},
    {LockInstruction::stop, kVeltraInstructionStop, "Recivie stop message"},
    {LockInstruction::restart, kVeltraInstructionRestart, "Recivie restart message"},
}};

void runCallback(VeltraCallback callback, const char* execute, const char* missing) {
    logNormal(kLockPrefix, callback ? execute : missing);
    if (callback) callback();
}

// The helper program is part of some installations only; without it nothing happens.
void startWorker() {
    const std::filesystem::path worker = platform::programFolder() / kWorkerProgram;
    if (platform::probeFile(worker) != platform::FilePresence::present) return;
    if (platform::spawnDetached({worker.string(), "-start"}) < 0) logError("hideNOWaitCommand: ", "Fail");
}

void act(const LockEntry& entry) {
    logNormal(kLockPrefix, entry.received);
    const auto& callbacks = veltraMessageCallbacks();
    switch (entry.kind) {
    case LockInstruction::suicide:
        if (callbacks.final) logNormal(kLockPrefix, "Exec final function");
        runSuicide();
        return;
    case LockInstruction::monitorStart: startWorker(); return;
    case LockInstruction::start: runCallback(callbacks.start, "Execute start function", "No start function"); return;
    case LockInstruction::stop: runCallback(callbacks.stop, "Execute stop function", "No stop function"); return;
    case LockInstruction::restart:
        runCallback(callbacks.restart, "Execute restart function", "No restart function");
        return;
    }
}

} // namespace

void runLockReceiver(std::string channel) {
    std::array<std::filesystem::path, kLockEntries.size()> lockFiles;
    for (std::size_t i = 0; i < kLockEntries.size(); ++i) {
        lockFiles[i] = platform::userLockPath(channel + kLockEntries[i].instruction);
        if (lockFiles[i].empty()) {
            logError(kLockPrefix, "No runtime folder");
            return;
        }
    }
    std::array<bool, kLockEntries.size()> heldBefore{};
    std::set<int> errorsLogged; // each kind once while the trouble lasts, not every poll
    for (;;) {
        bool failed = false;
        for (std::size_t i = 0; i < kLockEntries.size(); ++i) {
            const platform::LockAttempt attempt = platform::FileLock::attempt(lockFiles[i], std::chrono::milliseconds(0));
            if (attempt.outcome == platform::LockOutcome::failed) {
                failed = true;
                if (errorsLogged.insert(attempt.error).second) {
                    const std::string reason = "Lock file cannot be used, ignored: " + lockFiles[i].string() + ": " +
                                               std::strerror(attempt.error);
                    logError(kLockPrefix, reason.c_str());
                }
                continue; // neither held nor free: the state before stays
            }
            const bool held = attempt.outcome == platform::LockOutcome::held;
            if (held && !heldBefore[i]) act(kLockEntries[i]);
            heldBefore[i] = held;
        }
        if (!failed) errorsLogged.clear();
        std::this_thread::sleep_for(kPollInterval);
    }
}

} // namespace kora::message
