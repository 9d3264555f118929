#pragma once
// The user's display going away (log-out from an X session, the X server ended) ends
// the monitor through its quit procedure, so the service does not outlive the desktop.
namespace kora::monitor {

// Watches the default display that GTK opened. Xlib's fatal connection handler is the
// monitor's own: GTK's would end the process at once, before the service is stopped.
void watchDisplay();

} // namespace kora::monitor
