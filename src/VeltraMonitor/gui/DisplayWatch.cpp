#include "gui/DisplayWatch.h"

#include <atomic>
#include <cstdio>

#include <X11/Xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include "Commands.h"
#include "Notices.h"
#include "VeltraUtil/GuardedCallback.h"
#include "VeltraUtil/Log.h"

namespace kora::monitor {
namespace {

std::atomic<bool> displayGone{false};

// True for the first caller only; that one has run the quit procedure on return.
bool quitForLostDisplay(const char* how) {
    if (displayGone.exchange(true)) return false;
    // Nothing may draw on the display any more: notices and icons are only logged.
    setNoticePresenter(nullptr);
    logNormal("Display closed: ", how);
    quitAll();
    return true;
}

// Xlib calls this on any thread whose connection to the X server broke (the GTK thread
// or the Print key watcher); it must not return, or Xlib ends the process itself.
int onConnectionLost(Display*) {
    if (quitForLostDisplay("the X server connection is lost")) {
        std::fflush(nullptr);
        ::_exit(0);
    }
    for (;;) ::pause(); // the first thread ends the process once the service is stopped
}

void onDisplayClosed(GdkDisplay*, gboolean error, gpointer) {
    quitForLostDisplay(error ? "closed on an error" : "closed");
}

} // namespace

void watchDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    g_signal_connect(display, "closed", G_CALLBACK(guarded<onDisplayClosed>()), nullptr);
    if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(onConnectionLost);
}

} // namespace kora::monitor
