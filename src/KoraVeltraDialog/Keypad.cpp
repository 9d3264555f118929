/*
 * Builds a grid of on-screen keys that type into an entry; a callback names that entry anew at
 * every press. The constructor puts the digits in row 0 and the letters in rows 1 to 3, ten to a
 * row, with Up, Bk and renew after the last letter in row 3. It then shuffles the digit labels and
 * reads Caps Lock once. From then on a timer polls Caps Lock, and showCapsLock is the one place
 * that relabels the letters and shows or hides the warning. On X11 the state is read and set
 * through XKB. On other displays GDK's keymap is read, and "Up" only relabels the keys.
 */
#include "Keypad.h"

#include <optional>
#include <string>

#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <gdk/gdkx.h>
#endif

#include "RandomDraw.h"
#include "VeltraUtil/GuardedCallback.h"
#include "WindowFrame.h"

namespace kora::dialog {
namespace {

// The interval of the Caps Lock poll.
constexpr guint kCapsLockPollMs = 200;
constexpr int kColumns = 10;

// The keys' layout: the digit row, the letters in three rows, and the function keys
// after the last letter. Widget names are the keys' control names (N0-N9, L0-L25).
struct FunctionKey {
    const char* label;
    const char* name;
    int column;
    int width;
};
// L25 ends at column 5 of row 3, so Up and Bk take columns 6 and 7 and renew spans 8 and 9.
constexpr FunctionKey kUp{"Up", "Up", 6, 1};
constexpr FunctionKey kBk{"Bk", "Bk", 7, 1};
constexpr FunctionKey kRenew{"renew", "renew", 8, 2};
constexpr int kLetterRows = 3;

// Gives a value only on an X11 display where XkbGetState succeeds; std::nullopt makes capsLockOn
// ask GDK's keymap instead.
std::optional<bool> x11CapsLock(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        XkbStateRec state{};
        // Reads the locked Lock modifier, which is Caps Lock's toggled state and not whether the
        // key is held down.
        if (XkbGetState(GDK_DISPLAY_XDISPLAY(display), XkbUseCoreKbd, &state) == Success)
            return (state.locked_mods & LockMask) != 0;
    }
#endif
    return std::nullopt;
}

bool capsLockOn() {
    GdkDisplay* display = gdk_display_get_default();
    if (auto on = x11CapsLock(display)) return *on;
    return gdk_keymap_get_caps_lock_state(gdk_keymap_get_for_display(display));
}

GtkWidget* newKey(const char* label, const char* name) {
    GtkWidget* key = gtk_button_new_with_label(label);
    gtk_widget_set_name(key, name);
    // A key never takes the focus: the field keeps its caret and selection.
    gtk_widget_set_can_focus(key, FALSE);
    gtk_widget_set_focus_on_click(key, FALSE);
    return key;
}

} // namespace

Keypad::Keypad(std::function<GtkEntry*()> target, GtkWidget* capsLockWarning)
    : target_(std::move(target)), warning_(capsLockWarning) {
    grid_ = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid_), 4);
    gtk_grid_set_column_spacing(GTK_GRID(grid_), 4);
    gtk_grid_set_column_homogeneous(GTK_GRID(grid_), TRUE);
    for (int i = 0; i < 10; ++i) {
        const std::string name = "N" + std::to_string(i);
        // The labels stay empty until the shuffleDigits call at the end of the constructor.
        digits_[i] = newKey("", name.c_str());
        gtk_grid_attach(GTK_GRID(grid_), digits_[i], i, 0, 1, 1);
        // A key types its current label, not i, so after a shuffle key N3 may type '7'.
        onClicked(digits_[i], [this, i] { press(gtk_button_get_label(GTK_BUTTON(digits_[i]))); });
    }
    for (int i = 0; i < 26; ++i) {
        const std::string name = "L" + std::to_string(i);
        const char label[2] = {static_cast<char>('a' + i), '\0'};
        letters_[i] = newKey(label, name.c_str());
        gtk_grid_attach(GTK_GRID(grid_), letters_[i], i % kColumns, 1 + i / kColumns, 1, 1);
        // The label carries the current case, so a press types 'A' rather than 'a' while Caps Lock
        // is shown.
        onClicked(letters_[i], [this, i] { press(gtk_button_get_label(GTK_BUTTON(letters_[i]))); });
    }
    // Captures by reference and is used only inside this constructor.
    const auto functionKey = [&](const FunctionKey& key, std::function<void()> action) {
        GtkWidget* button = newKey(key.label, key.name);
        gtk_grid_attach(GTK_GRID(grid_), button, key.column, kLetterRows, key.width, 1);
        onClicked(button, std::move(action));
    };
    functionKey(kUp, [this] { toggleCapsLock(); });
    functionKey(kBk, [this] { backspace(); });
    functionKey(kRenew, [this] { shuffleDigits(); });
    shuffleDigits();
    // Seeds the last reading, so the poll reacts only to a change from this state.
    keyboardCapsLock_ = capsLockOn();
    showCapsLock(keyboardCapsLock_);
    // The timer holds this pointer until the destructor removes it, which is why copying is
    // deleted.
    timer_ = g_timeout_add(kCapsLockPollMs, guarded<pollCapsLock>(), this);
}

