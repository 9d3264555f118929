#pragma once
// The window telling the person to type the PIN on the card reader's own keypad, open
// while a login waits for the reader (the card takes the PIN from the reader, never from
// us). The caller shows it, makes its blocking login call and closes it when the card has
// answered; a thread of the notice's own watches the window meanwhile and runs the
// caller's `onCancel` if the person cancels, so the caller can give up the login from
// there.
//
// Without a display (neither DISPLAY nor WAYLAND_DISPLAY set, or the program cannot be
// started) start() gives 5001 like the other prompts, and the caller goes on without a
// window: the reader still takes the PIN. A window that cannot be shown on a named
// display is only logged: onCancel does not run for it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kora::dialogs {

class DialogSession;

class ReaderKeypadNotice {
  public:
    ReaderKeypadNotice();
    ~ReaderKeypadNotice(); // close()
    ReaderKeypadNotice(const ReaderKeypadNotice&) = delete;
    ReaderKeypadNotice& operator=(const ReaderKeypadNotice&) = delete;

    // Opens the window naming `readerName` and the calling thread's requester
    // (dialogs/Requester.h), and returns without waiting for it: 0, or 5001 when it
    // cannot be shown. A notice still open is closed first. `onCancel` runs at most once,
    // on the notice's thread, when the person cancels or closes the window; it must not
    // destroy the notice, nor wait for the thread that closes it (close() waits for
    // onCancel to return).
    [[nodiscard]] int start(const std::string& readerName, std::function<void()> onCancel) noexcept;
    // Closes the window and waits for the notice's thread; once it returns, onCancel does
    // not run any more. Safe to call again and from any thread (from onCancel it only
    // marks the notice closed; the next close() or the destructor finishes it).
    void close() noexcept;

  private:
    void watch() noexcept;

    std::mutex lifecycle_; // start() and close()
    std::unique_ptr<DialogSession> session_;
    std::thread watcher_;
    int wakeFd_ = -1; // written by close() to stop the watcher
    std::atomic<bool> closing_{false};
    std::function<void()> onCancel_;
};

} // namespace kora::dialogs
