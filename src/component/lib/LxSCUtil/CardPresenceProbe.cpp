/*
 * Looks for a reader whose card answers a command: lists the readers, connects to each in shared
 * mode and sends kSelectGpkiApplication, returning 0 at the first exchange that succeeds whatever
 * its status word. Otherwise it returns the last reader's failure code, or kNoCardHandle when
 * there are no readers.
 */
#include <memory>
#include <string>
#include <vector>

#include "LxSCUtil/CardChecks.h"
#include "LxSCUtil/LxSCCodes.h"
#include "LxSCUtil/LxSCUtil.h"
#include "component/ComponentLog.h"

namespace kora::scard {

int probeCardPresence() noexcept {
    std::vector<std::string> readers;
    if (const int code = LxSCListReaders(readers)) return code;
    int code = kNoCardHandle;
    for (const std::string& reader : readers) {
        std::unique_ptr<LxSCUtil> card;
        code = LxSCScanCardInReader(reader, false, card);
        if (code != 0) continue;
        SecretBytes response;
        unsigned statusWord = 0;
        code = sendRawAPDUEx(*card, kSelectGpkiApplication, response, statusWord, false, 255);
        if (code == 0) {
            LX_LOG_NORMAL("card in '%s' answers %X", reader.c_str(), statusWord);
            return 0;
        }
    }
    LX_LOG_NORMAL("no card found: %d", code);
    return code;
}

} // namespace kora::scard
