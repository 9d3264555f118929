// DetectReplug: the re-plug procedure of the card layer with the dialog program's windows.
#include "KoraLxGPKICrypt.h"
#include "LxSCUtil/Replug.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "dialogs/Prompts.h"

namespace kora::component {
namespace {

// Adapts the card layer's re-plug callbacks to the dialog program. The verification code and the
// inserted and please-wait prompts come from one-off dialogs, while open, show, result and close
// all go to the single window_ member, so the window openReplug opens is the one later updated and
// closed.
class DialogReplugUi final : public scard::ReplugUi {
  public:
    int verificationCode(bool shuffle) override { return dialogs::askVerificationCode(shuffle, kSixDigits); }
    int openReplug(int mode) override { return window_.open(mode); }
    void showPhase(int phase, int secondsLeft) override { window_.show(phase, secondsLeft); }
    int windowResult(std::chrono::milliseconds timeout) override { return window_.result(timeout); }
    void closeReplug() override { window_.close(); }
    int confirmInserted() override { return dialogs::askConfirmInserted(); }
    int pleaseWait(int seconds) override { return dialogs::showPleaseWait(seconds); }

  private:
    // The verification code of the re-plug procedure is six digits.
    static constexpr int kSixDigits = 0x1;
    dialogs::ReplugWindow window_;
};

} // namespace

// The procedure's code is kept in lastError_ and copied to rtn when one is given. The COM result
// is S_OK whatever happens, so callers read the code, not the HRESULT.
HRESULT CKoraLxGPKICrypt::DetectReplug(INT iFlags, INT iReplugTime, INT* rtn) {
    DialogReplugUi ui;
    lastError_ = scard::runReplug(iFlags, iReplugTime, ui);
    LX_LOG_NORMAL("iFlags %X iReplugTime %X rtn %d", static_cast<unsigned>(iFlags),
                  static_cast<unsigned>(iReplugTime), lastError_);
    if (rtn) *rtn = lastError_;
    return com::S_OK;
}

} // namespace kora::component
