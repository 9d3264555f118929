#pragma once
// Result codes of the PC/SC utility (the small numbers its callers pass on or turn into
// component codes).

namespace kora::scard {

constexpr int kNoContext = 10;         // SCardEstablishContext failed
constexpr int kListReadersFailed = 11; // SCardListReaders failed
constexpr int kReaderStateFailed = 12; // SCardGetStatusChange failed
constexpr int kNoCardHandle = 13;      // no reader yielded a card
constexpr int kConnectFailed = 14;     // SCardConnect or SCardStatus failed, or no card
constexpr int kCardRemoved = 17;       // SCARD_W_REMOVED_CARD during an exchange
constexpr int kCardReset = 18;         // SCARD_W_RESET_CARD during an exchange
constexpr int kNotTransacted = 19;     // SCARD_E_NOT_TRANSACTED during an exchange
constexpr int kTransmitFailed = 20;    // any other exchange failure

} // namespace kora::scard
