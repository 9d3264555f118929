/*
 * Turns monitor events into notices for the user. Each text is logged first, then handed to
 * whichever presenter was set last, if any. The start and stop notices also update serviceRunning
 * and the icon, and they read silentMode and restartNotice from the shared state to decide whether
 * to show a text at all.
 */
#include "Notices.h"

#include <atomic>

#include "MonitorState.h"
#include "VeltraUtil/Log.h"
#include "texts/MonitorTexts.h"

namespace kora::monitor {
namespace {

constexpr const char* kServiceName = "KoraVeltra";

// Set by the desktop and loaded by command and keeper threads, so it is stored and read
// atomically.
std::atomic<NoticePresenter*> presenter{nullptr};

} // namespace

void setNoticePresenter(NoticePresenter* next) { presenter = next; }
NoticePresenter* noticePresenter() { return presenter.load(); }

void showNotice(const std::string& text) {
    logNormal("Notice: ", text.c_str());
    if (auto* p = presenter.load()) p->notice(text);
}

void showPortsHeldNotice(unsigned uid) {
    std::string text = monitorText(MonitorText::portsHeldByOtherUser);
    const std::string marker = "=Uid=";
    // Only the first "=Uid=" is replaced; a text without the marker is shown unchanged.
    if (const auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), std::to_string(uid));
    showNotice(std::string(kServiceName) + " " + text);
}

void showStateChanged() {
    if (auto* p = presenter.load()) p->stateChanged();
}

void showStartNotice() {
    auto& state = monitorState();
    state.serviceRunning = true;
    if (auto* p = presenter.load()) p->serviceIcon(true);
    // The exchange reads and clears the flag in one step, so a restart request gives one "already
    // restarted" notice and the next start says "turned on" again.
    const bool restarted = state.restartNotice.exchange(false);
    if (!state.silentMode) {
        showNotice(std::string(kServiceName) + " " +
                   monitorText(restarted ? MonitorText::alreadyRestarted : MonitorText::turnedOn));
    }
}

void showStopNotice() {
    auto& state = monitorState();
    state.serviceRunning = false;
    if (auto* p = presenter.load()) p->serviceIcon(false);
    // restartNotice is only read here, not cleared, so it stays set for the following start
    // notice, which clears it.
    if (!state.silentMode && !state.restartNotice) {
        showNotice(std::string(kServiceName) + " " + monitorText(MonitorText::turnedOff));
    }
}

} // namespace kora::monitor
