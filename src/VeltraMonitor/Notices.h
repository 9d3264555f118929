#pragma once
// What the keeper and the commands show the user. The tray (when there is a desktop)
// presents them; without one they are only logged. A presenter's methods may be called
// from any thread.
#include <string>

namespace kora::monitor {

struct NoticePresenter {
    virtual ~NoticePresenter() = default;
    // The icon follows the service: running or stopped.
    virtual void serviceIcon(bool running) = 0;
    // A notice with the text (already in the user's language).
    virtual void notice(const std::string& text) = 0;
    // The menu's entries follow the state (service running, language, switches).
    virtual void stateChanged() = 0;
    virtual void showAbout() = 0;
    virtual void closeAbout() = 0;
};

// The presenter in use; nullptr logs only.
void setNoticePresenter(NoticePresenter* presenter);
NoticePresenter* noticePresenter();

// The start notice: serviceRunning set, icon "running", and unless silent mode the
// service name with "turned on" (or "already restarted" after a restart request).
void showStartNotice();
// The stop notice: serviceRunning cleared, icon "stopped", and unless silent mode or a
// restart is under way the service name with "turned off".
void showStopNotice();
// The service could not start because another user's service holds its ports: the
// service name with that text and the holder's uid; shown even in silent mode.
void showPortsHeldNotice(unsigned uid);
// Shown even in silent mode (language switch, debug mode, screenshots).
void showNotice(const std::string& text);
// The menu follows a changed switch.
void showStateChanged();

} // namespace kora::monitor
