// The tray icon as a StatusNotifierItem, through the Ayatana indicator library.
#include <libayatana-appindicator/app-indicator.h>

#include "gui/TrayIcon.h"

namespace kora::monitor {
namespace {

constexpr const char* kIndicatorId = "KoraVeltraMonitor";
constexpr const char* kTooltip = "KoraVeltra";

// The indicator object is its only state: it is created in the constructor and unreferenced in the
// destructor, and copying is deleted so that one reference is never dropped twice.
class IndicatorTray final : public TrayIcon {
  public:
    // The icon name is looked up in iconFolder. The status is set active so that the item is
    // shown.
    IndicatorTray(const std::filesystem::path& iconFolder, const char* icon)
        : indicator_(app_indicator_new_with_path(
              kIndicatorId, icon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, iconFolder.c_str())) {
        app_indicator_set_title(indicator_, kTooltip);
        app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    }
    ~IndicatorTray() override { g_object_unref(indicator_); }
    IndicatorTray(const IndicatorTray&) = delete;
    IndicatorTray& operator=(const IndicatorTray&) = delete;

    // The tooltip text also serves as the icon's accessible description.
    void setIcon(const char* name) override { app_indicator_set_icon_full(indicator_, name, kTooltip); }
    void setMenu(GtkWidget* menu) override { app_indicator_set_menu(indicator_, GTK_MENU(menu)); }
    const char* kind() const override { return "StatusNotifierItem"; }

  private:
    AppIndicator* indicator_;
};

} // namespace

std::unique_ptr<TrayIcon> newIndicatorTray(const std::filesystem::path& iconFolder, const char* icon) {
    return std::make_unique<IndicatorTray>(iconFolder, icon);
}

} // namespace kora::monitor
