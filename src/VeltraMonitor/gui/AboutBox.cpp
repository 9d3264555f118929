/*
 * Shows one About box at a time and feeds its key presses and middle-button presses into the
 * access codes. A completed code posts a command that switches debug mode. aboutBox tracks the
 * open window and is cleared by its destroy signal, which both the OK response and closeAboutBox
 * lead to.
 */
#include "gui/AboutBox.h"

#include <gtk/gtk.h>

#include "CommandQueue.h"
#include "Commands.h"
#include "MonitorState.h"
#include "VeltraUtil/GuardedCallback.h"
#include "about/AboutText.h"
#include "about/AccessCodes.h"
#include "gui/Desktop.h"
#include "platform/Folders.h"

namespace kora::monitor {
namespace {

constexpr const char* kAboutTitle = "KoraVeltra Monitor";

GtkWidget* aboutBox = nullptr;

// Only the keys typed into this box count, and none of them is logged: what the user types
// in other programs is never read.
AccessCodes& accessCodes() {
    static AccessCodes codes;
    return codes;
}

void codeEntered() {
    const bool on = monitorState().debugMode;
    // The choice follows the current debugMode, so each completed code flips it; the switch is
    // posted as a command rather than made here.
    postCommand(static_cast<int>(on ? Command::debugOff : Command::debugOn));
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer) {
    // By the key's place, not its character: a Russian layout's "ц" is the W key.
    if (accessCodes().press(virtualKeyOfKeycode(event->hardware_keycode))) codeEntered();
    // Returning FALSE lets GTK go on handling the key, so the dialog's own keys still work.
    return FALSE;
}

gboolean onButton(GtkWidget*, GdkEventButton* event, gpointer) {
    // Only single presses count; GTK also reports double and triple clicks as separate event
    // types, which would otherwise add extra keys.
    if (event->type == GDK_BUTTON_PRESS && event->button == 2 && accessCodes().press(kVirtualKeyMiddleButton)) {
        codeEntered();
    }
    return FALSE;
}

void onDestroyed(GtkWidget*, gpointer) { aboutBox = nullptr; }

} // namespace

void openAboutBox() {
    // A second open raises the existing box instead of making another.
    if (aboutBox != nullptr) {
        gtk_window_present(GTK_WINDOW(aboutBox));
        return;
    }
    auto& state = monitorState();
    const LanguageId language = state.uiLanguage;
    // The text is built once, when the box opens, so a debug-mode change only shows in a box
    // opened after it.
    const std::string text =
        aboutText(state.debugMode, language, installedComponentList(platform::workingFolder(), language));
    // Passing the text as the "%s" argument keeps any '%' in it from being read as a format.
    aboutBox = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(aboutBox), kAboutTitle);
    gtk_window_set_icon_from_file(GTK_WINDOW(aboutBox), monitorIconFile().c_str(), nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(aboutBox), TRUE);
    // Asks for key and button press events so the handlers connected below receive them.
    gtk_widget_add_events(aboutBox, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(aboutBox, "key-press-event", G_CALLBACK(guarded<onKey>()), nullptr);
    g_signal_connect(aboutBox, "button-press-event", G_CALLBACK(guarded<onButton>()), nullptr);
    g_signal_connect(
        aboutBox, "response",
        G_CALLBACK(guarded([](GtkDialog* box, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(box)); })),
        nullptr);
    g_signal_connect(aboutBox, "destroy", G_CALLBACK(guarded<onDestroyed>()), nullptr);
    gtk_widget_show_all(aboutBox);
    gtk_window_present(GTK_WINDOW(aboutBox));
}

void closeAboutBox() {
    if (aboutBox != nullptr) gtk_widget_destroy(aboutBox);
}

} // namespace kora::monitor
