#pragma once
// Print key screenshots: while screenshot mode is on, each press of Print saves the
// screen as a PNG file on the user's desktop and a notice names the file.
#include <ctime>
#include <filesystem>
#include <string>

#include "MonitorState.h"

namespace kora::monitor {

// "<desktop>/KoraVeltra <Screenshots> YYYY-MM-DD hh-mm-ss.png" ("Unknow time" without a
// clock); a name already taken gets " (2)", " (3)" ... so no earlier screenshot is lost.
std::filesystem::path screenshotFileName(const std::filesystem::path& desktop, UiLanguage language,
                                         const std::tm* localTime);

// Starts the thread that watches the Print keys (X11 only; elsewhere logged as not
// available). Called on the GTK thread once the display is open.
void startScreenshotWatcher();

} // namespace kora::monitor
