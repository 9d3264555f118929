/*
 * Connects an LxSCUtil to the card in a named reader and records what PC/SC reports about it:
 * reader name, ATR, state and active protocol. LxSCScanCardInReader creates the LxSCUtil when the
 * caller passes none, establishes its PC/SC context only if it holds none, connects shared or
 * exclusive, then reads SCardStatus. The active protocol picks the send PCI that sendRawAPDUEx
 * later uses. On every failure, thrown or returned, the caller's pointer is reset.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "Connection.h"
#include "LxSCUtil/LxSCCodes.h"
#include "component/ComponentCodes.h"
#include "component/ComponentLog.h"

namespace kora::scard {

// Compile-time check that the component's protocol constants equal the PC/SC ones, so a protocol
// value means the same on both sides.
static_assert(kProtocolT0 == SCARD_PROTOCOL_T0 && kProtocolT1 == SCARD_PROTOCOL_T1 &&
              kProtocolRaw == SCARD_PROTOCOL_RAW);

LxSCUtil::LxSCUtil() : connection_(std::make_unique<Connection>()) {}
LxSCUtil::~LxSCUtil() = default;

namespace {

// Maps the active protocol to its PC/SC send PCI; any protocol other than T0, T1 or raw gives
// nullptr.
const SCARD_IO_REQUEST* pciFor(DWORD protocol) noexcept {
    switch (protocol) {
    case SCARD_PROTOCOL_T0:
        return SCARD_PCI_T0;
    case SCARD_PROTOCOL_T1:
        return SCARD_PCI_T1;
    case SCARD_PROTOCOL_RAW:
        return SCARD_PCI_RAW;
    default:
        return nullptr;
    }
}

} // namespace

int LxSCScanCardInReader(const std::string& reader, bool exclusive,
                         std::unique_ptr<LxSCUtil>& card) noexcept {
    try {
        if (!card) card = std::make_unique<LxSCUtil>();
        LxSCUtil::Connection& connection = card->connection();
        if (!connection.context.valid()) {
            if (const int code =
                    KV_CHECK_SCARD(ScardCall::EstablishContext, connection.context.establish())) {
                card.reset();
                return code;
            }
        }
        // Exclusive sharing keeps other PC/SC clients from connecting to the card while this
        // handle is open.
        const DWORD share = exclusive ? SCARD_SHARE_EXCLUSIVE : SCARD_SHARE_SHARED;
        int code = KV_CHECK_SCARD(ScardCall::Connect,
                                  connection.card.connect(connection.context, reader.c_str(), share),
                                  reader.c_str());
        if (code == 0) {
            char name[MAX_READERNAME] = {};
            DWORD nameLength = sizeof name;
            unsigned char atr[MAX_ATR_SIZE] = {};
            DWORD atrLength = sizeof atr;
            DWORD state = 0;
            DWORD protocol = 0;
            // SCardStatus fills name and atr up to the given lengths and sets each length to what
            // it wrote.
            code = KV_CHECK_SCARD(ScardCall::Status, SCardStatus(connection.card.get(), name, &nameLength,
                                                                 &state, &protocol, atr, &atrLength));
            // A connected handle whose reader reports SCARD_ABSENT is treated as a failed connect.
            if (code == 0 && (state & SCARD_ABSENT) != 0) {
                LX_LOG_ERROR("no card in '%s'", reader.c_str());
                code = kConnectFailed;
            }
            if (code == 0) {
                // The length is clamped to the buffer and strnlen stops at the first zero byte, so
                // the stored name has no terminator.
                card->readerName_.assign(name, strnlen(name, std::min<std::size_t>(nameLength, sizeof name)));
                card->atr_.assign(atr, atr + std::min<std::size_t>(atrLength, sizeof atr));
                card->readerState_ = static_cast<std::uint32_t>(state);
                card->activeProtocol_ = static_cast<std::uint32_t>(protocol);
                card->cardPresent_ = true;
                connection.sendPci = pciFor(protocol);
            }
        }
        // Resetting destroys the Connection, which disconnects the card before its context goes,
        // by the member order of Connection.
        if (code != 0) card.reset();
        return code;
    } catch (const std::bad_alloc&) {
        KV_LOG_ALLOCATION_FAILURE();
        card.reset();
        return component::kOutOfMemory;
    } catch (...) {
        card.reset();
        return kConnectFailed;
    }
}

} // namespace kora::scard
