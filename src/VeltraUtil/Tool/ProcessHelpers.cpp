// Running commands without a shell and looking for running programs.
#include "VeltraUtil/Log.h"
#include "VeltraUtil/Tool.h"
#include "platform/Processes.h"
#include "platform/Spawn.h"

namespace {

// runHiddenAndWait's answer when there is nothing to run or it cannot be started.
constexpr int kCommandNotRun = 1;

} // namespace

// Splits the command line here and runs it directly, with no shell, blocking until it exits. It
// returns the exit code, or kCommandNotRun for null, empty or unstartable input.
int runHiddenAndWait(const char* commandLine) {
    if (commandLine == nullptr) {
        KV_LOG_NULL_PARAMETER("commandLine");
        return kCommandNotRun;
    }
    const std::vector<std::string> arguments = kora::platform::splitCommandLine(commandLine);
    if (arguments.empty()) return kCommandNotRun;
    const int exitCode = kora::platform::runAndWait(arguments);
    // A negative result from runAndWait becomes kCommandNotRun (1), the same value a command gives
    // when it really exits with 1.
    return exitCode < 0 ? kCommandNotRun : exitCode;
}

void hideNOWaitCommand(const char* inputCommand) {
    if (inputCommand == nullptr) {
        KV_LOG_NULL_PARAMETER("inputCommand");
        return;
    }
    logNormal("hideNOWaitCommand: ", inputCommand);
    const std::vector<std::string> arguments = kora::platform::splitCommandLine(inputCommand);
    // Starts the command detached and returns without waiting. Only an empty split or a failed
    // spawn is logged; the child's own outcome is never seen.
    if (arguments.empty() || kora::platform::spawnDetached(arguments) < 0) logError("hideNOWaitCommand: ", "Fail");
}

bool isProcessRunning(const char* processName) {
    if (processName == nullptr) {
        KV_LOG_NULL_PARAMETER("processName");
        return false;
    }
    // Scans /proc for processes with this name. A null result means the scan itself failed, and
    // that is reported as not running.
    const auto found = kora::platform::findProcessesByNameIn("/proc", processName);
    if (!found) {
        logError("EnumProcesses fail", "");
        return false;
    }
    return !found->empty();
}