Keypad::~Keypad() {
    if (timer_ != 0) g_source_remove(timer_);
}

void Keypad::shuffleDigits() {
    const auto order = randomPermutation(10);
    for (int i = 0; i < 10; ++i) {
        const char label[2] = {static_cast<char>('0' + order[static_cast<std::size_t>(i)]), '\0'};
        gtk_button_set_label(GTK_BUTTON(digits_[i]), label);
    }
}

void Keypad::press(const char* text) {
    // The target may be null, and then nothing is typed.
    GtkEntry* entry = target_();
    if (entry == nullptr || text == nullptr) return;
    GtkEditable* editable = GTK_EDITABLE(entry);
    // Typed text replaces any selection. The insert advances position past the text, and
    // set_position moves the caret there.
    gtk_editable_delete_selection(editable);
    gint position = gtk_editable_get_position(editable);
    gtk_editable_insert_text(editable, text, -1, &position);
    gtk_editable_set_position(editable, position);
}

void Keypad::backspace() {
    GtkEntry* entry = target_();
    if (entry == nullptr) return;
    GtkEditable* editable = GTK_EDITABLE(entry);
    // With a selection, Bk deletes only the selection.
    if (gtk_editable_get_selection_bounds(editable, nullptr, nullptr)) {
        gtk_editable_delete_selection(editable);
        return;
    }
    const gint position = gtk_editable_get_position(editable);
    // Deletes the one character before the caret; at position 0 nothing happens.
    if (position > 0) gtk_editable_delete_text(editable, position - 1, position);
}

void Keypad::toggleCapsLock() {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    if (GDK_IS_X11_DISPLAY(display)) {
        // The keyboard's own Caps Lock, as if the key had been pressed.
        XkbLockModifiers(GDK_DISPLAY_XDISPLAY(display), XkbUseCoreKbd, LockMask, capsLock_ ? 0 : LockMask);
        XFlush(GDK_DISPLAY_XDISPLAY(display));
        // The keys change at once instead of waiting for the poll. Because keyboardCapsLock_ is
        // left unchanged, the next poll sees the change and calls showCapsLock with the same
        // value.
        showCapsLock(!capsLock_);
        return;
    }
#endif
    showCapsLock(!capsLock_); // elsewhere the keypad's letters alone follow the key
}

void Keypad::showCapsLock(bool on) {
    capsLock_ = on;
    for (int i = 0; i < 26; ++i) {
        const char label[2] = {static_cast<char>((on ? 'A' : 'a') + i), '\0'};
        gtk_button_set_label(GTK_BUTTON(letters_[i]), label);
    }
    // The warning is visible exactly while the letter keys show capitals.
    if (warning_) gtk_widget_set_visible(warning_, on);
}

gboolean Keypad::pollCapsLock(gpointer data) {
    auto* self = static_cast<Keypad*>(data);
    // A change of the keyboard's state shows; between changes "Up" may have switched
    // the letters where it cannot switch the keyboard (not X11).
    const bool on = capsLockOn();
    // Compares with the last keyboard reading, not with capsLock_. A switch made with "Up" is
    // therefore not undone every 200 ms.
    if (on != self->keyboardCapsLock_) {
        self->keyboardCapsLock_ = on;
        self->showCapsLock(on);
    }
    return G_SOURCE_CONTINUE;
}

} // namespace kora::dialog
