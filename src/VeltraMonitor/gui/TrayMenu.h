#pragma once
// The tray menu built from the monitor's state: Stop and Restart (or Start), the
// Language submenu, System hint, About, in debug mode Screenshots and Turn off debug
// mode, then Quit.
#include <gtk/gtk.h>

namespace kora::monitor {

GtkWidget* buildTrayMenu();

} // namespace kora::monitor
