#pragma once
// What every window of the program shares: a top-most dialog window, centred on the
// screen, that Escape and the close button cancel, brought to the front when shown
// (X11: with the X server's current time, since no user event of ours started it;
// elsewhere a desktop notice whose click brings it forward), and that reports "ready"
// once it has the keyboard focus.
#include <functional>
#include <string>

#include <gtk/gtk.h>

namespace kora::dialog {

struct WindowFrame {
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr; // a vertical box to fill
};

// `onCancel` runs for Escape and for closing the window.
[[nodiscard]] WindowFrame newWindowFrame(const char* title, std::function<void()> onCancel);
// The line naming the requesting page ("Requested by https://example.org") at the top of
// the content, as plain text on one line; nothing when `origin` is empty.
void addRequesterLine(GtkWidget* content, const std::string& origin, int language);
// Shows the window, brings it forward and takes the focus; `focus` (may be null) gets
// the keyboard focus inside it.
void presentWindow(GtkWidget* window, GtkWidget* focus);
// A row of buttons at the end of a box, OK first; OK is the window's default.
GtkWidget* addButton(GtkWidget* box, const char* label, std::function<void()> onClick, bool isDefault = false);
// Connects a plain callback to a button's "clicked".
void onClicked(GtkWidget* button, std::function<void()> callback);

// Answers and ends the main loop.
void finish(int code);

} // namespace kora::dialog
