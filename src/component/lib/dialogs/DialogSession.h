#pragma once
// One window of the dialog program: starts it, sends it commands and reads its answers.
// Secrets are read into a wiping receive buffer that is locked in memory where the
// system allows it; they never pass through a plain string.
#include <chrono>
#include <string>
#include <vector>

#include "VeltraUtil/SecretBuffer.h"
#include "platform/ChildProcess.h"

namespace kora::dialogs {

struct Answer {
    enum class Kind { ready, pins, result, gone };
    Kind kind = Kind::gone;
    int code = 0;                    // result
    std::vector<SecretBytes> fields; // pins: one field per PIN, in order
};

class DialogSession {
  public:
    DialogSession();
    ~DialogSession(); // ends the program if it still runs
    DialogSession(const DialogSession&) = delete;
    DialogSession& operator=(const DialogSession&) = delete;

    // Starts the program for a window of `kind` in the current language. 0, or 5001
    // when no display is named or the program cannot be started.
    [[nodiscard]] int start(const char* kind, const std::vector<std::string>& options = {});
    // The next answer; `timeout` negative waits without limit. A time-out gives
    // `gone` with code -1 and ended() false: the window is still open.
    [[nodiscard]] Answer next(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    // Whether the program ended or gave an answer that is not understood.
    [[nodiscard]] bool ended() const noexcept { return ended_; }
    // Whether "ready" came already.
    [[nodiscard]] bool shown() const noexcept { return shown_; }
    // Sends one command line (without its line end).
    bool send(const std::string& line);
    // The descriptor that becomes readable when an answer comes (-1 once ended), for a
    // caller that waits for other things too; next() reads it.
    [[nodiscard]] int answerFd() const noexcept { return child_.answerFd(); }
    // Ends the program's input, which closes its window, and waits at most `grace` for
    // it to end before ending it by force.
    void close(std::chrono::milliseconds grace) noexcept;
    // Reads answers until the window's final one: a result code, the PINs (0), 5070 for
    // a window closed after it was shown, 5001 for one that never was.
    [[nodiscard]] int wait(std::vector<SecretBytes>* fields = nullptr);

  private:
    bool fill(std::chrono::milliseconds timeout);
    bool takeLine(std::string& line);

    platform::ChildProcess child_;
    SecretBytes received_;
    bool locked_ = false;
    bool shown_ = false;
    bool ended_ = false;
    bool timedOut_ = false;
};

} // namespace kora::dialogs
