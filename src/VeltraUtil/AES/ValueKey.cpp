#include "AES/ValueKey.h"

#include <array>
#include <atomic>

#include "VeltraUtil/HeapText.h"
#include "VeltraUtil/Log.h"
#include "platform/Random.h"

namespace kora::aes {
namespace {

constexpr std::size_t kValueIvDrawLength = 32; // drawn in full; the first 16 bytes are the IV

std::array<unsigned char, kAesKeyLength> valueKeyBytes;
std::array<unsigned char, kValueIvDrawLength> valueIvBytes;
std::atomic<bool> valueKeyReady{false};

} // namespace

std::optional<ValueKey> valueKey() noexcept {
    if (!valueKeyReady.load(std::memory_order_acquire)) return std::nullopt;
    return ValueKey{std::span<const unsigned char, kAesKeyLength>(valueKeyBytes),
                    std::span<const unsigned char, kAesIvLength>(valueIvBytes.data(), kAesIvLength)};
}

} // namespace kora::aes

// Written once at start-up, before any value is encrypted, and only read afterwards.
// Nothing changes unless both draws succeed.
bool initVeltraValueKey() {
    using kora::aes::valueIvBytes, kora::aes::valueKeyBytes;
    decltype(valueKeyBytes) key;
    decltype(valueIvBytes) iv;
    const bool drawn = kora::platform::fillRandomBytes(key.data(), key.size()) &&
                       kora::platform::fillRandomBytes(iv.data(), iv.size());
    if (drawn) {
        valueKeyBytes = key;
        valueIvBytes = iv;
        kora::aes::valueKeyReady.store(true, std::memory_order_release);
    } else {
        logError("AES: ", "no random bytes for the value key");
    }
    kora::secureWipe(key.data(), key.size());
    kora::secureWipe(iv.data(), iv.size());
    return drawn;
}
