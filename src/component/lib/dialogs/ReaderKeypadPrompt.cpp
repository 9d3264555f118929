// The reader-keypad window: opened before a login that takes its PIN from the reader,
// watched on a thread of its own while the caller waits in the driver, closed when the
// card answered.
#include <cerrno>
#include <chrono>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "DialogSession.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/ReaderKeypadNotice.h"
#include "dialogs/ReaderLabel.h"
#include "dialogs/Requester.h"

namespace kora::dialogs {
namespace {

// How long a closed window may take to end on its own before it is ended by force.
constexpr std::chrono::milliseconds kCloseGrace{1000};

// The notice whose thread this is (close() from its onCancel must not wait for itself).
thread_local const ReaderKeypadNotice* watching = nullptr;

} // namespace

ReaderKeypadNotice::ReaderKeypadNotice() = default;

ReaderKeypadNotice::~ReaderKeypadNotice() {
    close();
}

int ReaderKeypadNotice::start(const std::string& readerName, std::function<void()> onCancel) noexcept {
    if (watching == this) return component::kGeneralFailure;
    close();
    std::lock_guard lock(lifecycle_);
    try {
        std::vector<std::string> options{protocol::kReaderOption, readerLabel(readerName)};
        if (const std::string requester = requesterLabel(currentRequester()); !requester.empty()) {
            options.emplace_back(protocol::kOriginOption);
            options.push_back(requester);
        }
        auto session = std::make_unique<DialogSession>();
        if (const int started = session->start(protocol::kReaderKeypad, options); started != component::kOk)
            return started;
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
        if (wakeFd_ < 0) {
            LX_LOG_ERROR("the reader-keypad dialog cannot be watched (errno %d)", errno);
            return component::kGeneralFailure; // the session's end closes the window
        }
        closing_ = false;
        onCancel_ = std::move(onCancel);
        session_ = std::move(session);
        watcher_ = std::thread([this] { watch(); });
        return component::kOk;
    } catch (...) {
        LX_LOG_ERROR("the reader-keypad dialog failed");
        session_.reset();
        if (wakeFd_ >= 0) ::close(wakeFd_);
        wakeFd_ = -1;
        onCancel_ = nullptr;
        return component::kGeneralFailure;
    }
}

void ReaderKeypadNotice::close() noexcept {
    closing_ = true;
    if (watching == this) return;
    std::lock_guard lock(lifecycle_);
    if (wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    if (watcher_.joinable()) watcher_.join();
    if (session_) session_->close(kCloseGrace);
    session_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    onCancel_ = nullptr;
}

void ReaderKeypadNotice::watch() noexcept {
    watching = this;
    const auto cancelled = [this] {
        // close() may have begun meanwhile: then the card answered, and the person's
        // cancel comes too late to matter.
        if (!closing_.exchange(true) && onCancel_) {
            try {
                onCancel_();
            } catch (...) {
                LX_LOG_ERROR("cancelling the reader-keypad login failed");
            }
        }
    };
    for (;;) {
        pollfd wanted[2] = {{wakeFd_, POLLIN, 0}, {session_->answerFd(), POLLIN, 0}};
        if (::poll(wanted, 2, -1) < 0) {
            if (errno == EINTR) continue;
            LX_LOG_ERROR("the reader-keypad dialog cannot be watched (errno %d)", errno);
            return;
        }
        if (wanted[0].revents != 0) return; // close()
        // Every answer that came, then back to waiting.
        for (;;) {
            const Answer answer = session_->next(std::chrono::milliseconds(0));
            if (answer.kind == Answer::Kind::ready) continue;
            if (answer.kind == Answer::Kind::gone && !session_->ended()) break; // nothing more yet
            if (answer.kind == Answer::Kind::result && answer.code == component::kCancelled) {
                cancelled();
            } else if (answer.kind == Answer::Kind::gone && session_->shown()) {
                cancelled(); // the window went without an answer: closed
            } else {
                LX_LOG_WARNING(
                    "the reader-keypad dialog could not be shown: the reader takes the PIN without it");
            }
            return;
        }
    }
}

} // namespace kora::dialogs
