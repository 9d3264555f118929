/*
 * Runs the GTK side of the monitor. It opens the display and picks a tray icon kind by whether a
 * StatusNotifier host is present. It follows the watcher on the session bus to switch kinds later,
 * and installs a presenter that forwards every request to the GTK main context. openDesktop must
 * succeed before runDesktop, which loops until quitRequested is set and then removes the presenter
 * and tears down the box, tray and notifications.
 */
#include "gui/Desktop.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <libnotify/notify.h>

#include "MonitorState.h"
#include "Notices.h"
#include "VeltraUtil/GuardedCallback.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/StatusNotifierHost.h"
#include "gui/AboutBox.h"
#include "gui/DisplayWatch.h"
#include "gui/Screenshots.h"
#include "gui/TrayIcon.h"
#include "gui/TrayMenu.h"
#include "platform/Folders.h"

namespace kora::monitor {
namespace {

constexpr const char* kIconStart = "koraveltra-monitor";
constexpr const char* kIconRunning = "koraveltra-running";
constexpr const char* kIconStopped = "koraveltra-stopped";
constexpr guint kQuitPollMs = 100;

// How long after a StatusNotifier watcher appears its panel may take to register, and
// how often it is asked meanwhile.
constexpr guint kHostAskMs = 500;
constexpr int kHostAsks = 20;

std::unique_ptr<TrayIcon> tray;
// Remembered so that a tray recreated after a host change shows the current service state, not the
// start icon.
const char* trayIconName = kIconStart;
// Countdown of host polls; above zero means a polling sequence is already under way.
int hostAsksLeft = 0;

struct Call {
    void (*function)(void*);
    void* data;
};

gboolean runCall(gpointer data) {
    // Takes ownership of the Call allocated in onDesktopThread, so it is freed after running once.
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    call->function(call->data);
    return G_SOURCE_REMOVE;
}

void rebuildMenu(void*) {
    if (tray != nullptr) tray->setMenu(buildTrayMenu());
}

void setIcon(void* running) {
    // The pointer is only a flag: serviceIcon passes 1 for running and null for stopped.
    trayIconName = running != nullptr ? kIconRunning : kIconStopped;
    if (tray == nullptr) return;
    tray->setIcon(trayIconName);
    // The menu is rebuilt because its entries follow the service state.
    rebuildMenu(nullptr);
}

const char* hostText(StatusNotifierHost host) {
    switch (host) {
    case StatusNotifierHost::present: return "a StatusNotifier host";
    case StatusNotifierHost::noHost: return "a StatusNotifier watcher without a host";
    case StatusNotifierHost::noWatcher: return "no StatusNotifier watcher";
    case StatusNotifierHost::noSessionBus: return "no session bus";
    }
    return "";
}

// The StatusNotifierItem where a host shows it, else the old-style icon; kept when the
// right kind is already shown.
void placeTray(StatusNotifierHost host) {
    const bool notifier = host == StatusNotifierHost::present;
    const char* kind = notifier ? "StatusNotifierItem" : "GtkStatusIcon";
    // An icon of the right kind is kept, so repeated watcher events do not recreate it.
    if (tray != nullptr && std::string_view(tray->kind()) == kind) return;
    tray.reset(); // the old icon goes before the new one shows
    const auto icons = monitorIconFile().parent_path();
    tray = notifier ? newIndicatorTray(icons, trayIconName) : newStatusIconTray(icons, trayIconName);
    logNormal("Tray icon: ", (std::string(tray->kind()) + " (" + hostText(host) + ")").c_str());
    rebuildMenu(nullptr);
}

gboolean askForHost(gpointer) {
    const StatusNotifierHost host = findStatusNotifierHost();
    if (host == StatusNotifierHost::present) {
        placeTray(host);
        hostAsksLeft = 0;
    }
    // Polling stops when the count runs out, or on the call that finds a host, since zeroing the
    // count makes the decrement leave it below one. 20 asks at 500 ms cover about 10 s.
    return --hostAsksLeft > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// A panel that starts after the monitor (or ends before it) moves the icon over.
void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer) {
    if (hostAsksLeft > 0) return; // already asking
    hostAsksLeft = kHostAsks;
    // The first ask runs at once; only when it finds no host does a 500 ms timer repeat it.
    if (askForHost(nullptr) == G_SOURCE_CONTINUE) g_timeout_add(kHostAskMs, guarded<askForHost>(), nullptr);
}

void onWatcherVanished(GDBusConnection*, const gchar*, gpointer) {
    // Zeroing the count makes a pending poll stop after its next tick, and the icon falls back to
    // the old-style kind.
    hostAsksLeft = 0;
    if (tray != nullptr) placeTray(StatusNotifierHost::noWatcher);
}

void showNotification(void* data) {
    // Takes ownership of the string allocated in DesktopPresenter::notice.
    std::unique_ptr<std::string> text(static_cast<std::string*>(data));
    std::unique_ptr<NotifyNotification, decltype(&g_object_unref)> notification(
        notify_notification_new(text->c_str(), nullptr, monitorIconFile().c_str()), &g_object_unref);
    GError* error = nullptr;
    if (!notify_notification_show(notification.get(), &error)) {
        // A failure is only logged; the notice text has already been logged by showNotice.
        logWarning("Notice not shown: ", error ? error->message : "");
        g_clear_error(&error);
    }
}

class DesktopPresenter final : public NoticePresenter {
public:
    void serviceIcon(bool running) override {
        // The running state travels as a null or non-null pointer to fit the Call signature.
        onDesktopThread(setIcon, running ? reinterpret_cast<void*>(1) : nullptr);
    }
    // The text is copied to the heap because the caller's string may be gone before the GTK thread
    // runs; showNotification frees it.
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
    // Polled every 100 ms, so a quit request set on another thread ends the GTK loop within about
    // that time.
    if (!monitorState().quitRequested) return G_SOURCE_CONTINUE;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

} // namespace

std::filesystem::path monitorIconFile() {
    return platform::programFolder() / "icons" / (std::string(kIconStart) + ".svg");
}

void onDesktopThread(void (*function)(void*), void* data) {
    // On the default context, the call runs at once when this thread can own that context;
    // otherwise it is queued for the main loop.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, guarded<runCall>(), new Call{function, data}, nullptr);
}

bool openDesktop() {
    // The monitor draws nothing with OpenGL; without this GDK probes GL for its visuals,
    // which loads the GL driver (tens of MB with a software renderer).
    ::setenv("GDK_GL", "disable", 0);
    // Without a display, this returns false before a presenter is set, so notices are only logged.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    watchDisplay();
    // Static so that the pointer handed to setNoticePresenter stays valid after openDesktop
    // returns.
    static DesktopPresenter presenter;
    if (!notify_init("KoraVeltra")) logWarning("Notices: ", "the notification service could not be reached");
    placeTray(findStatusNotifierHost());
    // When the watcher appears or vanishes later, the icon moves between the two kinds.
    g_bus_watch_name(G_BUS_TYPE_SESSION, kStatusNotifierWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                     guarded<onWatcherAppeared>(), guarded<onWatcherVanished>(), nullptr, nullptr);
    // The tray host drops the icons of ended programs by itself.
    logNormal("Clear dead icons: ", "left to the tray host");
    setNoticePresenter(&presenter);
    startScreenshotWatcher();
    return true;
}

void runDesktop() {
    g_timeout_add(kQuitPollMs, guarded<quitWhenAsked>(), nullptr);
    gtk_main();
    // Cleared before the tray is torn down, so later notices are only logged.
    setNoticePresenter(nullptr);
    closeAboutBox();
    tray.reset();
    notify_uninit();
}

} // namespace kora::monitor
