// The tray icon for desktops with only an X11 system tray (XEmbed), through GtkStatusIcon.
// GTK 3 marks GtkStatusIcon deprecated, as such trays are on their way out, yet it is the
// one way to reach them; this file alone turns GTK's deprecation warnings off for that.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gtk/gtk.h>

#include "CommandQueue.h"
#include "Commands.h"
#include "VeltraUtil/GuardedCallback.h"
#include "gui/TrayIcon.h"

namespace kora::monitor {
namespace {

constexpr const char* kTooltip = "KoraVeltra";

class StatusIconTray final : public TrayIcon {
  public:
    StatusIconTray(const std::filesystem::path& iconFolder, const char* icon) : icon_(gtk_status_icon_new()) {
        // The icons by name from their folder, so the tray gets them drawn at its own size.
        static const bool searched = [&] {
            gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), iconFolder.c_str());
            return true;
        }();
        (void)searched;
        setIcon(icon);
        gtk_status_icon_set_tooltip_text(icon_, kTooltip);
        gtk_status_icon_set_title(icon_, kTooltip);
        gtk_status_icon_set_name(icon_, "KoraVeltraMonitor");
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(guarded<onPopupMenu>()), this);
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(guarded<onButton>()), nullptr);
        gtk_status_icon_set_visible(icon_, TRUE);
    }
    ~StatusIconTray() override {
        g_signal_handlers_disconnect_by_data(icon_, this);
        g_object_unref(icon_);
        dropMenu();
    }
    StatusIconTray(const StatusIconTray&) = delete;
    StatusIconTray& operator=(const StatusIconTray&) = delete;

    void setIcon(const char* name) override { gtk_status_icon_set_from_icon_name(icon_, name); }
    void setMenu(GtkWidget* menu) override {
        dropMenu();
        menu_ = GTK_WIDGET(g_object_ref_sink(menu));
    }
    const char* kind() const override { return "GtkStatusIcon"; }

  private:
    void dropMenu() {
        if (menu_ == nullptr) return;
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
        menu_ = nullptr;
    }
    static void onPopupMenu(GtkStatusIcon*, guint, guint, gpointer self) {
        GtkWidget* menu = static_cast<StatusIconTray*>(self)->menu_;
        // At the pointer, from the click that asked for it (the current event).
        if (menu != nullptr) gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    }
    static gboolean onButton(GtkStatusIcon*, GdkEventButton* event, gpointer) {
        if (event->type == GDK_2BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
            postCommand(static_cast<int>(Command::about));
            return TRUE;
        }
        return FALSE;
    }

    GtkStatusIcon* icon_;
    GtkWidget* menu_ = nullptr;
};

} // namespace

std::unique_ptr<TrayIcon> newStatusIconTray(const std::filesystem::path& iconFolder, const char* icon) {
    return std::make_unique<StatusIconTray>(iconFolder, icon);
}

} // namespace kora::monitor
