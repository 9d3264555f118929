#pragma once
// What the keeper and the commands tell the user. The tray (when there is a desktop)
// presents them; without one they are only logged.
#include <string>

namespace kora::monitor {

struct NoticePresenter {
    virtual ~NoticePresenter() = default;
    // The icon follows the service: running or stopped.
    virtual void serviceIcon(bool running) = 0;
    // A notice with the text (already in the user's language).
    virtual void notice(const std::string& text) = 0;
};

// The presenter in use; nullptr logs only.
void setNoticePresenter(NoticePresenter* presenter);

// The start notice: serviceRunning set, icon "running", and unless silent mode the
// service name with "turned on" (or "already restarted" after a restart request).
void showStartNotice();
// The stop notice: serviceRunning cleared, icon "stopped", and unless silent mode or a
// restart is under way the service name with "turned off".
void showStopNotice();
// Shown even in silent mode (language switch, debug mode, screenshots).
void showNotice(const std::string& text);

} // namespace kora::monitor
