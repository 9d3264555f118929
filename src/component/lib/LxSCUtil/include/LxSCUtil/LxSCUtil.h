#pragma once
// The PC/SC utility: list the card readers, connect to the card in one of them, exchange
// APDUs with it. Every function returns 0 or a code of LxSCCodes.h (5002 for memory) and
// lets no exception out.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "VeltraUtil/SecretBuffer.h"

namespace kora::scard {

// Active protocols as SCardStatus reports them.
constexpr std::uint32_t kProtocolT0 = 0x1;
constexpr std::uint32_t kProtocolT1 = 0x2;
constexpr std::uint32_t kProtocolRaw = 0x4;

// Room for the longest short-APDU answer: 256 data bytes and the status word.
constexpr std::size_t kMaxShortResponse = 258;

// One connection to one card. Made by LxSCScanCardInReader; destroying it disconnects
// (leaving the card as it is) and releases its PC/SC context.
class LxSCUtil {
  public:
    LxSCUtil();
    ~LxSCUtil();
    LxSCUtil(const LxSCUtil&) = delete;
    LxSCUtil& operator=(const LxSCUtil&) = delete;

    [[nodiscard]] bool cardPresent() const noexcept { return cardPresent_; }
    [[nodiscard]] const std::vector<std::uint8_t>& atr() const noexcept { return atr_; }
    // The reader name the card reports (may differ from the name it was reached by).
    [[nodiscard]] const std::string& readerName() const noexcept { return readerName_; }
    // SCardStatus's reader state bits and active protocol (kProtocolT0 ...).
    [[nodiscard]] std::uint32_t readerState() const noexcept { return readerState_; }
    [[nodiscard]] std::uint32_t activeProtocol() const noexcept { return activeProtocol_; }

    // The PC/SC context and card handle; defined inside the library.
    struct Connection;
    [[nodiscard]] Connection& connection() noexcept { return *connection_; }

  private:
    friend int LxSCScanCardInReader(const std::string& reader, bool exclusive,
                                    std::unique_ptr<LxSCUtil>& card) noexcept;

    std::unique_ptr<Connection> connection_;
    bool cardPresent_ = false;
    std::vector<std::uint8_t> atr_;
    std::string readerName_;
    std::uint32_t readerState_ = 0;
    std::uint32_t activeProtocol_ = 0;
};

// Every card reader, in PC/SC order, the virtual ones of ReaderNames.h included (only the
// re-plug watch leaves those out). No reader gives 0 and an empty list. 10 without a PC/SC context,
// 11 when listing fails, 5002 for memory.
[[nodiscard]] int LxSCListReaders(std::vector<std::string>& readers, const char* groups = nullptr) noexcept;

// Connects to the card in the reader (shared, or exclusive when asked; T=0 or T=1) and
// reads its status. `card` is created when empty. 0 on success; 10 without a context;
// 14 when connecting or reading the status fails or no card is in the reader, and then
// `card` is released and cleared.
[[nodiscard]] int LxSCScanCardInReader(const std::string& reader, bool exclusive,
                                       std::unique_ptr<LxSCUtil>& card) noexcept;

// Sends one command APDU on the card's protocol. On 0 the response holds the answer
// without its last two bytes, which become `statusWord` (any status word counts as an
// exchange). Failures: 19 not transacted, 18 card reset, 17 card removed, 20 anything
// else (also an answer shorter than a status word). `quiet` keeps the command and the
// answer out of the log (PINs, decrypted data). The response buffer wipes itself.
[[nodiscard]] int sendRawAPDUEx(LxSCUtil& card, std::span<const std::uint8_t> command, SecretBytes& response,
                                unsigned& statusWord, bool quiet,
                                std::size_t responseCapacity = kMaxShortResponse) noexcept;

} // namespace kora::scard
