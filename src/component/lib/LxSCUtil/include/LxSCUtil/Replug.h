#pragma once
// The re-plug procedure behind DetectReplug: the user pulls the signing token or card out
// and puts it in again (or only puts it in) before a sensitive operation goes on. Tokens
// are counted in sysfs (UsbTokens.h), cards by the reader monitors; the windows are
// whatever ReplugUi shows.
#include <chrono>

namespace kora::scard {

// DetectReplug's iFlags bits.
constexpr int kReplugVerificationCode = 0x8000; // the graphic verification code first
constexpr int kReplugRemoveAndInsert = 0x10000;
constexpr int kReplugInsert = 0x20000;
constexpr int kReplugShuffleCode = 0x100000; // the code window's controls in random order
constexpr int kReplugNoDialog = 0x800000;    // no re-plug window
constexpr int kReplugConfirmInserted = 0x4000000;

// Phases of the re-plug window.
constexpr int kPhaseFirstInsert = 0; // remove-and-insert mode, nothing in yet
constexpr int kPhaseRemove = 1;
constexpr int kPhaseInsert = 2;

// The windows of the procedure.
class ReplugUi {
  public:
    virtual ~ReplugUi() = default;
    // The verification code window: 0, 5038 wrong code, 5070, 5001.
    virtual int verificationCode(bool shuffle) = 0;
    // Opens the re-plug window for the mode (0x10000 or 0x20000): 0 or 5001.
    virtual int openReplug(int mode) = 0;
    // Shows the phase and the seconds left (-1: no limit).
    virtual void showPhase(int phase, int secondsLeft) = 0;
    // Waits at most `timeout` for the window to end: -1 while it is open, else its code
    // (5070 cancelled or closed, 5001 it could not be shown).
    virtual int windowResult(std::chrono::milliseconds timeout) = 0;
    virtual void closeReplug() = 0;
    // The box asking to confirm that the card or token is in: 0 once confirmed.
    virtual int confirmInserted() = 0;
    // The closing countdown: 0, or 5070 cancelled.
    virtual int pleaseWait(int seconds) = 0;
};

// Runs the procedure for DetectReplug(iFlags, iReplugTime): the low byte of
// `replugTime` is the time limit in seconds (0: none), the second byte the please-wait
// countdown. 0; 5070 cancelled; 5073 the time ran out; 5074 the smart-card service is
// not running or a token device is switched off while nothing is in; a window's code.
// One procedure runs at a time in the process; a second caller waits for the first.
[[nodiscard]] int runReplug(int flags, int replugTime, ReplugUi& ui) noexcept;

} // namespace kora::scard
