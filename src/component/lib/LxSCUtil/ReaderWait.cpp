/*
 * Waits on one PC/SC reader at a time through ReaderWaiter, whose context open must establish
 * first; without it every wait fails. waitForChange makes one SCardGetStatusChange call from the
 * caller's last known state and stores the new one. readState is that call with a zero timeout,
 * and waitForCard repeats it until the card's presence matches, within one deadline. cancel ends a
 * pending wait on the same context, which then returns cancelled.
 */
#include "LxSCUtil/ReaderWait.h"

#include <limits>

#include "LxSCUtil/LxSCCodes.h"
#include "ScardCall.h"
#include "component/ComponentLog.h"

namespace kora::scard {

static_assert(kStateIgnore == SCARD_STATE_IGNORE && kStateChanged == SCARD_STATE_CHANGED &&
              kStateUnknown == SCARD_STATE_UNKNOWN && kStateUnavailable == SCARD_STATE_UNAVAILABLE &&
              kStateEmpty == SCARD_STATE_EMPTY && kStatePresent == SCARD_STATE_PRESENT &&
              kStateAtrMatch == SCARD_STATE_ATRMATCH && kStateExclusive == SCARD_STATE_EXCLUSIVE &&
              kStateInUse == SCARD_STATE_INUSE && kStateMute == SCARD_STATE_MUTE &&
              kStateUnpowered == SCARD_STATE_UNPOWERED);

namespace {

struct BitName {
    std::uint32_t bit;
    const char* name;
};

// Listed in the order stateBitNames writes them; e.g. PRESENT with INUSE gives
// "SCARD_STATE_PRESENT SCARD_STATE_INUSE".
constexpr BitName kBitNames[] = {
    {kStateIgnore, "SCARD_STATE_IGNORE"},       {kStateChanged, "SCARD_STATE_CHANGED"},
    {kStateUnknown, "SCARD_STATE_UNKNOWN"},     {kStateUnavailable, "SCARD_STATE_UNAVAILABLE"},
    {kStateEmpty, "SCARD_STATE_EMPTY"},         {kStatePresent, "SCARD_STATE_PRESENT"},
    {kStateAtrMatch, "SCARD_STATE_ATRMATCH"},   {kStateExclusive, "SCARD_STATE_EXCLUSIVE"},
    {kStateInUse, "SCARD_STATE_INUSE"},         {kStateMute, "SCARD_STATE_MUTE"},
    {kStateUnpowered, "SCARD_STATE_UNPOWERED"},
};

// What is compared against the service's view: the state without the "changed" bit.
DWORD knownState(const ReaderState& state) noexcept {
    return state.bits & ~kStateChanged;
}

// None waits forever and zero or less polls. 5000 ms gives 5000, and anything from 4294967294 up
// is clamped there, one below INFINITE, so a long finite wait never becomes endless.
DWORD timeoutOf(std::optional<std::chrono::milliseconds> timeout) noexcept {
    if (!timeout) return INFINITE;
    const auto count = timeout->count();
    if (count <= 0) return 0;
    constexpr auto kLongest = static_cast<long long>(std::numeric_limits<std::uint32_t>::max() - 1);
    return static_cast<DWORD>(count < kLongest ? count : kLongest);
}

} // namespace

std::string stateBitNames(std::uint32_t bits) {
    std::string names;
    for (const BitName& entry : kBitNames) {
        if ((bits & entry.bit) == 0) continue;
        if (!names.empty()) names += ' ';
        names += entry.name;
    }
    return names;
}

struct ReaderWaiter::Impl {
    Context context;
};

ReaderWaiter::ReaderWaiter() : impl_(std::make_unique<Impl>()) {}
ReaderWaiter::~ReaderWaiter() = default;

int ReaderWaiter::open() noexcept {
    return KV_CHECK_SCARD(ScardCall::EstablishContext, impl_->context.establish());
}

int ReaderWaiter::readState(const std::string& reader, ReaderState& state) noexcept {
    ReaderState unaware;
    // Any result other than changed, a timeout included, is reported as kReaderStateFailed and
    // leaves state untouched.
    if (waitForChange(reader, unaware, std::chrono::milliseconds(0)) != WaitResult::changed)
        return kReaderStateFailed;
    state = unaware;
    return 0;
}

WaitResult ReaderWaiter::waitForChange(const std::string& reader, ReaderState& state,
                                       std::optional<std::chrono::milliseconds> timeout) noexcept {
    if (!impl_->context.valid()) {
        LX_LOG_ERROR("no PC/SC context for '%s'", reader.c_str());
        return WaitResult::failed;
    }
    SCARD_READERSTATE watched{};
    watched.szReader = reader.c_str();
    watched.dwCurrentState = knownState(state);
    const LONG result = SCardGetStatusChange(impl_->context.get(), timeoutOf(timeout), &watched, 1);
    // Timeout and cancel are expected outcomes, returned before the checked call so they are not
    // logged as errors.
    if (result == SCARD_E_TIMEOUT) return WaitResult::timedOut;
    if (result == SCARD_E_CANCELLED) return WaitResult::cancelled;
    if (KV_CHECK_SCARD(ScardCall::GetStatusChange, result, reader.c_str()) != 0) return WaitResult::failed;
    // pcscd does not know this reader name.
    if ((watched.dwEventState & SCARD_STATE_UNKNOWN) != 0) {
        LX_LOG_ERROR("unknown reader '%s'", reader.c_str());
        return WaitResult::failed;
    }
    // Kept without the changed bit, so the next call passes exactly what pcscd reported as its
    // current state.
    state.bits = static_cast<std::uint32_t>(watched.dwEventState) & ~kStateChanged;
    return WaitResult::changed;
}

WaitResult ReaderWaiter::waitForCard(const std::string& reader, bool present,
                                     std::chrono::milliseconds timeout) noexcept {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    ReaderState state;
    if (readState(reader, state) != 0) return WaitResult::failed;
    // When a card is wanted, waiting goes on while it is absent or the reader is unavailable; when
    // none is wanted, it stops once the card is absent.
    while (state.present() != present || (present && state.unavailable())) {
        // Remaining time is taken from the one deadline each turn, so several changes together
        // never wait past timeout; e.g. 3000 ms with a change after 1200 leaves about 1800.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return WaitResult::timedOut;
        const WaitResult result = waitForChange(reader, state, left);
        if (result != WaitResult::changed) return result;
        LX_LOG_NORMAL("'%s' has %s", reader.c_str(), stateBitNames(state.bits & 0xFFFFu).c_str());
    }
    return WaitResult::changed;
}

void ReaderWaiter::cancel() noexcept {
    if (!impl_->context.valid()) return;
    // A failure is only logged; the caller gets nothing back.
    const LONG result = SCardCancel(impl_->context.get());
    if (result != SCARD_S_SUCCESS)
        LX_LOG_WARNING("SCardCancel fail: %X", static_cast<unsigned>(scardValue(result)));
}

} // namespace kora::scard
