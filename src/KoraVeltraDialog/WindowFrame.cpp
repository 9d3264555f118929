/*
 * Builds the dialog window that every kind of window shares and wires its input to callbacks.
 * newWindowFrame makes the top-level window with a padded vertical content box and routes Escape
 * and the close button to one cancel callback. addRequesterLine and addButton fill that box, and
 * presentWindow shows the result and brings it forward. Readiness is reported through answerReady
 * once the window turns active, or after kReadyFallbackMs in any case. finish sends the result
 * line if nothing was answered yet and stops the GTK main loop.
 */
#include "VeltraUtil/GuardedCallback.h"
#include "WindowFrame.h"

#include <string>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "Channel.h"
#include "Texts.h"
#include "dialogs/DialogProtocol.h"

namespace kora::dialog {
namespace {

// A window that never gets the focus (no window manager, a refusing desktop) still
// reports ready after this long, so its caller can go on.
constexpr guint kReadyFallbackMs = 1500;
constexpr guint kBorder = 12;

// Heap holder that lets a std::function travel through GLib's single gpointer user data.
struct Callback {
    std::function<void()> run;
};

void runCallback(gpointer data) { static_cast<Callback*>(data)->run(); }
// Destroy notify for g_signal_connect_data: it frees the holder when the connection goes away.
void deleteCallback(gpointer data, GClosure*) { delete static_cast<Callback*>(data); }

// Only Escape is consumed, and returning TRUE stops further handlers; every other key returns
// FALSE so the entries inside still receive typing.
gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
    if (event->keyval != GDK_KEY_Escape) return FALSE;
    runCallback(data);
    return TRUE;
}

// Returning TRUE keeps GTK from destroying the window on close; the cancel callback decides what
// happens next.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    runCallback(data);
    return TRUE;
}

// Runs on every change of is-active, but answers only when the window has just become active.
void onActive(GObject* window, GParamSpec*, gpointer) {
    if (gtk_window_is_active(GTK_WINDOW(window))) answerReady();
}

// One-shot timer: G_SOURCE_REMOVE stops it after its first run.
gboolean readyAnyway(gpointer) {
    answerReady();
    return G_SOURCE_REMOVE;
}

// Where the desktop gives no focus to a window nobody clicked (Wayland), a notice with
// the window's title: clicking it brings the window forward.
void onNoticeAction(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                    gpointer window) {
    guint32 id = 0;
    const gchar* action = nullptr;
    // ActionInvoked carries the notice id and the action key. The &s format borrows the string
    // from the variant, so nothing is freed here. "default" is the key sent when the notice body
    // is clicked.
    g_variant_get(parameters, "(u&s)", &id, &action);
    if (action != nullptr && std::string(action) == "default") gtk_window_present(GTK_WINDOW(window));
}

// Subscribes to ActionInvoked before sending Notify, so an early click is not missed. Notify gets
// replaces_id 0 for a new notice, the title as summary, one action pair (key "default", label the
// title), no hints and timeout -1 for the server's default. The call is asynchronous with no reply
// handler. Without a session bus, no notice is posted.
void postNotice(GtkWidget* window) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return;
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications",
                                       "ActionInvoked", "/org/freedesktop/Notifications", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, onNoticeAction, window, nullptr);
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    const char* actions[] = {"default", title ? title : "", nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications", "Notify",
                           g_variant_new("(susss^as@a{sv}i)", "KoraVeltra", 0u, "dialog-password",
                                         title ? title : "", "", actions,
                                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

} // namespace

void onClicked(GtkWidget* button, std::function<void()> callback) {
    // The Callback is owned by this connection and freed by deleteCallback when it is
    // disconnected.
    g_signal_connect_data(button, "clicked", G_CALLBACK(guarded([](GtkButton*, gpointer data) { runCallback(data); })),
                          new Callback{std::move(callback)}, deleteCallback, GConnectFlags{});
}

WindowFrame newWindowFrame(const char* title, std::function<void()> onCancel) {
    WindowFrame frame;
    frame.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(frame.window);
    gtk_window_set_title(window, title);
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
    // FALSE keeps the window listed in the taskbar.
    gtk_window_set_skip_taskbar_hint(window, FALSE);
    gtk_window_set_role(window, "KoraVeltraDialog");
    // One holder is shared by the key and delete handlers, so both run the same cancel action.
    auto* cancel = new Callback{std::move(onCancel)};
    g_signal_connect(frame.window, "key-press-event", G_CALLBACK(guarded<onKey>()), cancel);
    g_signal_connect(frame.window, "delete-event", G_CALLBACK(guarded<onDelete>()), cancel);
    g_signal_connect(frame.window, "notify::is-active", G_CALLBACK(guarded<onActive>()), nullptr);
    frame.content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(frame.content), kBorder);
    gtk_container_add(GTK_CONTAINER(frame.window), frame.content);
    return frame;
}

void addRequesterLine(GtkWidget* content, const std::string& origin, int language) {
    if (origin.empty()) return;
    // The prefix already ends in its own separator, so English "Requested by " and origin O give
    // "Requested by O".
    const std::string line = std::string(text(Text::requestedBy, language)) + origin;
    // gtk_label_new takes the text as it is: no markup, no mnemonic.
    GtkWidget* label = gtk_label_new(line.c_str());
    gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
}

GtkWidget* addButton(GtkWidget* box, const char* label, std::function<void()> onClick, bool isDefault) {
    GtkWidget* button = gtk_button_new_with_label(label);
    onClicked(button, std::move(onClick));
    gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
    if (isDefault) {
        // The button must be allowed to be default before it can take that role; grab_default is
        // put off until realize, when the button sits in its toplevel.
        gtk_widget_set_can_default(button, TRUE);
        g_signal_connect(button, "realize", G_CALLBACK(guarded([](GtkWidget* self, gpointer) { gtk_widget_grab_default(self); })),
                         nullptr);
    }
    return button;
}

void presentWindow(GtkWidget* window, GtkWidget* focus) {
    // Focus is set before showing, so the chosen widget already holds it when the window maps.
    if (focus) gtk_widget_grab_focus(focus);
    // The children first; the window itself is mapped by present, after its user time.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_show_all(child);
    // Realizing creates the GdkWindow, which is needed both for the X11 test and for the server
    // time query.
    gtk_widget_realize(window);
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_WINDOW(gdkWindow)) {
        // The window was opened by no click or key of ours: the X server's current time
        // stands for the user event, so focus-stealing prevention lets it in front.
        gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gdkWindow));
        // The fallback is armed on both paths, so ready is still sent if focus never arrives.
        g_timeout_add(kReadyFallbackMs, guarded<readyAnyway>(), nullptr);
        return;
    }
#endif
    gtk_window_present(GTK_WINDOW(window));
    // Without an X server timestamp the desktop may refuse focus, so a notice offers a click that
    // presents the window.
    postNotice(window);
    g_timeout_add(kReadyFallbackMs, guarded<readyAnyway>(), nullptr);
}

void finish(int code) {
    // The answer is kResult, a space, then the number; a window that has already answered keeps
    // its earlier answer.
    if (!answered()) answer(std::string(dialogs::protocol::kResult) + " " + std::to_string(code));
    gtk_main_quit();
}

} // namespace kora::dialog
