#pragma once
// The hook around a login on the reader's own keypad. A token with
// CKF_PROTECTED_AUTHENTICATION_PATH takes its PIN on the reader and never from the
// computer: the login (LxXP11_Login) sends no PIN and waits, without a time limit, until
// the card answers or the person cancels. The component sets a notice that tells the
// person to type the PIN on the reader (a window with the requesting origin, the reader's
// name and Cancel); the layer calls it before the wait and again when the card answered.
//
// The default is no notice: the login waits for the keypad alone.
#include <functional>
#include <memory>
#include <string>

namespace kora::p11 {

struct KeypadWait {
    // The reader, as its slot describes itself.
    std::string reader;
    // Ends the wait from any thread (the person's Cancel): the login then fails with the
    // cancel code (CKR_FUNCTION_CANCELED). The driver's process is ended to stop the
    // wait, so the driver's other sessions end too.
    std::function<void()> cancel;
};

class ReaderKeypadNotice {
  public:
    virtual ~ReaderKeypadNotice() = default;
    // Called on the login's thread just before it waits; must not block.
    virtual void keypadWaitBegins(const KeypadWait& wait) = 0;
    // Called on the login's thread once the card answered (or the wait was cancelled).
    virtual void keypadWaitEnds() = 0;
};

// Replaces the notice for all later logins (nullptr: none).
void setReaderKeypadNotice(std::shared_ptr<ReaderKeypadNotice> notice);
[[nodiscard]] std::shared_ptr<ReaderKeypadNotice> readerKeypadNotice();

} // namespace kora::p11
