#include "gui/Desktop.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>

#include "MonitorState.h"
#include "Notices.h"
#include "VeltraUtil/GuardedCallback.h"
#include "VeltraUtil/Log.h"
#include "gui/AboutBox.h"
#include "gui/DisplayWatch.h"
#include "gui/Screenshots.h"
#include "gui/TrayMenu.h"
#include "platform/Folders.h"

namespace kora::monitor {
namespace {

constexpr const char* kIndicatorId = "KoraVeltraMonitor";
constexpr const char* kTooltip = "KoraVeltra";
constexpr const char* kIconStart = "koraveltra-monitor";
constexpr const char* kIconRunning = "koraveltra-running";
constexpr const char* kIconStopped = "koraveltra-stopped";
constexpr guint kQuitPollMs = 100;

AppIndicator* indicator = nullptr;

struct Call {
    void (*function)(void*);
    void* data;
};

gboolean runCall(gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    call->function(call->data);
    return G_SOURCE_REMOVE;
}

void rebuildMenu(void*) {
    if (indicator != nullptr) app_indicator_set_menu(indicator, GTK_MENU(buildTrayMenu()));
}

void setIcon(void* running) {
    if (indicator == nullptr) return;
    app_indicator_set_icon_full(indicator, running != nullptr ? kIconRunning : kIconStopped, kTooltip);
    rebuildMenu(nullptr);
}

void showNotification(void* data) {
    std::unique_ptr<std::string> text(static_cast<std::string*>(data));
    std::unique_ptr<NotifyNotification, decltype(&g_object_unref)> notification(
        notify_notification_new(text->c_str(), nullptr, monitorIconFile().c_str()), &g_object_unref);
    GError* error = nullptr;
    if (!notify_notification_show(notification.get(), &error)) {
        logWarning("Notice not shown: ", error ? error->message : "");
        g_clear_error(&error);
    }
}

class DesktopPresenter final : public NoticePresenter {
public:
    void serviceIcon(bool running) override {
        onDesktopThread(setIcon, running ? reinterpret_cast<void*>(1) : nullptr);
    }
    void notice(const std::string& text) override { onDesktopThread(showNotification, new std::string(text)); }
    void stateChanged() override { onDesktopThread(rebuildMenu, nullptr); }
    void showAbout() override {
        onDesktopThread([](void*) { openAboutBox(); }, nullptr);
    }
    void closeAbout() override {
        onDesktopThread([](void*) { closeAboutBox(); }, nullptr);
    }
};

gboolean quitWhenAsked(gpointer) {
    if (!monitorState().quitRequested) return G_SOURCE_CONTINUE;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

} // namespace

std::filesystem::path monitorIconFile() {
    return platform::programFolder() / "icons" / (std::string(kIconStart) + ".svg");
}

void onDesktopThread(void (*function)(void*), void* data) {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, guarded<runCall>(), new Call{function, data}, nullptr);
}

bool openDesktop() {
    // The monitor draws nothing with OpenGL; without this GDK probes GL for its visuals,
    // which loads the GL driver (tens of MB with a software renderer).
    ::setenv("GDK_GL", "disable", 0);
    if (!gtk_init_check(nullptr, nullptr)) return false;
    watchDisplay();
    static DesktopPresenter presenter;
    if (!notify_init("KoraVeltra")) logWarning("Notices: ", "the notification service could not be reached");
    const auto icons = monitorIconFile().parent_path();
    indicator = app_indicator_new_with_path(kIndicatorId, kIconStart, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                            icons.c_str());
    app_indicator_set_title(indicator, kTooltip);
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    // The tray host drops the icons of ended programs by itself.
    logNormal("Clear dead icons: ", "left to the tray host");
    rebuildMenu(nullptr);
    setNoticePresenter(&presenter);
    startScreenshotWatcher();
    return true;
}

void runDesktop() {
    g_timeout_add(kQuitPollMs, guarded<quitWhenAsked>(), nullptr);
    gtk_main();
    setNoticePresenter(nullptr);
    closeAboutBox();
    g_object_unref(indicator);
    indicator = nullptr;
    notify_uninit();
}

} // namespace kora::monitor
