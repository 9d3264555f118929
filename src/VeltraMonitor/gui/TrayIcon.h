#pragma once
// The tray icon behind one small seam: a StatusNotifierItem (through the indicator
// library) where the session bus has a StatusNotifier host, else an old-style X11 tray
// icon (GtkStatusIcon) for desktops with only a system tray. Both show an icon from the
// icons folder with the tooltip "KoraVeltra" and open the given menu. GTK thread only.
#include <filesystem>
#include <memory>

#include <gtk/gtk.h>

namespace kora::monitor {

class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // Shows the icon of that name (an SVG file of the icons folder, without ".svg").
    virtual void setIcon(const char* name) = 0;
    // Takes a new menu (floating, as gtk_menu_new gives it) in place of the last one.
    virtual void setMenu(GtkWidget* menu) = 0;
    // "StatusNotifierItem" or "GtkStatusIcon", for the log.
    virtual const char* kind() const = 0;
};

std::unique_ptr<TrayIcon> newIndicatorTray(const std::filesystem::path& iconFolder, const char* icon);
// Right click opens the menu; a left double click opens the About box, as the tray
// icon of the system always did.
std::unique_ptr<TrayIcon> newStatusIconTray(const std::filesystem::path& iconFolder, const char* icon);

} // namespace kora::monitor
