// The desktop the PIN dialogs appear on: an X display that opens, or a Wayland display.
#include <cstdlib>
#include <string>

#include "DoctorChecks.h"
#include "platform/TopLevelWindows.h"

namespace kora::veltra::doctor {
namespace {

// An unset variable and one set to the empty string are treated alike and give null, so "DISPLAY="
// counts as no X display.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

void checkDisplay(DoctorReport& report, const DoctorContext&) {
    const char* x = variable("DISPLAY");
    const char* wayland = variable("WAYLAND_DISPLAY");
    // X is tried first. If DISPLAY is set but cannot be opened, a set WAYLAND_DISPLAY still gives
    // an ok line, with the X reason in brackets; only when both are missing or unusable is it a
    // warning.
    if (x != nullptr) {
        std::string whyNot;
        if (platform::TopLevelWindows::open(whyNot) != nullptr) {
            report.ok("display", std::string("X display ") + x + " opens");
        } else if (wayland != nullptr) {
            report.ok("display", std::string("Wayland display ") + wayland + " (X: " + whyNot + ")");
        } else {
            report.warn("display", whyNot + ": PIN dialogs need a desktop session",
                        "run it inside the desktop session that shows the PIN dialogs");
        }
        // A set DISPLAY always ends the check here, so the plain Wayland line below is reached
        // only when DISPLAY is unset or empty.
        return;
    }
    if (wayland != nullptr) {
        report.ok("display", std::string("Wayland display ") + wayland);
        return;
    }
    report.warn("display", "neither DISPLAY nor WAYLAND_DISPLAY is set: PIN dialogs need a desktop session",
                "run it from the user's desktop session");
}

} // namespace kora::veltra::doctor
