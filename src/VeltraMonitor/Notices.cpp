#include "Notices.h"

#include <atomic>

#include "MonitorState.h"
#include "VeltraUtil/Log.h"

namespace kora::monitor {
namespace {

constexpr const char* kServiceName = "KoraVeltra";

std::atomic<NoticePresenter*> presenter{nullptr};

// The texts of the start and stop notices (English until the tray brings its tables).
constexpr const char* kTurnedOn = "turned on";
constexpr const char* kTurnedOff = "turned off";
constexpr const char* kAlreadyRestarted = "already restarted";

} // namespace

void setNoticePresenter(NoticePresenter* next) { presenter = next; }

void showNotice(const std::string& text) {
    logNormal("Notice: ", text.c_str());
    if (auto* p = presenter.load()) p->notice(text);
}

void showStartNotice() {
    auto& state = monitorState();
    state.serviceRunning = true;
    if (auto* p = presenter.load()) p->serviceIcon(true);
    const bool restarted = state.restartNotice.exchange(false);
    if (!state.silentMode) showNotice(std::string(kServiceName) + " " + (restarted ? kAlreadyRestarted : kTurnedOn));
}

void showStopNotice() {
    auto& state = monitorState();
    state.serviceRunning = false;
    if (auto* p = presenter.load()) p->serviceIcon(false);
    if (!state.silentMode && !state.restartNotice) showNotice(std::string(kServiceName) + " " + kTurnedOff);
}

} // namespace kora::monitor
