// The windows of the re-plug procedure: the re-plug window itself, which the component
// keeps up to date with its phase and countdown, the confirm-inserted box and the
// closing please-wait countdown.
#include <string>

#include "DialogSession.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/Language.h"
#include "dialogs/Prompts.h"

namespace kora::dialogs {
namespace {

// Runs a window whose only answer is a result code, so wait() gets no field vector.
int runWindow(const char* kind, const std::vector<std::string>& options) noexcept {
    try {
        DialogSession session;
        if (const int started = session.start(kind, options); started != component::kOk) return started;
        return session.wait();
    } catch (...) {
        LX_LOG_ERROR("the %s dialog failed", kind);
        return component::kGeneralFailure;
    }
}

} // namespace

ReplugWindow::ReplugWindow() = default;
ReplugWindow::~ReplugWindow() {
    close();
}

int ReplugWindow::open(int mode) noexcept {
    try {
        // Ending any earlier session first lets open() also reopen the window, as result() does
        // for its English retry; mode_ is kept for that reopen.
        close();
        mode_ = mode;
        session_ = std::make_unique<DialogSession>();
        const int started = session_->start(protocol::kReplug, {protocol::kModeOption, std::to_string(mode)});
        // A failed start leaves no session, so show() sends nothing and result() gives
        // kGeneralFailure.
        if (started != component::kOk) session_.reset();
        return started;
    } catch (...) {
        session_.reset();
        LX_LOG_ERROR("the re-plug dialog failed");
        return component::kGeneralFailure;
    }
}

void ReplugWindow::show(int phase, int secondsLeft) noexcept {
    try {
        // The command is stored even without a session, so a window reopened in English can be
        // sent the last phase, e.g. "show 1 30".
        lastShow_ =
            std::string(protocol::kShow) + " " + std::to_string(phase) + " " + std::to_string(secondsLeft);
        if (session_) (void)session_->send(lastShow_);
    } catch (...) {
        LX_LOG_ERROR("the re-plug dialog cannot be updated");
    }
}

int ReplugWindow::result(std::chrono::milliseconds timeout) noexcept {
    if (!session_) return component::kGeneralFailure;
    try {
        for (;;) {
            const Answer answer = session_->next(timeout);
            switch (answer.kind) {
            case Answer::Kind::ready:
                continue;
            case Answer::Kind::result:
                return answer.code;
            case Answer::Kind::pins:
                return component::kGeneralFailure;
            case Answer::Kind::gone:
                // A time-out leaves the program running, so -1 tells the caller to ask again
                // later.
                if (!session_->ended()) return -1;
                if (session_->shown()) return component::kCancelled;
                // The program ended without ever showing its window. It is retried once in
                // English, unless English already was the language or a retry already happened.
                if (retried_ || currentLanguage() == LanguageId::english) return component::kGeneralFailure;
                // retried_ is never cleared, not even by open(), so one ReplugWindow retries at
                // most once.
                retried_ = true;
                LX_LOG_WARNING("the re-plug dialog could not be shown in language %d: English",
                               static_cast<int>(currentLanguage()));
                // Selecting English changes the language for the whole process, so later dialogs
                // use it too. After a successful reopen, -1 reports the window as open again.
                if (selectLanguage("english") != component::kOk || open(mode_) != component::kOk)
                    return component::kGeneralFailure;
                if (!lastShow_.empty()) (void)session_->send(lastShow_);
                return -1;
            }
        }
    } catch (...) {
        return component::kGeneralFailure;
    }
}

void ReplugWindow::close() noexcept {
    session_.reset();
}

int askConfirmInserted() noexcept {
    return runWindow(protocol::kConfirmInserted, {});
}

int showPleaseWait(int seconds) noexcept {
    // The countdown's length is passed as the seconds option; the answer is only the window's
    // code.
    return runWindow(protocol::kPleaseWait, {protocol::kSecondsOption, std::to_string(seconds)});
}

} // namespace kora::dialogs
