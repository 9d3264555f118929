#pragma once
// The monitor's state, shared by its threads (commands, keeper, receiver): every item is
// atomic, so a command and the keeper never read each other's half-written values.
#include <atomic>

#include "VeltraUtil/Languages.h"

namespace kora::monitor {

enum class ServiceCommand : int { run = 1, stopped = 2, restarting = 3 };

struct MonitorState {
    std::atomic<ServiceCommand> serviceCommand{ServiceCommand::run};
    std::atomic<bool> restartGateOpen{true};
    std::atomic<bool> serviceRunning{false};
    std::atomic<bool> restartNotice{false};
    std::atomic<bool> silentMode{false};
    std::atomic<bool> screenshotMode{false};
    std::atomic<bool> autoCheckUpdate{true};
    std::atomic<bool> debugMode{false};
    std::atomic<LanguageId> uiLanguage{LanguageId::english};
    std::atomic<bool> quitRequested{false};
};

MonitorState& monitorState();

// "VeltraMonitor-<instance id>", the prefix of the monitor's log lines.
const char* monitorLogTag();

} // namespace kora::monitor
