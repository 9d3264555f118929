/*
 * Sends one command APDU to the connected card over PC/SC and splits the answer into the response
 * data and the two-byte status word, logging both in hex unless quiet is set. sendRawAPDUEx takes
 * the card handle and the protocol control information from the LxSCUtil's connection, which
 * LxSCScanCardInReader fills in, so the card must be connected first. Each failure returns a code
 * with the response emptied and never throws.
 */
#include <new>
#include <string>

#include "Connection.h"
#include "LxSCUtil/LxSCCodes.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::scard {

namespace {

// Two upper-case hex digits per byte, high nibble first; for example bytes 0x90 0x00 give "9000".
std::string hexOf(const std::uint8_t* data, std::size_t length) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

} // namespace

int sendRawAPDUEx(LxSCUtil& card, std::span<const std::uint8_t> command, SecretBytes& response,
                  unsigned& statusWord, bool quiet, std::size_t responseCapacity) noexcept {
    try {
        response.clear();
        statusWord = 0;
        LxSCUtil::Connection& connection = card.connection();
        // Fewer than 2 bytes of room could not hold even the status word, so such a call is
        // refused before any transmit.
        if (command.empty() || responseCapacity < 2 || !connection.card.valid()) {
            LX_LOG_ERROR("no command, no room for an answer or no card");
            return kTransmitFailed;
        }
        if (!quiet) LX_LOG_NORMAL("SEND %s", hexOf(command.data(), command.size()).c_str());

        // The buffer is grown to the full capacity before the call; SCardTransmit takes length as
        // the room available and sets it to the number of bytes it wrote.
        response.resize(responseCapacity);
        DWORD length = static_cast<DWORD>(responseCapacity);
        const LONG result =
            SCardTransmit(connection.card.get(), connection.sendPci, command.data(),
                          static_cast<DWORD>(command.size()), nullptr, response.data(), &length);
        if (const int code = KV_CHECK_SCARD(ScardCall::Transmit, result)) {
            response.clear();
            return code;
        }
        // An answer shorter than 2 bytes has no status word; a length beyond the buffer cannot be
        // trusted.
        if (length < 2 || length > responseCapacity) {
            LX_LOG_ERROR("SCardTransmit answer of %u bytes", static_cast<unsigned>(length));
            response.clear();
            return kTransmitFailed;
        }
        if (!quiet) LX_LOG_NORMAL("RECV %s", hexOf(response.data(), length).c_str());
        // The status word is the last two bytes; an answer ending 6A 82 gives 0x6A82, and the data
        // is everything before those two bytes.
        statusWord = static_cast<unsigned>(response[length - 2]) << 8 | response[length - 1];
        // Shrinking keeps the capacity, so the tail is wiped by hand.
        secureWipe(response.data() + (length - 2), response.size() - (length - 2));
        response.resize(length - 2);
        LX_LOG_NORMAL("uiSW12 %X", statusWord);
        return 0;
    } catch (const std::bad_alloc&) {
        KV_LOG_ALLOCATION_FAILURE();
        response.clear();
        return component::kOutOfMemory;
    } catch (...) {
        response.clear();
        return kTransmitFailed;
    }
}

} // namespace kora::scard
