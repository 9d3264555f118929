// Where the tray monitor's icon and menu show: a StatusNotifier host on the session bus,
// else an old-style X11 system tray. GNOME has neither until its AppIndicator extension
// is installed and enabled; the monitor then runs, but the user sees no icon.
#include <cctype>
#include <cstdlib>
#include <string>

#include "DoctorChecks.h"
#include "VeltraUtil/StatusNotifierHost.h"
#include "platform/TopLevelWindows.h"

namespace kora::veltra::doctor {
namespace {

constexpr const char* kGnomeExtensionPackage = "gnome-shell-extension-appindicator";
constexpr const char* kGnomeExtensionUuid = "ubuntu-appindicators@ubuntu.com";

std::string lowerCased(const char* text) {
    std::string lower = text != nullptr ? text : "";
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

const char* missingHost(StatusNotifierHost host) {
    switch (host) {
    case StatusNotifierHost::noHost:
        return "a StatusNotifier watcher runs without a host";
    case StatusNotifierHost::noSessionBus:
        return "no session bus";
    default:
        return "no StatusNotifier host on the session bus";
    }
}

} // namespace

void checkTray(DoctorReport& report, const DoctorContext&) {
    const StatusNotifierHost host = findStatusNotifierHost();
    if (host == StatusNotifierHost::present) {
        report.ok("tray", "a StatusNotifier host shows the monitor's icon");
        return;
    }
    const std::string missing = missingHost(host);
    std::string whyNot;
    if (const auto windows = platform::TopLevelWindows::open(whyNot);
        windows != nullptr && windows->systemTrayRuns()) {
        report.ok("tray", missing + "; the X11 system tray shows the monitor's icon");
        return;
    }
    const std::string hidden = missing + " and no system tray: the monitor's icon and menu are not shown";
    if (lowerCased(std::getenv("XDG_CURRENT_DESKTOP")).find("gnome") != std::string::npos) {
        report.warn("tray", hidden + " (GNOME shows tray icons only through its AppIndicator extension)",
                    std::string("sudo apt install ") + kGnomeExtensionPackage +
                        ", log out and in, then: gnome-extensions enable " + kGnomeExtensionUuid);
        return;
    }
    report.warn("tray", hidden, "add a tray (StatusNotifier or system tray) to the desktop's panel");
}

} // namespace kora::veltra::doctor
