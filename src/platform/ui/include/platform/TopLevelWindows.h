#pragma once
// The desktop's top-level windows on X11: which exist, whose they are, their titles, and
// making one stay above the others without moving it. Nothing of this exists under
// Wayland without XWayland: opening then fails with the reason.
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kora::platform {

using WindowId = std::uint64_t;

class TopLevelWindows {
public:
    // A connection to the X display named by DISPLAY; none, with the reason, when there is
    // no display to talk to.
    static std::unique_ptr<TopLevelWindows> open(std::string& whyNot);
    ~TopLevelWindows();
    TopLevelWindows(const TopLevelWindows&) = delete;
    TopLevelWindows& operator=(const TopLevelWindows&) = delete;

    // The window manager's client list, else the root window's children.
    std::vector<WindowId> list();
    // The process that owns the window (_NET_WM_PID), 0 when unknown.
    pid_t ownerOf(WindowId window);
    // _NET_WM_NAME, else WM_NAME; at most 511 bytes.
    std::string titleOf(WindowId window);
    // Asks the window manager to keep the window above others (_NET_WM_STATE_ABOVE); where
    // no manager runs, raises it in the stacking order.
    void makeTopmost(WindowId window);
    // Whether an old-style system tray (XEmbed) runs: someone owns the screen's
    // _NET_SYSTEM_TRAY_S<n> selection.
    bool systemTrayRuns();

private:
    struct Connection;
    explicit TopLevelWindows(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> connection_;
};

// Whether the process is the ancestor itself or one of its descendants (through the
// parent ids in /proc).
bool isProcessOrDescendant(pid_t process, pid_t ancestor);

} // namespace kora::platform
