#pragma once
// The prompts through which the component asks the user for card secrets. Each starts
// the dialog program for one window and waits for its answer; every function returns 0
// or a component code and lets no exception out. Without a display (neither DISPLAY
// nor WAYLAND_DISPLAY set, or the program cannot open it) they give 5001.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "VeltraUtil/SecretBuffer.h"

namespace kora::dialogs {

// The signing PIN dialog with its keypad: 0 and the PIN; 5070 cancelled; 5001 cannot
// be shown; 5909 empty.
[[nodiscard]] int askSigningPin(SecretBytes& pin) noexcept;
// The card login PIN dialog; as above, and with flag 0x40 also 5909 for a PIN that
// breaks the PIN rules (PinRules.h).
[[nodiscard]] int askLoginPin(int flags, SecretBytes& pin) noexcept;
// The change-PIN dialog: 0 and both PINs; 5070; 5001; 5909 when a field is empty or
// the new PIN and its confirmation differ.
[[nodiscard]] int askChangePin(SecretBytes& oldPin, SecretBytes& newPin) noexcept;
// The graphic verification code dialog: 0 correct code, 5038 wrong, 5070, 5001.
// `alphabet` bit 0 digits, bit 1 lower-case, bit 2 upper-case letters (0: all).
[[nodiscard]] int askVerificationCode(bool shuffle, int alphabet) noexcept;

class DialogSession;

// The re-plug window, open while the re-plug procedure watches the tokens and readers.
class ReplugWindow {
  public:
    ReplugWindow();
    ~ReplugWindow(); // closes the window
    ReplugWindow(const ReplugWindow&) = delete;
    ReplugWindow& operator=(const ReplugWindow&) = delete;

    // Opens the window for the mode (0x10000 pull out and insert, 0x20000 insert): 0, or
    // 5001 when it cannot be shown.
    [[nodiscard]] int open(int mode) noexcept;
    // Shows the phase (0 and 2 insert, 1 pull out) and the seconds left (-1: no limit).
    void show(int phase, int secondsLeft) noexcept;
    // Waits at most `timeout` for the window to end: -1 while it is open, else its code
    // (5070 cancelled or closed, 5001 never shown). A window that could not be shown in
    // the chosen language is opened once more in English, with the last phase shown.
    [[nodiscard]] int result(std::chrono::milliseconds timeout) noexcept;
    void close() noexcept;

  private:
    std::unique_ptr<DialogSession> session_;
    int mode_ = 0;
    std::string lastShow_;
    bool retried_ = false;
};
// The top-most box asking the user to confirm that the card or token is in: 0 once
// confirmed; 5070 closed; 5001.
[[nodiscard]] int askConfirmInserted() noexcept;
// The closing please-wait countdown of `seconds`: 0 when it ran out; 5070; 5001.
[[nodiscard]] int showPleaseWait(int seconds) noexcept;

// Whether a display is named at all (DISPLAY or WAYLAND_DISPLAY).
[[nodiscard]] bool displayNamed() noexcept;

// Where the dialog program is: beside the library or program holding this code,
// unless set (tests and benchmarks that link the prompts directly).
[[nodiscard]] std::filesystem::path dialogProgram();
void setDialogProgram(const std::filesystem::path& program);

// Called when a window reports that it is shown and takes typing (the benchmark's
// finish line); empty: nothing.
void setReadyObserver(std::function<void()> observer);

} // namespace kora::dialogs
