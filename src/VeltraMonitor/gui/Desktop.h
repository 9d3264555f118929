#pragma once
// The monitor on a desktop: the tray icon with its menu, notices, the About box and the
// Print key screenshots, all run by the GTK main loop of the calling thread.
#include <filesystem>

namespace kora::monitor {

// Opens the display; false when there is none (the monitor then runs without a tray).
bool openDesktop();
// Runs until the monitor quits.
void runDesktop();

// The program's own icon (the tray's start icon), an SVG file beside the programs.
std::filesystem::path monitorIconFile();

// The GTK thread runs the function (any thread may ask).
void onDesktopThread(void (*function)(void*), void* data);

} // namespace kora::monitor
