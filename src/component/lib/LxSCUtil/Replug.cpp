#include "LxSCUtil/Replug.h"

#include <atomic>
#include <mutex>

#include "LxSCUtil/CardChecks.h"
#include "LxSCUtil/ReaderMonitors.h"
#include "LxSCUtil/UsbTokens.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::scard {
namespace {

using Clock = std::chrono::steady_clock;

// How often the window is asked for its end, sysfs is read again and the monitors'
// news is taken; and how often new readers are looked for.
constexpr std::chrono::milliseconds kStep{100};
constexpr std::chrono::milliseconds kReaderScan{500};

std::mutex& replugMutex() {
    static std::mutex mutex;
    return mutex;
}

// What the procedure last saw: known tokens in sysfs, cards in the watched readers.
struct Counts {
    int tokens = 0;
    int cards = 0;
    [[nodiscard]] int total() const { return tokens + cards; }
};

// The smart-card service stopped, or (with nothing in) a token device switched off:
// the user cannot complete the re-plug as things are.
bool serviceOrTokenUnusable() {
    return SCardServiceDetect() == component::kSmartCardServiceStopped ||
           tokenDeviceDisabled(knownTokens()) != 0;
}

class ReplugDialog {
  public:
    ReplugDialog(int mode, int limit, ReplugUi& ui) : mode_(mode), limit_(limit), ui_(ui) {}
    ~ReplugDialog() {
        monitors_.stop();
        if (open_) ui_.closeReplug();
    }
    ReplugDialog(const ReplugDialog&) = delete;
    ReplugDialog& operator=(const ReplugDialog&) = delete;

    int run() {
        // Without pcscd there are no readers to watch; the service check below says so.
        if (const int code = monitors_.start([this] { changed_ = true; }))
            LX_LOG_WARNING("no reader monitors: %d", code);
        counts_ = Counts{DetectToken(), monitors_.cardCount()};
        sawCards_ = counts_.cards > 0;
        LX_LOG_NORMAL("DetectToken():%d", counts_.tokens);
        LX_LOG_NORMAL("cnt %d", counts_.cards);
        if (counts_.total() > 0) {
            phase_ = kPhaseRemove;
        } else {
            if (serviceOrTokenUnusable()) return component::kSmartCardServiceStopped;
            phase_ = (mode_ & kReplugRemoveAndInsert) != 0 ? kPhaseFirstInsert : kPhaseInsert;
        }
        if (const int code = ui_.openReplug(mode_)) return code;
        open_ = true;
        secondsLeft_ = limit_ > 0 ? limit_ : -1;
        ui_.showPhase(phase_, secondsLeft_);

        Clock::time_point nextTick = Clock::now() + std::chrono::seconds(1);
        Clock::time_point nextScan = Clock::now() + kReaderScan;
        for (;;) {
            if (const int code = ui_.windowResult(kStep); code >= 0) return code;
            const Clock::time_point now = Clock::now();
            if (now >= nextScan) {
                nextScan = now + kReaderScan;
                (void)monitors_.watchNewReaders();
            }
            if (int code = -1; deviceChange(code)) return code;
            if (limit_ > 0 && now >= nextTick) {
                nextTick += std::chrono::seconds(1);
                if (int code = -1; tick(code)) return code;
            }
        }
    }

  private:
    // Recounts after a monitor's news or a change in sysfs; true with the procedure's
    // code when the re-plug is complete.
    bool deviceChange(int& code) {
        const Counts now{countTokens(knownTokens(), false), monitors_.cardCount()};
        if (!changed_.exchange(false) && now.tokens == counts_.tokens && now.cards == counts_.cards)
            return false;
        const int before = counts_.total();
        counts_ = now;
        sawCards_ = sawCards_ || counts_.cards > 0;
        LX_LOG_NORMAL("DetectToken %d", counts_.tokens);
        LX_LOG_NORMAL("CheckCard %d", counts_.cards);
        if (before == 0 && counts_.total() > 0) {
            if (phase_ == kPhaseInsert) {
                code = component::kOk;
                return true;
            }
            if (phase_ == kPhaseFirstInsert) setPhase(kPhaseRemove);
        } else if (counts_.total() == 0 && phase_ == kPhaseRemove) {
            setPhase(kPhaseInsert);
        }
        return false;
    }

    // One second of the time limit; true with the procedure's code when it ends.
    bool tick(int& code) {
        // A stopped pcscd also ends the monitors' waits, which looks like the cards going:
        // any card seen during the procedure calls for the service check.
        if ((sawCards_ && SCardServiceDetect() == component::kSmartCardServiceStopped) ||
            (counts_.tokens > 0 && tokenDeviceDisabled(knownTokens()) != 0)) {
            code = component::kSmartCardServiceStopped;
            return true;
        }
        if (--secondsLeft_ <= 0) {
            LX_LOG_NORMAL("time out");
            code = component::kReplugTimeOut;
            return true;
        }
        ui_.showPhase(phase_, secondsLeft_);
        return false;
    }

    void setPhase(int phase) {
        phase_ = phase;
        LX_LOG_NORMAL("phase %d", phase_);
        ui_.showPhase(phase_, secondsLeft_);
    }

    const int mode_;
    const int limit_;
    ReplugUi& ui_;
    ReaderMonitors monitors_;
    std::atomic<bool> changed_{false};
    Counts counts_;
    bool sawCards_ = false;
    int phase_ = kPhaseFirstInsert;
    int secondsLeft_ = -1;
    bool open_ = false;
};

} // namespace

int runReplug(int flags, int replugTime, ReplugUi& ui) noexcept {
    try {
        std::lock_guard lock(replugMutex());
        if ((flags & kReplugVerificationCode) != 0) {
            if (const int code = ui.verificationCode((flags & kReplugShuffleCode) != 0)) return code;
        }
        const int mode = flags & (kReplugRemoveAndInsert | kReplugInsert);
        if (mode == 0 || (flags & kReplugNoDialog) != 0) return component::kOk;
        const int limit = replugTime & 0xFF;
        const int wait = (replugTime >> 8) & 0xFF;
        {
            ReplugDialog dialog(mode, limit, ui);
            if (const int code = dialog.run()) {
                LX_LOG_NORMAL("LxXDetectDeviceRemoveAndInsertDlg %d", code);
                return code;
            }
        }
        if ((flags & kReplugConfirmInserted) != 0) {
            if (const int code = ui.confirmInserted()) return code;
        }
        return wait > 0 ? ui.pleaseWait(wait) : component::kOk;
    } catch (...) {
        LX_LOG_ERROR("the re-plug procedure failed");
        return component::kGeneralFailure;
    }
}

} // namespace kora::scard
