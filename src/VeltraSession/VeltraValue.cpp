// Setting and reading values of the value store.
#include "VeltraSession/VeltraValue.h"

#include <cstdlib>
#include <ctime>
#include <strings.h>

#include "VeltraUtil/AES.h"
#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"
#include "VeltraUtil/ResultCodes.h"
#include "VeltraUtil/checkURL.h"

namespace kora::session {

namespace {

// Keeps only the low 32 bits for the log lines, so 4294967297 seconds logs as 1 and later times
// can log as negative numbers.
int lowBits(std::int64_t seconds) {
    return static_cast<int>(static_cast<std::uint32_t>(seconds));
}

// Empties the domain list of the origin check when the read is over.
struct UnlockListReset {
    // Runs when its scope ends on every return path, so no domain list stays set for a later
    // origin check.
    ~UnlockListReset() { setUnlockURL(""); }
};

} // namespace

// Built on first use and shared by every caller for the life of the process.
ValueStore& valueStore() {
    static ValueStore store;
    return store;
}

std::int64_t ValueStore::now() const {
    // A clock set by setClock replaces the wall clock, which lets tests move expiry without
    // waiting.
    return clock_ ? clock_() : static_cast<std::int64_t>(std::time(nullptr));
}

void ValueStore::prepare() {
    // The slots are cleared even when the key could not be drawn; set and get then fail when
    // sealing or unsealing.
    if (!initVeltraValueKey()) logError("VeltraValue key: ", "Fail");
    for (int i = 0; i < kValueSlots; ++i) clear(i);
}

void ValueStore::clear(int index) {
    // at() throws for an index outside 0..15, unlike the unchecked indexing elsewhere.
    auto& slot = slots_.at(static_cast<std::size_t>(index));
    // Zeroes the sealed bytes before the vector is dropped by the reset below.
    if (!slot.sealed.empty()) secureWipe(slot.sealed.data(), slot.sealed.size());
    slot = ValueSlot{};
}

std::optional<int> ValueStore::findChannel(const char* channel) const {
    for (int i = 0; i < kValueSlots; ++i) {
        const auto& held = slots_[static_cast<std::size_t>(i)].channel;
        // Channel names match case-insensitively, and the lowest matching slot wins.
        if (held && ::strcasecmp(held->c_str(), channel) == 0) return i;
    }
    return std::nullopt;
}

// Sets the slot's domain list as the unlock list, runs the check for the origin and reads its
// state; a nonzero state admits the origin.
bool ValueStore::admits(const ValueSlot& slot, const char* origin) {
    const UnlockListReset resetAfterwards;
    setUnlockURL(slot.domainList.c_str());
    unlock(origin);
    return unlockState() != 0;
}

int ValueStore::set(const char* channel, const char* domainList, int timeoutMinutes, const char* value,
                    const char* origin) {
    // Only the first missing input is logged, but any of them refuses the call below.
    if (channel == nullptr) KV_LOG_NULL_PARAMETER("channel");
    else if (domainList == nullptr) KV_LOG_NULL_PARAMETER("domain_list");
    else if (value == nullptr) KV_LOG_NULL_PARAMETER("value");
    else if (origin == nullptr) KV_LOG_NULL_PARAMETER("domain");
    if (channel == nullptr || domainList == nullptr || value == nullptr || origin == nullptr)
        return result::kMissingValue;
    if (timeoutMinutes < 0) return result::kMissingValue;

    auto index = findChannel(channel);
    if (index && !admits(slots_[static_cast<std::size_t>(*index)], origin)) {
        logWarning("VeltraValue replace refused: ", origin);
        return result::kSiteNotUnlocked;
    }
    if (!index) {
        for (int i = 0; i < kValueSlots && !index; ++i)
            if (!slots_[static_cast<std::size_t>(i)].channel) index = i;
    }
    if (!index) {
        // Full: values past their expiry, and values without one, make room.
        const std::int64_t current = now();
        for (int i = 0; i < kValueSlots; ++i) {
            // An expiry of 0 is always below the current time, so no-time-out values are evicted
            // too; every such slot is cleared and the highest one is reused.
            if (slots_[static_cast<std::size_t>(i)].expiry < current) {
                clear(i);
                index = i;
            }
        }
        if (!index) {
            logWarning("VeltraValue: ", "Full");
            return result::kValueStoreFull;
        }
    }

    int sealedLength = 0;
    unsigned char* sealed = encryptVeltraAESCBC(value, &sealedLength);
    if (sealed == nullptr) {
        KV_LOG_ALLOCATION_FAILURE();
        return result::kFail;
    }
    auto& slot = slots_[static_cast<std::size_t>(*index)];
    // A replaced value keeps the channel text it was first stored under, whatever its case in this
    // call.
    if (!slot.channel) slot.channel = channel;
    slot.domainList = domainList;
    slot.timeoutMinutes = timeoutMinutes;
    // For example, 30 minutes gives now() + 1800 seconds; 0 leaves the value without a time-out.
    slot.expiry = timeoutMinutes == 0 ? 0 : now() + std::int64_t{timeoutMinutes} * 60;
    if (!slot.sealed.empty()) secureWipe(slot.sealed.data(), slot.sealed.size());
    slot.sealed.assign(sealed, sealed + sealedLength);
    // The cipher's own buffer is zeroed before it is freed, once its bytes have been copied into
    // the slot.
    secureWipe(sealed, static_cast<std::size_t>(sealedLength));
    std::free(sealed);
    return result::kSuccess;
}

std::optional<std::string> ValueStore::get(const char* channel, const char* origin) {
    const UnlockListReset resetAfterwards;
    if (channel == nullptr || origin == nullptr) {
        KV_LOG_NULL_PARAMETER(channel == nullptr ? "channel" : "domain");
        return std::string();
    }
    const auto index = findChannel(channel);
    if (!index) {
        logWarning("VeltraValue no current channel", channel);
        return std::string();
    }
    auto& slot = slots_[static_cast<std::size_t>(*index)];
    if (!admits(slot, origin)) {
        logWarning("VeltraValue url check fail", origin);
        return std::string();
    }
    if (slot.expiry != 0) {
        const std::int64_t current = now();
        logNormal("VeltraValue current_time: ", lowBits(current));
        // A read at exactly the expiry second still succeeds.
        if (current > slot.expiry) {
            logWarning("VeltraValue: ", "Timeout");
            logWarning("VeltraValue expired_time: ", lowBits(slot.expiry));
            return std::string();
        }
        // The time-out slides: each admitted read in time pushes the expiry a full time-out past
        // now.
        slot.expiry = current + std::int64_t{slot.timeoutMinutes} * 60;
        logNormal("VeltraValue update expired_time: ", lowBits(slot.expiry));
    } else {
        logNormal("VeltraValue: ", "No expired time");
    }
    const HeapText clear(decryptVeltraValueAESCBC(slot.sealed.data(), static_cast<int>(slot.sealed.size())));
    if (!clear) {
        KV_LOG_ALLOCATION_FAILURE();
        return std::nullopt;
    }
    std::string value(clear.get());
    // Zeroes the plaintext up to its first zero byte before HeapText frees the buffer.
    secureWipe(clear.get(), value.size());
    return value;
}

} // namespace kora::session
