/*
 * A detached thread polls the keyboard state every 10 ms on its own Xlib connection. While
 * screenshot mode is on and Print or Sys_Req is down, it hands takeScreenshot to the GTK thread
 * through onDesktopThread. takeScreenshot reads the whole root window into a pixbuf, saves it as a
 * PNG under the name screenshotFileName gives in the desktop folder, and schedules a notice naming
 * the file after a fixed delay. The watcher then waits until both keys are up, so one press gives
 * one screenshot.
 */
#include "VeltraUtil/GuardedCallback.h"
#include "gui/Screenshots.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "MonitorState.h"
#include "Notices.h"
#include "VeltraUtil/Log.h"
#include "ScreenshotName.h"
#include "gui/Desktop.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "texts/MonitorTexts.h"

namespace kora::monitor {
namespace {

constexpr auto kPoll = std::chrono::milliseconds(10);
constexpr guint kNoticeDelayMs = 1214;

struct XDisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, XDisplayCloser>;

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Takes ownership of the string that takeScreenshot allocated and frees it on return;
// G_SOURCE_REMOVE makes the timeout fire only once.
gboolean showSavedNotice(gpointer data) {
    std::unique_ptr<std::string> text(static_cast<std::string*>(data));
    showNotice(*text);
    return G_SOURCE_REMOVE;
}

void takeScreenshot(void*) {
    GdkWindow* root = gdk_get_default_root_window();
    std::unique_ptr<GdkPixbuf, GObjectUnref> picture(
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root)));
    if (!picture) {
        logWarning("Screenshot: ", "the screen could not be read");
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    const std::tm* localTime = localtime_r(&now, &local);
    const auto file = screenshotFileName(platform::desktopDir(), monitorState().uiLanguage, localTime);
    GError* error = nullptr;
    if (!gdk_pixbuf_save(picture.get(), file.c_str(), "png", &error, nullptr)) {
        logWarning("Screenshot save failed: ", error ? error->message : "");
        g_clear_error(&error);
        return;
    }
    logNormal("Screenshot: ", file.c_str());
    std::string text = monitorText(MonitorText::screenshotSaved);
    const std::string placeholder = "==FileName==";
    // Only the first placeholder is replaced; a text without one is shown as it stands.
    if (const auto at = text.find(placeholder); at != std::string::npos) text.replace(at, placeholder.size(), file);
    g_timeout_add(kNoticeDelayMs, guarded<showSavedNotice>(), new std::string(std::move(text)));
}

// XQueryKeymap fills 32 bytes, one bit per keycode, so keycode 107 is bit 3 of byte 13.
// XKeysymToKeycode gives 0 for a keysym with no key, and a 0 code is never reported as down.
bool keyDown(const std::array<char, 32>& keys, KeyCode code) {
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

// Polls the Print key on a connection of its own; only that key's state is looked at.
void watchPrintKey(std::string displayName) {
    DisplayPtr display(XOpenDisplay(displayName.c_str()));
    if (!display) {
        logWarning("Screenshot watcher: ", "the display could not be opened");
        return;
    }
    const KeyCode print = XKeysymToKeycode(display.get(), XK_Print);
    const KeyCode sysReq = XKeysymToKeycode(display.get(), XK_Sys_Req);
    std::array<char, 32> keys{};
    const auto anyDown = [&] {
        XQueryKeymap(display.get(), keys.data());
        return keyDown(keys, print) || keyDown(keys, sysReq);
    };
    for (;;) {
        std::this_thread::sleep_for(kPoll);
        if (!monitorState().screenshotMode || !anyDown()) continue;
        onDesktopThread(takeScreenshot, nullptr);
        while (anyDown()) std::this_thread::sleep_for(kPoll);
    }
}

} // namespace

void startScreenshotWatcher() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        logNormal("Screenshots: ", "not available on this display");
        return;
    }
    // The display name is copied into a std::string before the thread starts, so the thread keeps
    // no pointer to GDK's string.
    std::thread(watchPrintKey, std::string(gdk_display_get_name(display))).detach();
}

} // namespace kora::monitor
