#pragma once
// Print key screenshots: while screenshot mode is on, each press of Print saves the
// screen as a PNG file on the user's desktop and a notice names the file.
namespace kora::monitor {

// Starts the thread that watches the Print keys (X11 only; elsewhere logged as not
// available). Called on the GTK thread once the display is open.
void startScreenshotWatcher();

} // namespace kora::monitor
