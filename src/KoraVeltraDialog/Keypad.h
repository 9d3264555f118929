#pragma once
// The on-screen keypad of the signing and change-PIN windows: ten digit keys whose
// digits take a new random order at every opening and on "renew", 26 letter keys a-z
// (A-Z while Caps Lock is on, looked at every 200 ms, with the window's warning text
// shown), "Up" toggling Caps Lock, "Bk" deleting. Keys write into the field `target`
// names, at its caret or over its selection, and never take the focus from it.
#include <functional>

#include <gtk/gtk.h>

namespace kora::dialog {

class Keypad {
  public:
    Keypad(std::function<GtkEntry*()> target, GtkWidget* capsLockWarning);
    Keypad(const Keypad&) = delete;
    Keypad& operator=(const Keypad&) = delete;
    ~Keypad();

    [[nodiscard]] GtkWidget* widget() const noexcept { return grid_; }
    void shuffleDigits();

  private:
    void press(const char* text);
    void backspace();
    void toggleCapsLock();
    void showCapsLock(bool on);
    static gboolean pollCapsLock(gpointer self);

    std::function<GtkEntry*()> target_;
    GtkWidget* warning_;
    GtkWidget* grid_;
    GtkWidget* digits_[10] = {};
    GtkWidget* letters_[26] = {};
    bool capsLock_ = false;         // what the letter keys show
    bool keyboardCapsLock_ = false; // the keyboard's state as last looked at
    guint timer_ = 0;
};

} // namespace kora::dialog
