/*
 * Turns PC/SC results into the utility's codes and owns its handles. kCalls gives each ScardCall a
 * name for the log and the code for its failures; for Transmit, kTransmitResults refines three
 * results. checkScard logs a failure and returns that code, and the KV_CHECK_SCARD macro feeds it
 * the caller's file and line. Context and CardHandle are move-only owners whose valid_ flag
 * decides whether release or disconnect calls pcsc-lite; a moved-from owner is left invalid.
 * listReaderNames lists readers through a Context and splits the answer into names.
 */
#include "ScardCall.h"

#include <algorithm>
#include <utility>

#include "LxSCUtil/LxSCCodes.h"
#include "LxSCUtil/ReaderNames.h"
#include "component/ComponentLog.h"

namespace kora::scard {

namespace {

struct CallEntry {
    ScardCall call;
    const char* name;
    int code; // the code of any failure not listed in kTransmitResults
};

constexpr CallEntry kCalls[] = {
    {ScardCall::EstablishContext, "SCardEstablishContext", kNoContext},
    {ScardCall::ListReaders, "SCardListReaders", kListReadersFailed},
    {ScardCall::GetStatusChange, "SCardGetStatusChange", kReaderStateFailed},
    {ScardCall::Connect, "SCardConnect", kConnectFailed},
    {ScardCall::Status, "SCardStatus", kConnectFailed},
    {ScardCall::Transmit, "SCardTransmit", kTransmitFailed},
};

struct ResultEntry {
    LONG result;
    int code;
};

// An exchange tells the caller why it failed: the card went away, was reset, or the
// transaction broke off.
constexpr ResultEntry kTransmitResults[] = {
    {SCARD_E_NOT_TRANSACTED, kNotTransacted},
    {SCARD_W_RESET_CARD, kCardReset},
    {SCARD_W_REMOVED_CARD, kCardRemoved},
};

// Every ScardCall value has a row; an unlisted value falls back to the first row.
const CallEntry& entryOf(ScardCall call) noexcept {
    for (const CallEntry& entry : kCalls)
        if (entry.call == call) return entry;
    return kCalls[0];
}

} // namespace

const char* scardCallName(ScardCall call) noexcept {
    return entryOf(call).name;
}

int scardValue(LONG result) noexcept {
    // Keeps the low 32 bits of the 64-bit LONG; SCARD_E_TIMEOUT, 0x8010000A, thus logs as
    // 8010000A.
    return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(result) & 0xFFFFFFFFu));
}

int scardCode(ScardCall call, LONG result) noexcept {
    if (result == SCARD_S_SUCCESS) return 0;
    // Only Transmit refines its result: SCARD_W_REMOVED_CARD from Transmit gives kCardRemoved,
    // while from Connect it gives kConnectFailed.
    if (call == ScardCall::Transmit)
        for (const ResultEntry& entry : kTransmitResults)
            if (entry.result == result) return entry.code;
    return entryOf(call).code;
}

int checkScard(ScardCall call, LONG result, const char* file, int line, const char* function,
               const char* detail) noexcept {
    // Success is neither logged nor mapped.
    if (result == SCARD_S_SUCCESS) return 0;
    const auto value = static_cast<unsigned>(scardValue(result));
    if (detail != nullptr)
        component::componentLog(logError, file, line, function, "%s '%s' fail: %X", scardCallName(call),
                                detail, value);
    else
        component::componentLog(logError, file, line, function, "%s fail: %X", scardCallName(call), value);
    return scardCode(call, result);
}

// ---- Context ----

Context::~Context() {
    release();
}

Context::Context(Context&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), valid_(std::exchange(other.valid_, false)) {}

Context& Context::operator=(Context&& other) noexcept {
    // Without this guard a self-move would release the context and then keep an empty one.
    if (this != &other) {
        release();
        handle_ = std::exchange(other.handle_, 0);
        valid_ = std::exchange(other.valid_, false);
    }
    return *this;
}

LONG Context::establish() noexcept {
    // Any earlier context is released first so it is not leaked; on failure the handle is reset to
    // 0.
    release();
    const LONG result = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &handle_);
    valid_ = result == SCARD_S_SUCCESS;
    if (!valid_) handle_ = 0;
    return result;
}

void Context::release() noexcept {
    if (!valid_) return;
    // The handle is forgotten even when release fails, so it is never released twice.
    const LONG result = SCardReleaseContext(handle_);
    if (result != SCARD_S_SUCCESS)
        LX_LOG_WARNING("SCardReleaseContext fail: %X", static_cast<unsigned>(scardValue(result)));
    handle_ = 0;
    valid_ = false;
}

// ---- CardHandle ----

CardHandle::~CardHandle() {
    disconnect();
}

CardHandle::CardHandle(CardHandle&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), protocol_(std::exchange(other.protocol_, 0)),
      valid_(std::exchange(other.valid_, false)) {}

CardHandle& CardHandle::operator=(CardHandle&& other) noexcept {
    if (this != &other) {
        disconnect();
        handle_ = std::exchange(other.handle_, 0);
        protocol_ = std::exchange(other.protocol_, 0);
        valid_ = std::exchange(other.valid_, false);
    }
    return *this;
}

LONG CardHandle::connect(const Context& context, const char* reader, DWORD shareMode) noexcept {
    disconnect();
    // Accepts T=0 or T=1; protocol_ receives the one pcscd chose.
    const LONG result = SCardConnect(context.get(), reader, shareMode, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                     &handle_, &protocol_);
    valid_ = result == SCARD_S_SUCCESS;
    if (!valid_) {
        handle_ = 0;
        protocol_ = 0;
    }
    return result;
}

void CardHandle::disconnect() noexcept {
    if (!valid_) return;
    const LONG result = SCardDisconnect(handle_, SCARD_LEAVE_CARD);
    if (result != SCARD_S_SUCCESS)
        LX_LOG_WARNING("SCardDisconnect fail: %X", static_cast<unsigned>(scardValue(result)));
    handle_ = 0;
    protocol_ = 0;
    valid_ = false;
}

LONG listReaderNames(const Context& context, const char* groups, std::vector<std::string>& names) {
    constexpr int kAttempts = 3;
    LONG result = SCARD_E_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Cleared each attempt, so a failing call leaves names empty.
        names.clear();
        DWORD length = 0;
        // A null buffer asks only for the size the list needs.
        result = SCardListReaders(context.get(), groups, nullptr, &length);
        if (result == SCARD_E_NO_READERS_AVAILABLE) return SCARD_S_SUCCESS;
        if (result != SCARD_S_SUCCESS) return result;
        std::string buffer(length, '\0');
        result = SCardListReaders(context.get(), groups, buffer.data(), &length);
        // After three such attempts SCARD_E_INSUFFICIENT_BUFFER is returned.
        if (result == SCARD_E_INSUFFICIENT_BUFFER) continue;
        if (result == SCARD_E_NO_READERS_AVAILABLE) return SCARD_S_SUCCESS;
        if (result != SCARD_S_SUCCESS) return result;
        // Bounded by the buffer as well, in case length reports more than was allocated.
        names = splitMultiString(buffer.data(), std::min<std::size_t>(length, buffer.size()));
        return SCARD_S_SUCCESS;
    }
    return result;
}

} // namespace kora::scard
