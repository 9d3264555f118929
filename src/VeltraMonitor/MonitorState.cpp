/*
 * Hands every caller the same MonitorState and log tag, each built on first use and kept until the
 * process ends.
 */
#include "MonitorState.h"

#include <string>

#include "VeltraUtil/Tool.h"

namespace kora::monitor {

MonitorState& monitorState() {
    static MonitorState state;
    return state;
}

const char* monitorLogTag() {
    static const std::string tag = "VeltraMonitor-" + makeInstanceId();
    return tag.c_str();
}

} // namespace kora::monitor
