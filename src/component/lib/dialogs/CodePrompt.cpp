// The graphic verification code window: the program draws the code, compares what is
// typed and answers with the result alone; the code never leaves it.
#include "DialogSession.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"
#include "dialogs/DialogProtocol.h"
#include "dialogs/Prompts.h"

namespace kora::dialogs {

int askVerificationCode(bool shuffle, int alphabet) noexcept {
    try {
        std::vector<std::string> options{protocol::kAlphabetOption, std::to_string(alphabet & 0x7)};
        if (shuffle) options.emplace_back(protocol::kShuffleOption);
        DialogSession session;
        if (const int started = session.start(protocol::kCode, options); started != component::kOk) return started;
        return session.wait();
    } catch (...) {
        LX_LOG_ERROR("the verification code dialog failed");
        return component::kGeneralFailure;
    }
}

} // namespace kora::dialogs
